/*
 * Builds a command for a helper program placed in the same folder as the running executable,
 * passing on any failure to find that folder.
 */
#include "shell/api/app_handle.hpp"

#include "platform/paths.hpp"

namespace vorlin::shell {

Result<platform::Command> sidecar_beside_executable(std::string_view program) {
  auto dir = platform::executable_dir();
  if (!dir) return err(dir.error());
  return platform::Command(*dir / std::string(program));
}

}  // namespace vorlin::shell
