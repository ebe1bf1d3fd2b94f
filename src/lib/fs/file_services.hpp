#pragma once
// The page's file services: save a result by moving it, delete a file, make
// a folder, describe a file and reveal one in the file manager. Paths are
// texts in which both "/" and "\" separate components; operating-system
// failures answer "<message> (os error N)".

#include <string>

#include "lib/common/records.hpp"
#include "lib/common/result.hpp"
#include "lib/runtime/runtime.hpp"

namespace vorlin::fs {

inline constexpr const char* kFileDoesNotExist = "File does not exist in the given path.";

// Moves `from` onto `to` (replacing a file there): by rename on one file
// system, otherwise by a complete copy that replaces the target only once
// it is on the disk (mode and times kept), then the deletion of `from`. A
// failure never damages the old target or leaves a partial one; a failed
// deletion leaves both files.
runtime::Task<Result<void>> move_file(std::string from, std::string to);

// Deletes one file (never a folder).
runtime::Task<Result<void>> delete_file(std::string path);

// The deletion that move_file uses, on the blocking pool.
runtime::Task<Result<void>> remove_file_async(std::string path);

// Makes the folder with every missing parent; an existing folder is fine.
runtime::Task<Result<void>> create_directory(std::string path);

// Path, name, sniffed MIME type, extension and size of the file. Runs in
// the caller's thread (it reads at most the first 8,192 bytes).
Result<FileMetadata> get_file_metadata(std::string path);

// Starts showing the item selected in the desktop's file manager and
// answers at once; where no file manager takes it, the folder that holds
// it is opened. The rest runs on the calling thread's main loop; a failure
// that shows only then is logged.
Result<void> show_item_in_file_manager(std::string path);

}  // namespace vorlin::fs
