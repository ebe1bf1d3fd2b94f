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

// The copy path: a temporary file beside the target, complete and on the
// disk before it takes the target's name.
Result<void> copy_over(const fsys::path& from, const fsys::path& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(last_os_error_text());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));

  const fsys::path parent = to.has_parent_path() ? to.parent_path() : fsys::path(".");
  const fsys::path temp = parent / ("." + to.filename().string() + "." + short_id(10) + ".part");
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.valid()) return err(last_os_error_text());
  auto discard = [&](std::string text) -> Result<void> {
    out.reset();
    ::unlink(temp.c_str());
    return err(std::move(text));
  };

  if (auto copied = write_all_from(in.get(), out.get(), st.st_size); !copied) return discard(copied.error());
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return discard(last_os_error_text());
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) return discard(last_os_error_text());
  if (::fsync(out.get()) != 0) return discard(last_os_error_text());
  if (::close(out.release()) != 0) {
    ::unlink(temp.c_str());
    return err(last_os_error_text());
  }
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    const std::string text = last_os_error_text();
    ::unlink(temp.c_str());
    return err(text);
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
