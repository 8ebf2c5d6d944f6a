#pragma once

#include "shell/text.hpp"

#include <string>
#include <vector>

// How Windows PowerShell is asked to put files on the clipboard. Plain text rules, kept out of
// the Windows backend so that every host's unit tests check them.
namespace orvante::shell {

// A PowerShell single-quoted literal whose value is exactly the path's text.
std::string quote_for_powershell(const NativePath& path);
// "Set-Clipboard -LiteralPath " + the quoted paths joined with ",".
std::string set_clipboard_command(const std::vector<std::string>& quoted_paths);
// The four arguments: -NoProfile -NonInteractive -Command <command>.
std::vector<std::string> powershell_arguments(std::string command);
// PowerShell's arguments that put `files` on the clipboard, in this order.
std::vector<std::string> set_clipboard_arguments(const std::vector<NativePath>& files);

} // namespace orvante::shell
