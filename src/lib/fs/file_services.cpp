#include "lib/fs/file_services.hpp"

#include <magic.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "lib/log/log.hpp"
#include "platform/file_manager.hpp"
#include "platform/file_move.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"

namespace vorlin::fs {

namespace fsys = std::filesystem;

namespace {

constexpr std::size_t kSniffBytes = 8192;
constexpr std::string_view kFileServicesLogTarget = "lib::fs";

enum class IfMissing { Fail, Done };

Result<void> remove_one_file(const fsys::path& p, IfMissing if_missing = IfMissing::Fail) {
  std::error_code ec;
  // remove() would also take an empty folder; this service deletes files.
  if (fsys::is_directory(fsys::symlink_status(p, ec)))
    return err(platform::os_error_text(std::make_error_code(std::errc::is_a_directory)));
  if (!fsys::remove(p, ec)) {
    if (!ec && if_missing == IfMissing::Done) return {};
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return err(platform::os_error_text(ec));
  }
  return {};
}

Result<void> make_folders(const fsys::path& p) {
  std::error_code ec;
  // Something other than a folder at the path itself is the system's
  // already-exists case, as mkdir reports it.
  const auto st = fsys::status(p, ec);
  if (fsys::exists(st) && !fsys::is_directory(st))
    return err(platform::os_error_text(std::make_error_code(std::errc::file_exists)));
  fsys::create_directories(p, ec);
  if (ec) return err(platform::os_error_text(ec));
  return {};
}

// libmagic cookies are not safe to share between threads; each thread that
// sniffs keeps its own, loaded once.
struct MagicCookie {
  magic_t cookie = nullptr;
  bool loaded = false;
  MagicCookie() {
    cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_ERROR);
    if (cookie) loaded = magic_load(cookie, nullptr) == 0;
  }
  ~MagicCookie() {
    if (cookie) magic_close(cookie);
  }
};

std::string sniff_mime_type(const fsys::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::array<char, kSniffBytes> buf;
  in.read(buf.data(), buf.size());
  if (in.bad()) return {};
  const auto n = static_cast<std::size_t>(in.gcount());
  thread_local MagicCookie magic;
  if (!magic.loaded) return {};
  const char* type = magic_buffer(magic.cookie, buf.data(), n);
  if (!type) return {};
  // libmagic's answers for "no content" and "data of no known kind" name no
  // type: the page is told the type was not recognised.
  const std::string_view named(type);
  if (named == "application/octet-stream" || named == "application/x-empty" || named == "inode/x-empty") return {};
  return std::string(named);
}

// The part of the name after its last dot; none when there is no dot or the
// only dot starts the name.
std::string extension_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

runtime::Task<Result<void>> remove_file_async(std::string path) {
  fsys::path p = platform::path_from_string(path);
  // Jobs are named lambdas: GCC 12 destroys a capturing lambda written inside
  // a co_await expression twice.
  auto job = [&p] { return remove_one_file(p); };
  auto removing = runtime::spawn_blocking(job);
  Result<void> removed = co_await std::move(removing);
  co_return removed;
}

runtime::Task<Result<void>> move_file(std::string from, std::string to) {
  fsys::path src = platform::path_from_string(from), dst = platform::path_from_string(to);
  auto job = [&src, &dst] { return platform::place_file(src, dst); };
  auto placing = runtime::spawn_blocking(job);
  Result<platform::Placed> placed = co_await std::move(placing);
  if (!placed) co_return Result<void>(err(std::move(placed).error()));
  if (*placed == platform::Placed::Renamed) co_return Result<void>();
  // The complete copy is in place: only now may the source go. A source
  // that someone else removed meanwhile leaves the file where the user asked
  // for it, which is all a move promises.
  auto remove_source = [&src] { return remove_one_file(src, IfMissing::Done); };
  auto removing = runtime::spawn_blocking(remove_source);
  Result<void> removed = co_await std::move(removing);
  co_return removed;
}

runtime::Task<Result<void>> delete_file(std::string path) {
  auto removing = remove_file_async(std::move(path));
  Result<void> removed = co_await std::move(removing);
  co_return removed;
}

runtime::Task<Result<void>> create_directory(std::string path) {
  fsys::path p = platform::path_from_string(path);
  auto job = [&p] { return make_folders(p); };
  auto making = runtime::spawn_blocking(job);
  Result<void> made = co_await std::move(making);
  co_return made;
}

Result<FileMetadata> get_file_metadata(std::string path) {
  const fsys::path p = platform::path_from_string(path);
  std::error_code ec;
  const auto st = fsys::status(p, ec);
  if (ec || !fsys::exists(st)) return err(kFileDoesNotExist);
  // Only a file has a length of content; a folder answers 0.
  std::uint64_t size = 0;
  if (fsys::is_regular_file(st)) {
    size = fsys::file_size(p, ec);
    if (ec) return err(kFileDoesNotExist);
  }
  FileMetadata m;
  m.mimeType = fsys::is_regular_file(st) ? sniff_mime_type(p) : std::string();
  m.path = std::move(path);
  m.fileName = platform::path_to_string(p.filename());
  m.extension = extension_of(m.fileName);
  m.size = size;
  return m;
}

Result<void> show_item_in_file_manager(std::string path) {
  return platform::show_item_in_file_manager(platform::path_from_string(path), [path](const std::string& why) {
    log::target(kFileServicesLogTarget).warn("could not show {}: {}", path, why);
  });
}

}  // namespace vorlin::fs
