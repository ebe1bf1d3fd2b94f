/*
 * Lists /dev/dri with an error code rather than exceptions. A missing or unreadable folder, or an
 * error during the listing, counts as no render node.
 */
#include "platform/render_node.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vorlin::platform {

bool has_gpu_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (std::string_view(it->path().filename().c_str()).starts_with("renderD")) return true;
  return false;
}

}  // namespace vorlin::platform
