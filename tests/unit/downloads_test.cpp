#include "app/downloads.hpp"
#include "support/fake_platform.hpp"
#include "support/test_paths.hpp"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvante {
namespace {

using shell::NativePath;
using ::testing::ElementsAre;
using testing::FakeApp;
using ::testing::IsEmpty;
using testing::TemporaryFolder;
using testing::test_path;

struct SplitCase {
    std::string_view name;
    NameParts parts;
    std::string_view second_name; // numbered for 2
};

TEST(NameSplitTest, SplitsAtTheLastDotAndNumbersTheStem) {
    const SplitCase cases[] = {
        {"informe.pdf", {"informe", "pdf"}, "informe (2).pdf"},
        {"datos.tar.gz", {"datos.tar", "gz"}, "datos.tar (2).gz"},
        {"LEEME", {"LEEME", std::nullopt}, "LEEME (2)"},
        {".env", {".env", std::nullopt}, ".env (2)"},
        {".config.json", {".config", "json"}, ".config (2).json"},
        {"notas.", {"notas", ""}, "notas (2)."},
        {"..pdf", {".", "pdf"}, ". (2).pdf"},
        {"Para la IA.pdf", {"Para la IA", "pdf"}, "Para la IA (2).pdf"},
        {"año ñandú.txt", {"año ñandú", "txt"}, "año ñandú (2).txt"},
        {"", {"archivo", std::nullopt}, "archivo (2)"},
        {".", {"archivo", std::nullopt}, "archivo (2)"},
        {"..", {"archivo", std::nullopt}, "archivo (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NameParts parts = split_name(c.name);
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(numbered_name(parts, 2), c.second_name);
    }
    EXPECT_EQ(numbered_name({"a", "pdf"}, 999), "a (999).pdf");
    EXPECT_EQ(numbered_name({"a", "pdf"}, 1000), "a (1000).pdf");
}

class UniqueDownloadPathTest : public ::testing::Test {
protected:
    NativePath pick(std::string_view name) {
        return unique_download_path(folder.path(), name, [](const NativePath::string_type& p) {
            std::error_code error;
            return std::filesystem::exists(p, error);
        });
    }

    TemporaryFolder folder;
};

TEST_F(UniqueDownloadPathTest, TakesTheLowestFreeName) {
    struct Case {
        std::vector<std::string> present;
        std::string_view name;
        std::string_view expected;
    };
    const Case cases[] = {
        {{}, "informe.pdf", "informe.pdf"},
        {{"a.pdf"}, "a.pdf", "a (2).pdf"},
        {{"a.pdf", "a (2).pdf"}, "a.pdf", "a (3).pdf"},
        {{"a.pdf", "a (3).pdf"}, "a.pdf", "a (2).pdf"},
        {{"a (2).pdf"}, "a.pdf", "a.pdf"},
        {{"LEEME"}, "LEEME", "LEEME (2)"},
        {{".env"}, ".env", ".env (2)"},
        {{"datos.tar.gz"}, "datos.tar.gz", "datos.tar (2).gz"},
        {{"Para la IA.pdf"}, "Para la IA.pdf", "Para la IA (2).pdf"},
        {{"ORVANTE"}, "ORVANTE", "ORVANTE (2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        TemporaryFolder fresh;
        for (const auto& name : c.present) {
            fresh.touch(name);
        }
        const NativePath chosen =
            unique_download_path(fresh.path(), c.name, [](const NativePath::string_type& p) {
                std::error_code error;
                return std::filesystem::exists(p, error);
            });
        EXPECT_EQ(chosen, fresh.path() / c.expected);
    }
}

TEST_F(UniqueDownloadPathTest, FillsUpTo999AndKeepsCountingPastIt) {
    folder.touch("a.pdf");
    for (int n = 2; n <= 998; ++n) {
        folder.touch("a (" + std::to_string(n) + ").pdf");
    }
    EXPECT_EQ(pick("a.pdf"), folder.path() / "a (999).pdf");
    folder.touch("a (999).pdf");
    // Never a path that exists: an existing file would be replaced or deleted.
    EXPECT_EQ(pick("a.pdf"), folder.path() / "a (1000).pdf");
}

TEST_F(UniqueDownloadPathTest, AFreeNameCostsOneQueryAndIsNeverNumbered) {
    int queries = 0;
    const auto chosen = unique_download_path(folder.path(), "a.pdf", [&](const auto&) {
        ++queries;
        return false;
    });
    EXPECT_EQ(chosen, folder.path() / "a.pdf");
    EXPECT_EQ(queries, 1);
}

TEST(UniqueDownloadPathJoinTest, JoinsAsPathsDoWithNoDoubleSeparator) {
    struct Case {
        std::string_view folder;
        bool plain_taken;
        std::string_view expected_name;
    };
    const Case cases[] = {
        {"/descargas", false, "a.pdf"},
        {"/descargas", true, "a (2).pdf"},
        {"/descargas/", false, "a.pdf"},
        {"/descargas/", true, "a (2).pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + (c.plain_taken ? ", a.pdf taken" : ""));
        const NativePath folder = test_path(c.folder);
        std::vector<NativePath::string_type> asked;
        const NativePath chosen =
            unique_download_path(folder, "a.pdf", [&](const NativePath::string_type& p) {
                asked.push_back(p);
                return c.plain_taken && asked.size() == 1;
            });
        // Compared as text: path equality would not see a doubled separator.
        EXPECT_EQ(chosen.native(), (folder / test_path(c.expected_name)).native());
        if (asked.empty()) {
            ADD_FAILURE() << "no path was asked about";
            continue;
        }
        EXPECT_EQ(asked.back(), chosen.native()) << "the path asked about is the one chosen";
    }
}

TEST(ClipboardPrefixTest, ComparesTheFirstTenBytesOfTheFileName) {
    struct Case {
        std::string_view path;
        bool clipboard;
    };
    const Case cases[] = {
        {"/home/u/Descargas/Para la IA.pdf", true},
        {"/home/u/Descargas/Para la IA", true},
        {"/home/u/Descargas/Para la IA (2).pdf", true},
        {"/home/u/Descargas/Para la IAx.txt", true},
        {"/home/u/Descargas/Para la IA - resumen.docx", true},
        {"/home/u/Descargas/Para la IA\xC3\xB1.pdf", true},
        {"/tmp/elsewhere/Para la IA.pdf", true},
        {"/home/u/Descargas/para la IA.pdf", false},
        {"/home/u/Descargas/Para la ia.pdf", false},
        {"/home/u/Descargas/PARA LA IA.pdf", false},
        {"/home/u/Descargas/Para la  IA.pdf", false},
        {"/home/u/Descargas/ Para la IA.pdf", false},
        {"/home/u/Descargas/Para la I.pdf", false},
        {"/home/u/Descargas/Para la IA/informe.pdf", false},
        {"/home/u/Descargas/", false},
        // Not valid Unicode: never sent to the clipboard.
        {"/home/u/Descargas/Para la IA \xFF.pdf", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(goes_to_clipboard(test_path(c.path)), c.clipboard);
    }
}

class HandleDownloadTest : public ::testing::Test {
protected:
    HandleDownloadTest() { app.platform->downloads = downloads.path(); }

    NativePath request(std::uint64_t id, NativePath proposed) {
        shell::DownloadEvent event =
            shell::DownloadRequested{id, "https://orvante.com/d", proposed};
        EXPECT_TRUE(handle(event));
        return std::get<shell::DownloadRequested>(event).destination;
    }

    void finish(std::uint64_t id, std::optional<NativePath> path, bool success) {
        shell::DownloadEvent event =
            shell::DownloadFinished{id, "https://orvante.com/d", std::move(path), success};
        EXPECT_TRUE(handle(event));
    }

    bool handle(shell::DownloadEvent& event) {
        return handle_download(app.handle, event, reservations,
                               [this](NativePath path) { staged.push_back(std::move(path)); });
    }

    TemporaryFolder downloads;
    TemporaryFolder elsewhere;
    FakeApp app = testing::make_fake_app();
    DownloadReservations reservations;
    std::vector<NativePath> staged;
};

TEST_F(HandleDownloadTest, SavesInTheDownloadsFolderWhateverFolderWasProposed) {
    EXPECT_EQ(request(1, elsewhere.path() / "informe.pdf"), downloads.path() / "informe.pdf");
}

TEST_F(HandleDownloadTest, UsesTheFallbackNameWhenTheProposalHasNoUsableName) {
    EXPECT_EQ(request(1, elsewhere.path() / ""), downloads.path() / "ORVANTE");
    downloads.touch("ORVANTE");
    EXPECT_EQ(request(2, test_path("/tmp/x/\xC3\x28.pdf")), downloads.path() / "ORVANTE (2)");
    EXPECT_EQ(request(3, test_path("/tmp/x/..")), downloads.path() / "ORVANTE (3)");
}

TEST_F(HandleDownloadTest, MakesNamesThatTheFileSystemWouldRefuseOrChangeAcceptable) {
    struct Case {
        shell::NameSystem system;
        std::string_view proposed;
        std::string_view saved;
    };
    const Case cases[] = {
        // Windows would open a device, write a stream of the file "a", or drop the dots.
        {shell::NameSystem::windows, "CON.txt", "_CON.txt"},
        {shell::NameSystem::windows, "a:b.pdf", "a_b.pdf"},
        {shell::NameSystem::windows, "informe.pdf. ", "informe (2).pdf"}, // informe.pdf exists
        {shell::NameSystem::windows, "...", "ORVANTE"},
        // What a POSIX file system takes stays exactly as proposed.
        {shell::NameSystem::posix, "CON.txt", "CON.txt"},
        {shell::NameSystem::posix, "a:b.pdf", "a:b.pdf"},
        {shell::NameSystem::posix, "informe.pdf. ", "informe.pdf. "},
        {shell::NameSystem::posix, "...", "..."},
    };
    downloads.touch("informe.pdf");
    std::uint64_t id = 1;
    for (const auto& c : cases) {
        // POSIX rules over the files of a Windows build would not be what that system does.
        if (c.system != shell::native_name_system && c.system == shell::NameSystem::posix) {
            continue;
        }
        SCOPED_TRACE(std::string(c.proposed));
        app.platform->name_rules = {c.system, 255};
        // Appended, not joined: joining "a:b.pdf" on Windows would take "a:" for a drive.
        NativePath proposed = elsewhere.path() / "";
        proposed += test_path(c.proposed).native();
        EXPECT_EQ(request(id, proposed), downloads.path() / test_path(c.saved));
        finish(id++, std::nullopt, false);
    }
}

TEST_F(HandleDownloadTest, ALongNameIsCutToFitAndStillGoesToTheClipboard) {
    app.platform->name_rules = {shell::NameSystem::posix, 40};
    const std::string proposed = "Para la IA - " + std::string(60, 'x') + ".txt";
    const std::string fitted = "Para la IA - " + std::string(23, 'x') + ".txt";
    downloads.touch(fitted); // the user's own file of that name
    const NativePath saved = request(1, elsewhere.path() / proposed);
    EXPECT_EQ(saved, downloads.path() / ("Para la IA - " + std::string(19, 'x') + " (2).txt"));
    EXPECT_EQ(app.platform->queried_paths,
              (std::vector<NativePath>{downloads.path() / fitted, saved}));
    finish(1, saved, true);
    EXPECT_THAT(staged, ElementsAre(saved));
    EXPECT_THAT(app.platform->opened_files, IsEmpty());
}

TEST_F(HandleDownloadTest, LeavesTheProposalWhenTheDownloadsFolderIsUnknown) {
    app.platform->downloads.reset();
    const NativePath proposed = elsewhere.path() / "informe.pdf";
    EXPECT_EQ(request(1, proposed), proposed);
    EXPECT_THAT(app.platform->queried_paths, IsEmpty());
}

TEST_F(HandleDownloadTest, TwoDownloadsInProgressNeverShareADestination) {
    const NativePath first = request(1, "informe.pdf");
    const NativePath second = request(2, "informe.pdf");
    EXPECT_EQ(first, downloads.path() / "informe.pdf");
    EXPECT_EQ(second, downloads.path() / "informe (2).pdf");

    // Once the first has ended (here it failed, leaving nothing), its name is free again.
    finish(1, std::nullopt, false);
    EXPECT_EQ(request(3, "informe.pdf"), downloads.path() / "informe.pdf");
}

TEST_F(HandleDownloadTest, AnotherCopyOfTheProgramNeverGetsANameInUse) {
    // Another process: its own reservations, the same Downloads folder.
    FakeApp other = testing::make_fake_app();
    other.platform->downloads = downloads.path();
    DownloadReservations other_reservations;
    const auto request_there = [&](std::uint64_t id) {
        shell::DownloadEvent event =
            shell::DownloadRequested{id, "https://orvante.com/d", "informe.pdf"};
        EXPECT_TRUE(handle_download(other.handle, event, other_reservations, [](NativePath) {}));
        return std::get<shell::DownloadRequested>(event).destination;
    };
    const auto finish_there = [&](std::uint64_t id) {
        shell::DownloadEvent event =
            shell::DownloadFinished{id, "https://orvante.com/d", std::nullopt, false};
        EXPECT_TRUE(handle_download(other.handle, event, other_reservations, [](NativePath) {}));
    };

    EXPECT_EQ(request(1, "informe.pdf"), downloads.path() / "informe.pdf");
    EXPECT_EQ(request_there(1), downloads.path() / "informe (2).pdf");
    // A name is held until its download ends, and given back when it fails.
    finish(1, std::nullopt, false);
    EXPECT_EQ(request_there(2), downloads.path() / "informe.pdf");
    finish_there(1);
    finish_there(2);
    // Nothing is left behind for downloads that failed.
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path()));
}

TEST_F(HandleDownloadTest, AFinishedDownloadKeepsItsFileAndTheEmptyFileHoldingItsName) {
    // An empty download saved at its name is the download's file, not what held the name.
    const NativePath empty = request(1, "vacio.txt");
    finish(1, empty, true);
    EXPECT_TRUE(std::filesystem::exists(empty));
    // Saved elsewhere after all: nothing is left at the name that was held for it.
    const NativePath held = request(2, "informe.pdf");
    finish(2, downloads.path() / "otro.pdf", true);
    EXPECT_FALSE(std::filesystem::exists(held));
}

TEST_F(HandleDownloadTest, APathTheUserChoseIsKeptAndItsFileLeftThere) {
    std::uint64_t id = 1;
    for (const char* name : {"informe.pdf", "Para la IA.pdf"}) {
        SCOPED_TRACE(name);
        const NativePath chosen = elsewhere.touch(name); // replacing it was the user's choice
        shell::DownloadEvent event = shell::DownloadRequested{
            id, "https://orvante.com/d", chosen, /*write_over=*/false, /*chosen_by_user=*/true};
        EXPECT_TRUE(handle(event));
        EXPECT_EQ(std::get<shell::DownloadRequested>(event).destination, chosen);
        finish(id++, chosen, true);
    }
    EXPECT_THAT(app.platform->queried_paths, IsEmpty());
    EXPECT_THAT(app.platform->opened_files, IsEmpty());
    EXPECT_THAT(staged, IsEmpty());
}

TEST_F(HandleDownloadTest, AFolderThatCannotBeAskedStillGetsThePlainName) {
    // Every query fails there, for a reason other than a file being in the way.
    app.platform->downloads = downloads.path() / "falta";
    EXPECT_EQ(request(1, "informe.pdf"), downloads.path() / "falta" / "informe.pdf");
    EXPECT_FALSE(std::filesystem::exists(downloads.path() / "falta"));
}

TEST_F(HandleDownloadTest, ReservationsFollowTheFileSystemRulesForNames) {
    app.platform->case_insensitive_names = true;
    downloads.touch("A.PDF");
    EXPECT_EQ(request(1, "a.pdf"), downloads.path() / "a (2).pdf");
    EXPECT_EQ(request(2, "A.pdf"), downloads.path() / "A (3).pdf");
}

TEST_F(HandleDownloadTest, RoutesFinishedDownloads) {
    struct Case {
        std::string_view name;
        bool success;
        bool has_path;
        bool staged;
        bool opened;
    };
    const Case cases[] = {
        {"informe.pdf", true, true, false, true},
        {"Para la IA.pdf", true, true, true, false},
        {"Para la IA (2).pdf", true, true, true, false},
        {"para la IA.pdf", true, true, false, true},
        {"Para la IA.pdf", false, true, false, false},
        {"informe.pdf", false, true, false, false},
        {"informe.pdf", true, false, false, false},
        // Executables and scripts are saved but never opened unasked.
        {"setup.exe", true, true, false, false},
        {"Instalar.MSI", true, true, false, false},
        {"run.sh", true, true, false, false},
        {"setup.exe. ", true, true, false, false},
        {"Para la IA.exe", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.success ? " ok" : " failed") +
                     (c.has_path ? "" : " no path"));
        staged.clear();
        app.platform->opened_files.clear();
        const NativePath path = downloads.path() / c.name;
        finish(7, c.has_path ? std::optional(path) : std::nullopt, c.success);
        EXPECT_EQ(staged.size(), c.staged ? 1U : 0U);
        if (c.staged) {
            EXPECT_EQ(staged.front(), path);
        }
        EXPECT_EQ(app.platform->opened_files.size(), c.opened ? 1U : 0U);
        if (c.opened) {
            EXPECT_EQ(app.platform->opened_files.front(), path.string());
        }
    }
}

TEST_F(HandleDownloadTest, OpensTheLossyTextOfAPathThatIsNotValidUnicode) {
    const NativePath path = downloads.path() / test_path("inf\xFForme.pdf");
    finish(1, path, true);
    EXPECT_THAT(app.platform->opened_files,
                ElementsAre(shell::path_text_lossy(downloads.path() /
                                                   test_path("inf\xEF\xBF\xBDorme.pdf"))));
    EXPECT_THAT(staged, IsEmpty());
}

TEST_F(HandleDownloadTest, IgnoresOpenerFailuresAndPlatformFlaggedTypes) {
    app.platform->open_result = shell::Status::failure("no application for this type");
    finish(1, downloads.path() / "informe.xyz", true);
    EXPECT_EQ(app.platform->opened_files.size(), 1U);

    app.platform->platform_flags_dangerous = [](const NativePath& p) {
        return p.extension() == ".xyz";
    };
    finish(2, downloads.path() / "otro.xyz", true);
    EXPECT_EQ(app.platform->opened_files.size(), 1U);
}

TEST_F(HandleDownloadTest, AnswersAllowWithoutTheOpenerFacility) {
    FakeApp bare = testing::make_fake_app(/*with_opener=*/false);
    shell::DownloadEvent event =
        shell::DownloadFinished{1, "https://orvante.com/d", downloads.path() / "a.pdf", true};
    EXPECT_TRUE(handle_download(bare.handle, event, reservations, [](NativePath) {}));
    EXPECT_THAT(bare.platform->opened_files, IsEmpty());
}

} // namespace
} // namespace orvante
