#pragma once

#include "shell/clipboard.hpp"
#include "shell/text.hpp"

#include <optional>
#include <string_view>

namespace orvante::shell::win32 {

// A system program by name ("powershell"): the first existing one of the system folder's copy and
// the absolute PATH folders' copies. Never the program's own folder or the current directory.
std::optional<NativePath> find_system_program(std::string_view program);

// Starts the publication's program with its arguments and creation flags, and waits for it to
// end. Its outcome is ignored, and so is a program that cannot be found or started.
void run_publication(const FilePublication& publication);

} // namespace orvante::shell::win32
