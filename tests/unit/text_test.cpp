#include "shell/text.hpp"
#include "support/test_paths.hpp"

#include <gtest/gtest.h>

namespace orvante::shell {
namespace {

TEST(Utf8Test, DecodesAsBrowsersDo) {
    struct Case {
        std::string_view bytes;
        bool valid;
        std::string_view lossy;
    };
    const Case cases[] = {
        {"", true, ""},
        {"informe.pdf", true, "informe.pdf"},
        {"a\xC3\xB1o \xE2\x80\x99 \xF0\x9F\x98\x80", true,
         "a\xC3\xB1o \xE2\x80\x99 \xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBD", true, "\xEF\xBF\xBD"}, // U+FFFD itself is valid text
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", false, "\xEF\xBF\xBD"},                 // truncated at the end
        {"\xC3(", false, "\xEF\xBF\xBD("},               // bad continuation
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong: two errors
        {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"\xE2\x80", false, "\xEF\xBF\xBD"},                  // one maximal subpart
        {"\xF0\x9F\x98", false, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    }
}

TEST(Utf16Test, ReplacesOnlyUnpairedSurrogates) {
    struct Case {
        std::u16string_view units;
        bool valid;
        std::string_view utf8;
    };
    const Case cases[] = {
        {u"informe.pdf", true, "informe.pdf"},
        {u"a\u00F1o\u2019", true, "a\xC3\xB1o\xE2\x80\x99"},
        {u"\U0001F600", true, "\xF0\x9F\x98\x80"},
        {std::u16string_view(u"a\xD800"
                             "b",
                             3),
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {std::u16string_view(u"\xDC00\xD800", 2), false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string_view(u"x\xD83D", 2), false, "x\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(is_valid_utf16(c.units), c.valid);
        EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.utf8);
        if (c.valid) {
            EXPECT_EQ(utf8_to_utf16(c.utf8), c.units);
        }
    }
}

TEST(PathTextTest, TakesFileNamesOnlyWhenTheyAreText) {
    struct Case {
        std::string_view path;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {"/home/u/Descargas/informe.pdf", "informe.pdf"},
        {"informe.pdf", "informe.pdf"},
        {"/home/u/Descargas/a\xC3\xB1o.txt", "a\xC3\xB1o.txt"},
        {"/home/u/Descargas/", std::nullopt},
        {"/home/u/Descargas/.", std::nullopt},
        {"/home/u/Descargas/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/home/u/Descargas/\xFF.pdf", std::nullopt},
        {"/home/\xFF/informe.pdf", "informe.pdf"}, // only the name must be text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto name = file_name_text(orvante::testing::test_path(c.path));
        EXPECT_EQ(name.has_value(), c.name.has_value());
        if (name && c.name) {
            EXPECT_EQ(*name, *c.name);
        }
    }
    EXPECT_EQ(path_text_lossy(orvante::testing::test_path("/home/\xFF/a.pdf")),
              "/home/\xEF\xBF\xBD/a.pdf");
    EXPECT_EQ(path_from_utf8("/tmp/a\xC3\xB1o.txt").filename(),
              orvante::testing::test_path("a\xC3\xB1o.txt"));
}

} // namespace
} // namespace orvante::shell
