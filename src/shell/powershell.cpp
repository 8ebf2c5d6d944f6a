#include "shell/powershell.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

namespace orvante::shell {

namespace {

// UTF-8 of U+2018..U+201B is E2 80 98..9B; PowerShell reads these as single quotes too.
bool is_curly_single_quote(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size() || text[i] != '\xE2' || text[i + 1] != '\x80') {
        return false;
    }
    const auto last = static_cast<unsigned char>(text[i + 2]);
    return last >= 0x98 && last <= 0x9B;
}

} // namespace

// A verbatim-string-literal of the PowerShell 3.0 language, section 2.3.5.2 (string literals),
// whose single-quote-character is any of ' and U+2018 to U+201B (Microsoft Learn, PowerShell
// language chapter 2).
std::string quote_for_powershell(const NativePath& path) {
    const std::string text = path_text_lossy(path);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            quoted.append("''");
            ++i;
        } else if (is_curly_single_quote(text, i)) {
            quoted.append(text, i, 3);
            quoted.append(text, i, 3);
            i += 3;
        } else {
            quoted.push_back(text[i]);
            ++i;
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string set_clipboard_command(const std::vector<std::string>& quoted_paths) {
    std::string command = "Set-Clipboard -LiteralPath ";
    for (std::size_t i = 0; i < quoted_paths.size(); ++i) {
        if (i > 0) {
            command.push_back(',');
        }
        command.append(quoted_paths[i]);
    }
    return command;
}

std::vector<std::string> powershell_arguments(std::string command) {
    return {"-NoProfile", "-NonInteractive", "-Command", std::move(command)};
}

std::vector<std::string> set_clipboard_arguments(const std::vector<NativePath>& files) {
    std::vector<std::string> quoted;
    quoted.reserve(files.size());
    for (const NativePath& file : files) {
        quoted.push_back(quote_for_powershell(file));
    }
    return powershell_arguments(set_clipboard_command(quoted));
}

} // namespace orvante::shell
