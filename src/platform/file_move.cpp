#include "platform/file_move.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/child_process.hpp"
#include "platform/os_error.hpp"
#include "platform/short_id.hpp"

namespace vorlin::platform {

namespace fsys = std::filesystem;

namespace {

Result<void> write_all_from(int in, int out, off_t size) {
  off_t done = 0;
  while (done < size) {
    const ssize_t n = ::sendfile(out, in, nullptr, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    if (n == 0) break;  // the source got shorter meanwhile: copy what it holds
    done += n;
  }
  // Whatever the source grew by meanwhile.
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error_text());
    }
    if (r == 0) return {};
    for (ssize_t off = 0; off < r;) {
      const ssize_t w = ::write(out, buf + off, static_cast<std::size_t>(r - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return err(last_os_error_text());
      }
      off += w;
    }
  }
}

// The file the copy is written into, in the target's folder. Where the file
// system can, it has no name until it is complete, so a copy cut short (the
// program killed, the power gone) leaves nothing in the user's folder; only
// elsewhere is it a hidden part file, which such a cut would leave behind.
struct CopyTarget {
  Fd fd;
  fsys::path part;  // empty for an unnamed file
};

fsys::path hidden_name_beside(const fsys::path& parent, const fsys::path& to) {
  return parent / ("." + to.filename().string() + "." + short_id(10) + ".part");
}

Result<CopyTarget> open_copy_target(const fsys::path& parent, const fsys::path& to) {
  CopyTarget t;
  t.fd = Fd(::open(parent.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (t.fd.valid()) return t;
  // Not supported by this file system (or, as EISDIR, by this kernel); any
  // other failure is the folder's own and the part file would meet it too.
  if (errno != EOPNOTSUPP && errno != EISDIR) return err(last_os_error_text());
  t.part = hidden_name_beside(parent, to);
  t.fd = Fd(::open(t.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!t.fd.valid()) return err(last_os_error_text());
  return t;
}

// Gives the complete unnamed file the name `name`; fails with EEXIST when
// something holds that name already.
int link_unnamed(int fd, const fsys::path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc the descriptor itself can be linked, where the program
  // has the right to.
  if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
  return -1;
}

// The complete unnamed file takes the target's place in one step. A target
// that exists cannot be linked over: the file gets a hidden name first and
// is renamed over it, which replaces the old file in one step as well.
Result<void> place_unnamed(int fd, const fsys::path& parent, const fsys::path& to) {
  if (link_unnamed(fd, to) == 0) return {};
  if (errno != EEXIST) return err(last_os_error_text());
  const fsys::path hidden = hidden_name_beside(parent, to);
  if (link_unnamed(fd, hidden) != 0) return err(last_os_error_text());
  if (::rename(hidden.c_str(), to.c_str()) != 0) {
    const std::string text = last_os_error_text();
    ::unlink(hidden.c_str());
    return err(text);
  }
  return {};
}

// The copy path: a file in the target's folder, complete and on the disk
// before it takes the target's name.
Result<void> copy_over(const fsys::path& from, const fsys::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(last_os_error_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));

  const fsys::path parent = to.has_parent_path() ? to.parent_path() : fsys::path(".");
  auto opened = open_copy_target(parent, to);
  if (!opened) return err(opened.error());
  Fd out = std::move(opened->fd);
  const fsys::path part = std::move(opened->part);
  auto discard = [&](std::string text) -> Result<void> {
    out.reset();
    if (!part.empty()) ::unlink(part.c_str());
    return err(std::move(text));
  };

  if (auto copied = write_all_from(in.get(), out.get(), st.st_size); !copied) return discard(copied.error());
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return discard(last_os_error_text());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return discard(last_os_error_text());
  if (::fsync(out.get()) != 0) return discard(last_os_error_text());
  if (part.empty()) {
    if (auto placed = place_unnamed(out.get(), parent, to); !placed) return discard(placed.error());
    if (::close(out.release()) != 0) return err(last_os_error_text());
  } else {
    if (::close(out.release()) != 0) {
      ::unlink(part.c_str());
      return err(last_os_error_text());
    }
    if (::rename(part.c_str(), to.c_str()) != 0) {
      const std::string text = last_os_error_text();
      ::unlink(part.c_str());
      return err(text);
    }
  }
  // The new name itself on the disk too; a folder that cannot be flushed
  // still holds the complete file.
  Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

}  // namespace

Result<Placed> place_file(const fsys::path& from, const fsys::path& to) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return err(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
  // A link is copied through, as a copy of its file, never moved as a link.
  if (S_ISREG(st.st_mode)) {
    if (::rename(from.c_str(), to.c_str()) == 0) return Placed::Renamed;
    if (errno != EXDEV) return err(last_os_error_text());
  }
  if (auto copied = copy_over(from, to); !copied) return err(copied.error());
  return Placed::Copied;
}

}  // namespace vorlin::platform
