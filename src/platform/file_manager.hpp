#pragma once
// Revealing an item in the desktop's file manager.

#include <filesystem>
#include <functional>
#include <string>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// Starts asking the session's file manager (org.freedesktop.FileManager1
// .ShowItems) to show the item selected and returns at once; when no file
// manager takes the request, the item's parent folder is opened with the
// desktop's default application. Everything after the start runs in
// callbacks on the calling thread's main context (the window's main loop),
// which the request never blocks. A failure that only shows then goes to
// `onFailure`. Does not check that the item exists.
Result<void> show_item_in_file_manager(const std::filesystem::path& item,
                                       std::function<void(const std::string&)> onFailure = {});

}  // namespace vorlin::platform
