#pragma once

#include "shell/text.hpp"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell::win32 {

// A system program by name ("powershell"): the first existing one of the system folder's copy and
// the absolute PATH folders' copies. Never the program's own folder or the current directory.
std::optional<NativePath> find_system_program(std::string_view program);

// How long a publication's program may run. Publications go out one at a time, so a PowerShell
// that never ends would hold back every later one. Set-Clipboard itself takes a moment, but
// PowerShell's first start on a slow machine (cold disk, a virus scanner reading its assemblies)
// can take ten seconds or more; a program ended too early loses its publication for good, while
// a long bound only delays the next one, and only after a hang.
inline constexpr std::chrono::seconds publication_time_limit{30};

// A system program to start, as CreateProcessW takes it.
struct ProgramRun {
    std::string program; // looked up with find_system_program
    std::vector<std::string> arguments;
    DWORD creation_flags = 0;
};

// PowerShell's Set-Clipboard of `files`, without a console window.
ProgramRun clipboard_publication(const std::vector<NativePath>& files);

// Starts the program with its arguments and creation flags, and waits for it to end, at most
// `publication_time_limit`: past that it is ended, so that the next publication can go out. Its
// outcome is ignored, and so is a program that cannot be found or started.
void run_and_wait(const ProgramRun& run);

} // namespace orvante::shell::win32
