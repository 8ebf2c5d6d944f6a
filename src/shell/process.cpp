#include "shell/process.hpp"

#include <type_traits>

namespace orvante::shell {

namespace {

bool is_separator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool is_drive_letter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// "C:\x", "C:/x" or "\\server\share": the forms Windows resolves without the current directory.
// Checked on every host so that the lookup order can be tested anywhere.
bool is_windows_absolute(std::u16string_view text) {
    if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == u':' && is_separator(text[2])) {
        return true;
    }
    if (text.size() < 5 || !is_separator(text[0]) || !is_separator(text[1]) ||
        is_separator(text[2])) {
        return false;
    }
    const std::size_t share = text.find_first_of(u"\\/", 2);
    return share != std::u16string_view::npos && share + 1 < text.size() &&
           !is_separator(text[share + 1]);
}

// Never throws: an unpaired surrogate becomes U+FFFD where paths are bytes.
NativePath native_path(std::u16string_view units) {
    if constexpr (std::is_same_v<NativePath::value_type, char>) {
        return NativePath{utf16_to_utf8_lossy(units)};
    } else {
        return NativePath{std::wstring(units.begin(), units.end())};
    }
}

// Also the host's own absolute form, such as "/usr/bin" on Linux.
bool is_absolute_folder(std::u16string_view text) {
    return is_windows_absolute(text) || native_path(text).is_absolute();
}

// Quoted so that the Microsoft C runtime's rules (which CommandLineToArgvW shares) read it back
// unchanged: https://learn.microsoft.com/cpp/c-language/parsing-c-command-line-arguments
void append_argument(std::u16string& line, std::u16string_view argument) {
    const bool quoted = argument.empty() || argument.find_first_of(u" \t") != argument.npos;
    if (quoted) {
        line.push_back(u'"');
    }
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote, where each one must be escaped, and so must the
        // quote itself.
        if (c == u'"') {
            line.append(2 * backslashes + 1, u'\\');
        } else {
            line.append(backslashes, u'\\');
        }
        line.push_back(c);
        backslashes = 0;
    }
    // Trailing backslashes precede the closing quote when there is one.
    line.append(quoted ? 2 * backslashes : backslashes, u'\\');
    if (quoted) {
        line.push_back(u'"');
    }
}

} // namespace

std::u16string windows_command_line(std::u16string_view program,
                                    const std::vector<std::u16string>& arguments) {
    // The program name is read up to the next quote without escapes; file names hold no quote.
    std::u16string line;
    line.push_back(u'"');
    line.append(program);
    line.push_back(u'"');
    for (const std::u16string& argument : arguments) {
        line.push_back(u' ');
        append_argument(line, argument);
    }
    return line;
}

std::vector<NativePath> system_program_candidates(const NativePath& system_folder,
                                                  const NativePath& relative_path,
                                                  std::u16string_view program_name,
                                                  std::u16string_view path_variable) {
    std::vector<NativePath> candidates;
    // A failed system folder lookup must not turn into a path under the current directory.
    if (system_folder.is_absolute() ||
        is_windows_absolute(utf8_to_utf16(path_text_lossy(system_folder)))) {
        candidates.push_back(system_folder / relative_path);
    }
    const NativePath name = native_path(program_name);
    std::size_t begin = 0;
    while (begin <= path_variable.size()) {
        std::size_t end = path_variable.find(u';', begin);
        if (end == std::u16string_view::npos) {
            end = path_variable.size();
        }
        std::u16string_view entry = path_variable.substr(begin, end - begin);
        begin = end + 1;
        if (entry.starts_with(u'"')) {
            entry.remove_prefix(1);
        }
        if (entry.ends_with(u'"')) {
            entry.remove_suffix(1);
        }
        // Relative entries such as "." resolve against the current directory.
        if (!entry.empty() && is_absolute_folder(entry)) {
            candidates.push_back(native_path(entry) / name);
        }
    }
    return candidates;
}

} // namespace orvante::shell
