/*
 * Reads file facts through statx. entry_facts looks at the path itself, without following links or
 * triggering an automount, and reports whether it is a regular file and when it was born.
 * plain_file_stamp follows links and gives device, inode, size and modification time, but only for
 * regular files. Each statx timestamp becomes nanoseconds since the epoch through to_file_time.
 */
#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace vorlin::platform {

namespace {

FileTime to_file_time(const struct statx_timestamp& t) {
  // Seconds and nanoseconds are added as separate fields. For example, tv_sec 10 and tv_nsec 500
  // give 10000000500 ns.
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace

FileTime now_since_epoch() {
  return std::chrono::duration_cast<FileTime>(std::chrono::system_clock::now().time_since_epoch());
}

Result<EntryFacts> entry_facts(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_BTIME | STATX_CTIME,
              &sx) != 0)
    return err(last_os_error_text());
  EntryFacts facts;
  facts.is_regular_file = (sx.stx_mask & STATX_TYPE) && S_ISREG(sx.stx_mode);
  // statx leaves STATX_BTIME out of stx_mask when the file system keeps no birth time, so the
  // status-change time stands in.
  facts.created = (sx.stx_mask & STATX_BTIME) ? to_file_time(sx.stx_btime) : to_file_time(sx.stx_ctime);
  return facts;
}

std::optional<FileStamp> plain_file_stamp(const std::filesystem::path& path) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME, &sx) != 0)
    return std::nullopt;
  if (!(sx.stx_mask & STATX_TYPE) || !S_ISREG(sx.stx_mode)) return std::nullopt;
  FileStamp stamp;
  // Major in the high 32 bits and minor in the low 32, so major 8 and minor 1 give 0x800000001,
  // and distinct major/minor pairs never collide.
  stamp.device = (std::uint64_t(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  stamp.inode = sx.stx_ino;
  stamp.size = sx.stx_size;
  stamp.modified = to_file_time(sx.stx_mtime);
  return stamp;
}

}  // namespace vorlin::platform
