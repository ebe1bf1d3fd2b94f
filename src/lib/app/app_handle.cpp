/*
 * Supplies shared fallbacks for shell implementations: the cache folder under the app-data folder,
 * and a sidecar command beside the executable, with path errors passed on.
 */
#include "lib/app/app_handle.hpp"

#include "platform/paths.hpp"

namespace vorlin::app {

Result<std::filesystem::path> cache_folder(std::string_view identifier) {
  auto data = platform::app_data_dir(identifier);
  if (!data) return data;
  return *data / "assets";
}

Result<platform::Command> sidecar_beside_executable(std::string_view program) {
  auto dir = platform::executable_dir();
  if (!dir) return err(dir.error());
  return platform::Command(*dir / std::string(program));
}

}  // namespace vorlin::app
