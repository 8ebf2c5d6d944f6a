#include "app/download_names.hpp"
#include "app/downloads.hpp"
#include "shell/content_disposition.hpp"
#include "shell/text.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace orvante {
namespace {

using shell::FileNameRules;
using shell::NameSystem;
using shell::NativePath;

constexpr auto posix = NameSystem::posix;
constexpr auto windows = NameSystem::windows;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string shown(std::string_view name) {
    return name.size() > 40
               ? std::string(name.substr(0, 20)) + "... (" + std::to_string(name.size()) + " bytes)"
               : std::string(name);
}

TEST(NameLengthTest, CountsBytesOnPosixAndUtf16UnitsOnWindows) {
    struct Case {
        std::string_view name;
        std::size_t bytes;
        std::size_t units;
    };
    const Case cases[] = {
        {"informe.pdf", 11, 11},
        {"a\xC3\xB1o", 4, 3},       // ñ: two bytes, one unit
        {"\xE2\x82\xAC", 3, 1},     // €
        {"\xF0\x9F\x98\x80", 4, 2}, // an emoji: a surrogate pair
        {"a\xFF"
         "b",
         3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(name_length(c.name, posix), c.bytes);
        EXPECT_EQ(name_length(c.name, windows), c.units);
    }
}

TEST(AcceptableNameTest, ChangesOnlyWhatTheFileSystemWouldRefuseOrChange) {
    struct Case {
        std::string_view name;
        NameSystem system;
        std::optional<std::string_view> expected; // nothing: no name is left
    };
    const Case cases[] = {
        // Every final component is a POSIX name, Windows' troubles included.
        {"informe.pdf", posix, "informe.pdf"},
        {"CON.txt", posix, "CON.txt"},
        {"a<b>c:d\"e\\f|g?h*.txt", posix, "a<b>c:d\"e\\f|g?h*.txt"},
        {"notas. ", posix, "notas. "},
        {"...", posix, "..."},
        {"tab\tbell\x07.txt", posix, "tab\tbell\x07.txt"},

        {"informe.pdf", windows, "informe.pdf"},
        {"a<b>c:d\"e/f\\g|h?i*j.txt", windows, "a_b_c_d_e_f_g_h_i_j.txt"},
        {"tab\tnl\nunit\x1f.txt", windows, "tab_nl_unit_.txt"},
        {"del\x7f.txt", windows, "del\x7f.txt"}, // DEL is allowed
        {"a\xC3\xB1o:\xE2\x82\xAC.txt", windows, "a\xC3\xB1o_\xE2\x82\xAC.txt"},
        {"Para la IA: resumen.txt", windows, "Para la IA_ resumen.txt"},
        // Windows drops trailing dots and spaces; leading ones stay.
        {"informe.pdf. . ", windows, "informe.pdf"},
        {"notas.", windows, "notas"},
        {" espacio.txt", windows, " espacio.txt"},
        {".env", windows, ".env"},
        {"...", windows, std::nullopt},
        {" . ", windows, std::nullopt},
        {".", windows, std::nullopt},
        // Device names, in any case, with any extension, with trailing spaces before the dot.
        {"CON", windows, "_CON"},
        {"con.txt", windows, "_con.txt"},
        {"Nul.tar.gz", windows, "_Nul.tar.gz"},
        {"AUX. ", windows, "_AUX"},
        {"prn  ", windows, "_prn"},
        {"COM1 .log", windows, "_COM1 .log"},
        {"lpt9", windows, "_lpt9"},
        {"COM0.txt", windows, "_COM0.txt"},
        {"COM\xC2\xB9.txt", windows, "_COM\xC2\xB9.txt"}, // COM¹
        {"lpt\xC2\xB3", windows, "_lpt\xC2\xB3"},         // LPT³
        {"CON:stream", windows, "CON_stream"},            // no device once the colon is gone
        // Not devices.
        {"CONSOLA.txt", windows, "CONSOLA.txt"},
        {"COM10.txt", windows, "COM10.txt"},
        {"COM.txt", windows, "COM.txt"},
        {"LPT", windows, "LPT"},
        {"NULL", windows, "NULL"},
        {" CON.txt", windows, " CON.txt"},
        {"CON (2).txt", windows, "CON (2).txt"},
        {"COM\xC2\xB9"
         "0",
         windows,
         "COM\xC2\xB9"
         "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.name)) +
                     (c.system == posix ? " posix" : " windows"));
        EXPECT_EQ(acceptable_name(c.name, c.system), c.expected);
    }
}

// The free-name search against a set of taken names, with a length limit.
struct FitCase {
    std::string name;
    NameSystem system;
    std::size_t longest;
    std::vector<std::string> taken;
    std::string expected;
};

TEST(FittedNameTest, CutsTheStemOnACharacterBoundaryAndKeepsTheRest) {
    const std::string a251 = repeat("a", 251);
    const std::string long_ia = "Para la IA " + repeat("x", 300);
    const std::string ene = "\xC3\xB1"; // ñ
    const std::string emoji = "\xF0\x9F\x98\x80";
    const FitCase cases[] = {
        // Names that fit are used as they are, plain or numbered.
        {"informe.pdf", posix, 255, {}, "informe.pdf"},
        {"informe.pdf", posix, 255, {"informe.pdf"}, "informe (2).pdf"},
        {a251 + ".pdf", posix, 255, {}, a251 + ".pdf"},
        // Numbering applies to the name as it is, cut so that " (2)" fits.
        {a251 + ".pdf", posix, 255, {a251 + ".pdf"}, repeat("a", 247) + " (2).pdf"},
        {repeat("a", 300) + ".pdf", posix, 255, {}, a251 + ".pdf"},
        {repeat("a", 300) + ".pdf", posix, 255, {a251 + ".pdf"}, repeat("a", 247) + " (2).pdf"},
        {repeat("a", 300) + ".pdf",
         posix,
         255,
         {a251 + ".pdf", repeat("a", 247) + " (2).pdf", repeat("a", 247) + " (3).pdf",
          repeat("a", 247) + " (4).pdf", repeat("a", 247) + " (5).pdf",
          repeat("a", 247) + " (6).pdf", repeat("a", 247) + " (7).pdf",
          repeat("a", 247) + " (8).pdf", repeat("a", 247) + " (9).pdf"},
         repeat("a", 246) + " (10).pdf"},
        // Two-byte characters: 251 bytes of stem would split one.
        {repeat(ene, 200) + ".pdf", posix, 255, {}, repeat(ene, 125) + ".pdf"},
        // The same name is 204 UTF-16 units: it fits on Windows.
        {repeat(ene, 200) + ".pdf", windows, 255, {}, repeat(ene, 200) + ".pdf"},
        {repeat(ene, 300) + ".pdf", windows, 255, {}, repeat(ene, 251) + ".pdf"},
        // Emoji are four bytes and a surrogate pair: neither is ever split.
        {repeat(emoji, 200) + ".txt", posix, 255, {}, repeat(emoji, 62) + ".txt"},
        {repeat(emoji, 200) + ".txt", windows, 255, {}, repeat(emoji, 125) + ".txt"},
        // The clipboard prefix survives any cut.
        {long_ia + ".txt", posix, 255, {}, "Para la IA " + repeat("x", 240) + ".txt"},
        {long_ia + ".txt",
         posix,
         255,
         {"Para la IA " + repeat("x", 240) + ".txt"},
         "Para la IA " + repeat("x", 236) + " (2).txt"},
        {"Para la IA - resumen.txt", posix, 20, {}, "Para la IA - res.txt"},
        {"Para la IA - resumen.txt", posix, 18, {"Para la IA - r.txt"}, "Para la IA (2).txt"},
        {"informe.pdf", posix, 9, {}, "infor.pdf"},
        {"informe.pdf", posix, 9, {"infor.pdf"}, "i (2).pdf"},
        // Real extensions are never cut, however little room there is.
        {"informe.extensionlarga", posix, 20, {}, "infor.extensionlarga"},
        // An extension that fits stays whole, however long...
        {"x." + repeat("e", 200), posix, 255, {}, "x." + repeat("e", 200)},
        // ...one that does not fit and is over half the limit keeps its first half.
        {"x." + repeat("e", 300), posix, 255, {}, "x." + repeat("e", 126)},
        {"x." + repeat("e", 300),
         posix,
         255,
         {"x." + repeat("e", 126)},
         "x (2)." + repeat("e", 126)},
        {repeat("a", 200) + "." + repeat("e", 200),
         posix,
         255,
         {},
         repeat("a", 128) + "." + repeat("e", 126)},
        // A hidden name stays hidden and a name; an empty extension stays as numbering has it.
        {"." + repeat("a", 300), posix, 255, {}, "." + repeat("a", 254)},
        {repeat("n", 300) + ".", posix, 255, {}, repeat("n", 254) + "."},
        {repeat("n", 300) + ".", posix, 255, {repeat("n", 254) + "."}, repeat("n", 250) + " (2)."},
        // Windows would drop what a cut leaves at the end.
        {"abcd      efgh", windows, 10, {}, "abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.name) + " in " + std::to_string(c.longest) +
                     (c.system == posix ? " bytes" : " units"));
        const std::set<std::string> taken(c.taken.begin(), c.taken.end());
        std::size_t queries = 0;
        const NativePath folder = shell::path_from_utf8("/descargas");
        const NativePath chosen = unique_download_path(
            folder, c.name,
            [&](const NativePath::string_type& path) {
                ++queries;
                return taken.contains(shell::file_name_text(NativePath(path)).value_or(""));
            },
            FileNameRules{c.system, c.longest});
        const std::string name = shell::file_name_text(chosen).value_or("(not text)");
        EXPECT_EQ(name, c.expected) << shown(name);
        EXPECT_EQ(chosen.parent_path(), folder);
        EXPECT_LE(name_length(name, c.system), c.longest);
        EXPECT_TRUE(shell::is_valid_utf8(name));
        EXPECT_EQ(queries, c.taken.size() + 1) << "one query per name tried";
    }
}

TEST(FittedNameTest, WithoutALimitNamesAreNeverCut) {
    const std::string name = repeat("a", 300) + ".pdf";
    const NativePath chosen =
        unique_download_path(shell::path_from_utf8("/d"), name, [](const auto&) { return false; });
    EXPECT_EQ(shell::file_name_text(chosen), name);
}

TEST(FittedNameTest, ANameThatCannotFitIsLeftTooLongForTheDownloadToFail) {
    // Not even the kept beginning, the number and the extension fit: the file system refuses
    // the name, and no extension is dropped to make it fit.
    const struct {
        std::string_view name;
        std::string_view suffix;
        std::size_t longest;
        std::string_view left;
    } cases[] = {
        {"Para la IA.txt", " (2)", 12, "Para la IA (2).txt"},
        {"setup.exe", "", 4, "s.exe"},
        {"setup.exe", " (2)", 8, "s (2).exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = fitted_name(split_name(c.name), c.suffix, {posix, c.longest});
        EXPECT_EQ(name, c.left);
        EXPECT_GT(name.size(), c.longest);
    }
}

TEST(ContentDispositionTest, GivesTheFileNameTheHeaderGives) {
    struct Case {
        std::string_view header;
        std::optional<std::string_view> name;
    };
    const Case cases[] = {
        {R"(attachment; filename="informe.pdf")", "informe.pdf"},
        {"attachment; filename=informe.pdf", "informe.pdf"},
        {"attachment; FileName=informe.pdf", "informe.pdf"},
        {"ATTACHMENT; FILENAME*=UTF-8''informe.pdf", "informe.pdf"},
        {R"(attachment; filename = "espacios.pdf" ; size=3)", "espacios.pdf"},
        {"attachment; filename=informe.pdf ;size=3", "informe.pdf"},
        // Quoted: a ';' is text, a backslash escapes the next character.
        {R"(attachment; filename="a;b (1).pdf")", "a;b (1).pdf"},
        {R"(attachment; filename="a\"b (1).pdf")", "a\"b (1).pdf"},
        {R"(attachment; filename="a\\b.pdf")", "a\\b.pdf"},
        {R"(attachment; filename="sin cierre.pdf)", "sin cierre.pdf"},
        // filename*: a charset, an optional language tag, percent-encoded bytes.
        {"attachment; filename*=UTF-8'es'acta%20(1).pdf", "acta (1).pdf"},
        {"attachment; filename*=utf-8''a%C3%B1o.txt", "a\u00F1o.txt"},
        {"attachment; filename*=ISO-8859-1''a%F1o.txt", "a\u00F1o.txt"},
        {"attachment; filename*=UTF-8'en-GB'a%3Bb.txt", "a;b.txt"},
        // filename* is preferred wherever it stands; one that cannot be read gives way.
        {R"(attachment; filename*=UTF-8''real.pdf; filename="otro.pdf")", "real.pdf"},
        {R"(attachment; filename="otro.pdf"; filename*=UTF-8''real.pdf)", "real.pdf"},
        {R"(attachment; filename*=UTF-8''%FF.pdf; filename="valido.pdf")", "valido.pdf"},
        {R"(attachment; filename*=KOI8-R''x.pdf; filename="valido.pdf")", "valido.pdf"},
        {R"(attachment; filename*="UTF-8''x.pdf"; filename="valido.pdf")", "valido.pdf"},
        // Names of other parameters, and their values, are not the file name.
        {"attachment; myfilename=falso.pdf", std::nullopt},
        {R"(attachment; title="filename=falso.pdf"; filename=real.pdf)", "real.pdf"},
        {R"(attachment; title="x; filename=falso.pdf")", std::nullopt},
        // Raw UTF-8 in the plain form is read as it is; bytes that are not text are not a name.
        {R"(attachment; filename="a)"
         "\xC3\xB1"
         R"(o.txt")",
         "a\u00F1o.txt"},
        {"attachment; filename=a\xFFo.txt", std::nullopt},
        {"attachment", std::nullopt},
        {"attachment; filename=", std::nullopt},
        {R"(attachment; filename="")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        const std::optional<std::string> name = shell::content_disposition_filename(c.header);
        EXPECT_EQ(name, c.name ? std::optional<std::string>(*c.name) : std::nullopt);
    }
}

} // namespace
} // namespace orvante
