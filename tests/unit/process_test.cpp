#include "shell/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orvante::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr std::u16string_view powershell =
    u"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// How the C runtime splits a command line (the program name, then the arguments), independently
// of the encoder under test.
std::vector<std::u16string> split_command_line(std::u16string_view line) {
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    // The program name: up to the next quote, with no escapes.
    if (line.starts_with(u'"')) {
        const std::size_t close = line.find(u'"', 1);
        parts.emplace_back(line.substr(1, close - 1));
        i = close == line.npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !is_blank(line[i])) {
            ++i;
        }
        parts.emplace_back(line.substr(0, i));
    }
    for (;;) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        if (i == line.size()) {
            return parts;
        }
        std::u16string argument;
        bool in_quotes = false;
        while (i < line.size() && (in_quotes || !is_blank(line[i]))) {
            if (line[i] == u'\\') {
                std::size_t count = 0;
                while (i < line.size() && line[i] == u'\\') {
                    ++count;
                    ++i;
                }
                if (i < line.size() && line[i] == u'"') {
                    // 2n backslashes + quote: n backslashes, the quote toggles quoting;
                    // 2n+1 backslashes + quote: n backslashes and a literal quote.
                    argument.append(count / 2, u'\\');
                    if (count % 2 == 1) {
                        argument.push_back(u'"');
                        ++i;
                    }
                } else {
                    argument.append(count, u'\\');
                }
            } else if (line[i] == u'"') {
                if (in_quotes && i + 1 < line.size() && line[i + 1] == u'"') {
                    argument.push_back(u'"'); // "" inside quotes: a literal quote
                    i += 2;
                } else {
                    in_quotes = !in_quotes;
                    ++i;
                }
            } else {
                argument.push_back(line[i++]);
            }
        }
        parts.push_back(std::move(argument));
    }
}

struct CommandLineCase {
    const char* name;
    std::vector<std::u16string> arguments;
    std::u16string_view expected; // after the quoted program name
};

TEST(WindowsCommandLine, QuotesAndEscapesArguments) {
    const std::vector<CommandLineCase> cases = {
        {"no arguments", {}, u""},
        {"plain", {u"-NoProfile", u"-NonInteractive"}, u" -NoProfile -NonInteractive"},
        {"empty", {u""}, u" \"\""},
        {"empty between others", {u"a", u"", u"b"}, u" a \"\" b"},
        {"space", {u"a b"}, u" \"a b\""},
        {"tab", {u"a\tb"}, u" \"a\tb\""},
        {"quote without blank", {u"a\"b"}, u" a\\\"b"},
        {"quotes with blank", {u"say \"hi\""}, u" \"say \\\"hi\\\"\""},
        {"backslash before quote", {u"a\\\"b"}, u" a\\\\\\\"b"},
        {"trailing backslash, quoted", {u"C:\\Program Files\\"}, u" \"C:\\Program Files\\\\\""},
        {"trailing backslashes, quoted", {u"a b\\\\"}, u" \"a b\\\\\\\\\""},
        {"trailing backslash, unquoted", {u"C:\\dir\\"}, u" C:\\dir\\"},
        {"backslashes not before a quote", {u"\\\\server\\share x"}, u" \"\\\\server\\share x\""},
        {"powershell command",
         {u"-NoProfile", u"-NonInteractive", u"-Command",
          u"Set-Clipboard -LiteralPath 'C:\\Users\\Ana\\Para la IA l''été.txt','C:\\b.txt'"},
         u" -NoProfile -NonInteractive -Command \"Set-Clipboard -LiteralPath "
         u"'C:\\Users\\Ana\\Para la IA l''été.txt','C:\\b.txt'\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(windows_command_line(powershell, c.arguments),
                  u"\"" + std::u16string(powershell) + u"\"" + std::u16string(c.expected));
    }
}

TEST(WindowsCommandLine, SplitsBackIntoTheSameArguments) {
    const std::vector<std::u16string> tricky = {
        u"",
        u" ",
        u"\t",
        u"\\",
        u"\\\\",
        u"\"",
        u"\"\"",
        u"\\\"",
        u"\\\\\"",
        u"a\\\\\"b c",
        u"\"quoted\"",
        u"a b\\",
        u"a b\\\\\\",
        u"end\\\" ",
        u"\\\\server\\share\\",
        u"x\"y z\"",
        u"'single' and ''doubled''",
        u"ünïcødé 日本 \\\"",
        u"trailing space ",
        u"Set-Clipboard -LiteralPath 'C:\\a b\\it''s\\','C:\\c'",
    };
    for (std::size_t i = 0; i < tricky.size(); ++i) {
        const std::u16string& argument = tricky[i];
        SCOPED_TRACE(i);
        EXPECT_THAT(split_command_line(windows_command_line(powershell, {argument})),
                    ElementsAre(std::u16string(powershell), argument));
    }
    std::vector<std::u16string> all = {std::u16string(powershell)};
    all.insert(all.end(), tricky.begin(), tricky.end());
    EXPECT_THAT(split_command_line(windows_command_line(powershell, tricky)),
                ElementsAreArray(all));
}

NativePath native(std::u16string_view text) {
    return NativePath{std::u16string(text)};
}

TEST(SystemProgramCandidates, SystemFolderFirstThenAbsolutePathEntries) {
    const NativePath system = native(u"C:\\Windows\\System32");
    const NativePath relative = native(u"WindowsPowerShell\\v1.0\\powershell.exe");
    const std::u16string_view path_variable =
        u"C:\\Tools;;\"C:\\Program Files\\PowerShell\\7\";.;bin;..\\up;C:relative;\\rooted;"
        u"\"\";\\\\server\\share\\bin;D:/forward;";
    EXPECT_THAT(system_program_candidates(system, relative, u"powershell.exe", path_variable),
                ElementsAre(system / relative, native(u"C:\\Tools") / "powershell.exe",
                            native(u"C:\\Program Files\\PowerShell\\7") / "powershell.exe",
                            native(u"\\\\server\\share\\bin") / "powershell.exe",
                            native(u"D:/forward") / "powershell.exe"));
}

TEST(SystemProgramCandidates, NothingThatResolvesAgainstTheCurrentDirectory) {
    const NativePath relative = native(u"WindowsPowerShell\\v1.0\\powershell.exe");
    struct Case {
        const char* name;
        NativePath system_folder;
        std::u16string_view path_variable;
    };
    const std::vector<Case> cases = {
        {"empty PATH, failed system folder lookup", NativePath{}, u""},
        {"only relative entries", NativePath{}, u".;.\\;..;Downloads;\".\";C:;C:x;\\x;\\\\;\\\\s"},
        {"relative system folder", native(u"System32"), u";;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(system_program_candidates(c.system_folder, relative, u"powershell.exe",
                                              c.path_variable),
                    ::testing::IsEmpty());
    }
}

#ifndef _WIN32
TEST(SystemProgramCandidates, HostAbsoluteFormCounts) {
    EXPECT_THAT(system_program_candidates("/usr/lib", "pwsh/pwsh", u"pwsh", u"/usr/bin;bin;/bin"),
                ElementsAre(NativePath("/usr/lib/pwsh/pwsh"), NativePath("/usr/bin/pwsh"),
                            NativePath("/bin/pwsh")));
}
#endif

} // namespace
} // namespace orvante::shell
