#pragma once

#include "shell/text.hpp"

namespace orvante {

// Whether a downloaded file is of a type that runs code when opened (executables, installers,
// scripts, shortcuts and launchers, disk images that auto-run): never opened automatically.
bool is_dangerous_download(const shell::NativePath& path);

} // namespace orvante
