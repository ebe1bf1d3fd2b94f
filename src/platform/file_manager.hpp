#pragma once
// Revealing an item in the desktop's file manager.

#include <filesystem>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// Asks the session's file manager (org.freedesktop.FileManager1.ShowItems)
// to show the item selected; when no file manager takes the request, opens
// the item's parent folder with the desktop's default application. Does
// not wait for the file manager's window, and does not check that the item
// exists. Fails with the desktop's error text when neither way works.
Result<void> show_item_in_file_manager(const std::filesystem::path& item);

}  // namespace vorlin::platform
