#pragma once

#include <string_view>

namespace orvante::shell {

inline constexpr int startup_failure_exit_status = 101;

// Writes one line to standard error and ends the process at once with exit status 101, without
// running destructors: nothing of the program's own runs at exit.
[[noreturn]] void exit_with_startup_failure(std::string_view message);

} // namespace orvante::shell
