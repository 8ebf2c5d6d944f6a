#include "shell/powershell.hpp"
#include "shell/process.hpp"
#include "shell/text.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check.hpp"

using namespace orvante;

namespace {

// Length of the single quote PowerShell accepts at `i` (', U+2018, U+2019, U+201A, U+201B), or 0.
std::size_t single_quote_at(std::string_view text, std::size_t i) {
    if (text[i] == '\'') {
        return 1;
    }
    if (text.size() - i >= 3 && text[i] == '\xE2' && text[i + 1] == '\x80' &&
        text[i + 2] >= '\x98' && text[i + 2] <= '\x9B') {
        return 3;
    }
    return 0;
}

// The value of a whole PowerShell single-quoted literal, as its tokenizer reads it; absent when
// the text is not exactly one such literal.
std::optional<std::string> read_single_quoted(std::string_view text) {
    if (text.empty() || single_quote_at(text, 0) == 0) {
        return std::nullopt;
    }
    std::string value;
    std::size_t i = single_quote_at(text, 0);
    while (i < text.size()) {
        const std::size_t quote = single_quote_at(text, i);
        if (quote == 0) {
            value.push_back(text[i]);
            ++i;
            continue;
        }
        const std::size_t next = i + quote;
        const std::size_t pair = next < text.size() ? single_quote_at(text, next) : 0;
        if (pair == 0) {
            // The closing quote: it must end the text.
            return next == text.size() ? std::optional(value) : std::nullopt;
        }
        // A doubled quote stands for its second character.
        value.append(text.substr(next, pair));
        i = next + pair;
    }
    return std::nullopt; // never closed
}

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// A command line split as CommandLineToArgvW reads the program and the modern C runtime the
// arguments.
std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> argv;
    std::size_t i = 0;
    std::u16string program;
    if (!line.empty() && line[0] == u'"') {
        // The program name: no escapes, up to the next quote.
        ++i;
        while (i < line.size() && line[i] != u'"') {
            program.push_back(line[i++]);
        }
        if (i < line.size()) {
            ++i;
        }
    } else {
        while (i < line.size() && !is_blank(line[i])) {
            program.push_back(line[i++]);
        }
    }
    argv.push_back(program);

    for (;;) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            return argv;
        }
        std::u16string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    argument.append(backslashes / 2, u'\\');
                    if (backslashes % 2 == 1) {
                        argument.push_back(u'"');
                        ++i;
                    }
                    // An even run leaves the quote to toggle quoting below.
                } else {
                    argument.append(backslashes, u'\\');
                }
                continue;
            }
            if (line[i] == u'"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument.push_back(u'"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument.push_back(line[i++]);
        }
        argv.push_back(std::move(argument));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // NUL separates up to four paths for one command.
    std::vector<shell::NativePath> paths;
    std::string_view rest = fuzz_bytes(data, size);
    for (;;) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos || paths.size() == 3) {
            paths.emplace_back(std::string(rest));
            break;
        }
        paths.emplace_back(std::string(rest.substr(0, nul)));
        rest.remove_prefix(nul + 1);
    }

    std::vector<std::string> quoted;
    for (const shell::NativePath& path : paths) {
        quoted.push_back(shell::quote_for_powershell(path));
        const auto value = read_single_quoted(quoted.back());
        FUZZ_CHECK(value.has_value());
        FUZZ_CHECK(*value == shell::path_text_lossy(path));
    }

    const std::vector<std::string> arguments =
        shell::powershell_arguments(shell::set_clipboard_command(quoted));
    FUZZ_CHECK(arguments.size() == 4);
    std::vector<std::u16string> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(shell::utf8_to_utf16(argument));
    }
    const std::u16string program =
        u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
    const std::vector<std::u16string> argv =
        split_command_line(shell::windows_command_line(program, wide));
    FUZZ_CHECK(argv.size() == 5);
    FUZZ_CHECK(argv[0] == program);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        FUZZ_CHECK(argv[i + 1] == wide[i]);
    }
    return 0;
}
