#pragma once
#include <string>

namespace vorlin::platform {

// The system's message for an error number, in the form every command
// answers with: "<message> (os error N)".
std::string os_error_text(int error_number);

// os_error_text of the calling thread's errno.
std::string last_os_error_text();

}  // namespace vorlin::platform
