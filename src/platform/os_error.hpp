#pragma once
#include <string>
#include <system_error>

namespace vorlin::platform {

// The system's message for an error number, in the form every command
// answers with: "<message> (os error N)".
std::string os_error_text(int error_number);

// os_error_text of the calling thread's errno.
std::string last_os_error_text();

// The same text for a std::error_code of the system or generic category;
// any other category answers its own message.
std::string os_error_text(const std::error_code& ec);

}  // namespace vorlin::platform
