#pragma once
#include <filesystem>
#include <string_view>
#include <system_error>

#include "lib/common/result.hpp"

namespace vorlin::platform {

// The running executable's own path.
Result<std::filesystem::path> executable_path();

// The folder that holds the running executable; fails with
// "current executable path has no parent" when there is none.
Result<std::filesystem::path> executable_dir();

// The per-user roaming app-data folder: $XDG_DATA_HOME, else
// $HOME/.local/share. Neither is created or checked.
Result<std::filesystem::path> roaming_app_data_dir();

// roaming_app_data_dir() joined with the application identifier.
Result<std::filesystem::path> app_data_dir(std::string_view identifier);

// mkdir -p where every folder it makes is private to the user (0700), since
// these folders hold copies of the user's files. Folders that exist keep
// their mode; an existing non-folder is "File exists", as the system call
// reports it.
std::error_code create_private_directories(const std::filesystem::path& dir);

// create_private_directories, and a folder `dir` that already exists with
// any rights for others (as earlier builds made the app-data folder) is
// tightened to 0700. A folder of another user is left alone.
std::error_code create_private_folder(const std::filesystem::path& dir);

// A path as text with the native separator. Bytes that are not valid UTF-8
// become U+FFFD, so the text is always safe to put into JSON.
std::string path_to_string(const std::filesystem::path& p);

// A path from the page's text. Only where the system itself separates with
// "\\" (Windows) is a backslash a separator; on this system it belongs to
// the file name ("a\\b.jpg" is one file).
std::filesystem::path path_from_string(std::string_view text);

}  // namespace vorlin::platform
