#pragma once

#include "shell/text.hpp"

namespace orvante::shell {

// Whether a downloaded file is of a type that runs code when opened (executables, installers,
// scripts, shortcuts and launchers, disk images that auto-run): never opened automatically, and
// the kind of file a web view may hold back behind its own warning.
bool is_dangerous_download(const NativePath& path);

} // namespace orvante::shell
