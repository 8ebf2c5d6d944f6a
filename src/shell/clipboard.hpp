#pragma once

#include "shell/text.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace orvante::shell {

// One publication of files to the desktop clipboard. On Windows the backend starts `program`
// with `arguments` (PowerShell's Set-Clipboard) and `creation_flags`, and waits for it; other
// backends put `files` on their clipboard themselves.
struct FilePublication {
    std::vector<NativePath> files; // oldest first
    std::string program;
    std::vector<std::string> arguments;
    std::uint32_t creation_flags = 0;
};

} // namespace orvante::shell
