// The clipboard's PowerShell command: what PowerShell reads back must be each path exactly.

#include "shell/powershell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {
namespace {

using ::testing::ElementsAre;

// How PowerShell reads a single-quoted literal: a quote character followed by another one stands
// for the second; any other quote character ends the literal.
std::optional<std::string> read_single_quoted(std::string_view literal) {
    const auto is_quote = [](char16_t ch) {
        return ch == u'\'' || (ch >= u'\u2018' && ch <= u'\u201B');
    };
    const std::u16string units = utf8_to_utf16(literal);
    if (units.empty() || !is_quote(units[0])) {
        return std::nullopt;
    }
    std::u16string value;
    for (std::size_t i = 1; i < units.size(); ++i) {
        if (!is_quote(units[i])) {
            value.push_back(units[i]);
        } else if (i + 1 < units.size() && is_quote(units[i + 1])) {
            value.push_back(units[++i]);
        } else if (i + 1 == units.size()) {
            return utf16_to_utf8_lossy(value);
        } else {
            return std::nullopt; // the literal ends before the text does
        }
    }
    return std::nullopt;
}

TEST(QuoteForPowerShell, DoublesEveryQuoteCharacterAndNothingElse) {
    struct Case {
        std::string path; // bytes of the path
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"C:\\Users\\Ana\\Para la IA.txt", "'C:\\Users\\Ana\\Para la IA.txt'"},
        {"", "''"},
        {"it's", "'it''s'"},
        {"''", "''''''"},
        {"\u2018a\u2019b\u201Ac\u201Bd", "'\u2018\u2018a\u2019\u2019b\u201A\u201Ac\u201B\u201Bd'"},
        {"\u201Cdouble\u201D \"quotes\"", "'\u201Cdouble\u201D \"quotes\"'"},
        {"$env:HOME `n; [x] ] $(rm)", "'$env:HOME `n; [x] ] $(rm)'"},
        {"\\\\server\\share\\a b\\", "'\\\\server\\share\\a b\\'"},
        {"ñandú 日本 😀.pdf", "'ñandú 日本 😀.pdf'"},
#ifndef _WIN32
        {"bad\xFF name\xE2\x80", "'bad\uFFFD name\uFFFD'"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const NativePath path = path_from_utf8(c.path);
        const std::string quoted = quote_for_powershell(path);
        EXPECT_EQ(quoted, c.quoted);
        EXPECT_EQ(read_single_quoted(quoted), path_text_lossy(path));
    }
}

#ifdef _WIN32
TEST(QuoteForPowerShell, UnpairedSurrogateBecomesReplacementCharacter) {
    const NativePath path{std::wstring{L'a', wchar_t(0xD800), L'b'}};
    EXPECT_EQ(quote_for_powershell(path), "'a\uFFFDb'");
}
#endif

TEST(SetClipboardArguments, NameEveryFileInOrderAsOneNonInteractiveCommand) {
    EXPECT_THAT(set_clipboard_arguments({path_from_utf8("/home/ana/Downloads/Para la IA a.txt"),
                                         path_from_utf8("/tmp/Para la IA it's.txt")}),
                ElementsAre("-NoProfile", "-NonInteractive", "-Command",
                            "Set-Clipboard -LiteralPath "
                            "'/home/ana/Downloads/Para la IA a.txt',"
                            "'/tmp/Para la IA it''s.txt'"));
}

} // namespace
} // namespace orvante::shell
