#pragma once
// The settings page's "Clear Cache": empties the cache folder.

#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"
#include "lib/app/app_handle.hpp"

namespace vorlin::commands {

// Deletes every plain file that the cache folder held when the command
// started; sub-folders and links stay. The cache folder comes from the ffmpeg
// context, so the first call of a process may run the encoder detection
// before anything is deleted.
runtime::Task<Result<void>> delete_cache(app::AppHandlePtr app);

}  // namespace vorlin::commands
