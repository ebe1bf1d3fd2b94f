/*
 * Mounts a tmpfs over a fresh TempDir and records the error text instead of throwing, so tests can
 * skip when mounting is not allowed. The destructor detaches the mount before the dir_ member is
 * destroyed, so the folder's removal then finds only the empty mount point.
 */
#include "support/tmpfs.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace vorlin::test {

Tmpfs::Tmpfs(const std::string& size) {
  const std::string options = "size=" + size + ",mode=0755";
  if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
    mounted_ = true;
  else
    why_ = std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

// Each round re-reads the free space and writes at most 4096 bytes. For example, with 5000 bytes
// free and leave 3000, it writes 2000 bytes. The loop stops when a write fails, such as on a full
// disk.
void Tmpfs::fill_leaving(std::uint64_t leave) {
  const std::filesystem::path filler = dir_.path() / ".filler";
  int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) throw std::runtime_error("cannot create the filler: " + std::string(std::strerror(errno)));
  std::vector<char> block(4096, 'f');
  for (;;) {
    struct statvfs st {};
    if (::statvfs(dir_.path().c_str(), &st) != 0) break;
    // f_bavail counts the blocks an unprivileged process may use, and f_frsize is their size in
    // bytes.
    const std::uint64_t free = std::uint64_t(st.f_bavail) * st.f_frsize;
    if (free <= leave) break;
    const std::size_t n = free - leave < block.size() ? std::size_t(free - leave) : block.size();
    if (::write(fd, block.data(), n) <= 0) break;
  }
  ::close(fd);
}

void Tmpfs::make_read_only() {
  if (::mount(nullptr, dir_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    throw std::runtime_error("cannot make the tmpfs read-only: " + std::string(std::strerror(errno)));
}

}  // namespace vorlin::test
