// The Win32 platform services against the real system (wine's, under the cross build).

#include "app/context.hpp"
#include "app/downloads.hpp"
#include "shell/win32/win32_platform.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <memory>
#include <shlwapi.h>
#include <string>

namespace orvante {
namespace {

namespace fs = std::filesystem;
using shell::NativePath;
using shell::win32::Win32Platform;

void write_file(const fs::path& path) {
    std::ofstream(path) << "x";
}

TEST(KnownFoldersTest, NameFoldersOfThisUserThatExist) {
    Win32Platform platform("com.orvante.pruebas");
    const auto downloads = platform.download_dir();
    ASSERT_TRUE(downloads.has_value());
    EXPECT_TRUE(downloads->is_absolute());
    EXPECT_TRUE(fs::is_directory(*downloads)) << downloads->string();

    const auto profile = platform.user_data_folder();
    const auto local = shell::win32::known_folder(FOLDERID_LocalAppData);
    ASSERT_TRUE(profile.has_value());
    ASSERT_TRUE(local.has_value());
    EXPECT_TRUE(fs::is_directory(*local));
    EXPECT_EQ(profile->parent_path(), *local);
    EXPECT_EQ(profile->filename(), NativePath(L"com.orvante.pruebas"));
    EXPECT_NE(*local, *downloads);
}

TEST(PathIsTakenTest, FollowsTheFileSystemsRulesForNames) {
    const testing::TemporaryFolder folder;
    write_file(folder.path() / L"a.pdf");
    write_file(folder.path() / L"a\u00F1o.txt");
    fs::create_directories(folder.path() / L"carpeta");
    Win32Platform platform("com.orvante.pruebas");

    struct Case {
        const wchar_t* name;
        bool taken;
    };
    const Case cases[] = {
        {L"a.pdf", true},        {L"A.PDF", true}, // names ignore case
        {L"a\u00F1o.txt", true}, {L"A\u00D1O.TXT", true}, {L"carpeta", true},
        {L"CARPETA", true}, // a folder takes the name too
        {L"b.pdf", false},       {L"a.pdf.pdf", false},   {L"falta\\a.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.name).string());
        EXPECT_EQ(platform.path_is_taken((folder.path() / c.name).native()), c.taken);
    }
}

TEST(PathIsTakenTest, ALinkTakesItsNameEvenWhenItsTargetIsGone) {
    const testing::TemporaryFolder folder;
    write_file(folder.path() / L"target.pdf");
    const fs::path live = folder.path() / L"live.pdf";
    const fs::path dangling = folder.path() / L"dangling.pdf";
    // Developer mode or administrator rights on Windows; wine makes a Unix link.
    constexpr DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (::CreateSymbolicLinkW(live.c_str(), (folder.path() / L"target.pdf").c_str(), flags) == 0 ||
        ::CreateSymbolicLinkW(dangling.c_str(), (folder.path() / L"missing.pdf").c_str(), flags) ==
            0) {
        GTEST_SKIP() << "no symbolic link could be made here: error " << ::GetLastError();
    }
    const DWORD attributes = ::GetFileAttributesW(live.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        GTEST_SKIP() << "the system reported a link but made none (wine 8's CreateSymbolicLinkW "
                        "is a stub)";
    }
    Win32Platform platform("com.orvante.pruebas");
    EXPECT_TRUE(platform.path_is_taken(live.native()));
    EXPECT_TRUE(platform.path_is_taken(dangling.native())); // the user's, broken or not
    EXPECT_EQ(platform.claim_name(dangling.native()), shell::NameClaim::taken);
    EXPECT_FALSE(fs::exists(folder.path() / L"missing.pdf")); // never followed
}

TEST(ClaimNameTest, ANameIsClaimedOnceAndOnlyItsEmptyFileIsReleased) {
    const testing::TemporaryFolder folder;
    const auto at = [&](const wchar_t* name) { return (folder.path() / name).native(); };
    write_file(at(L"lleno.pdf"));
    fs::create_directories(at(L"carpeta"));
    Win32Platform platform("com.orvante.pruebas");

    struct Case {
        std::wstring path;
        shell::NameClaim claim;
    };
    const Case cases[] = {
        {at(L"libre.pdf"), shell::NameClaim::claimed},
        {at(L"LIBRE.PDF"), shell::NameClaim::taken}, // claimed by the line above
        {at(L"lleno.pdf"), shell::NameClaim::taken},
        {at(L"carpeta"), shell::NameClaim::taken},
        {at(L"no-existe\\a.pdf"), shell::NameClaim::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.path).string());
        EXPECT_EQ(platform.claim_name(c.path), c.claim);
    }
    EXPECT_EQ(fs::file_size(at(L"libre.pdf")), 0U);

    for (const wchar_t* name : {L"libre.pdf", L"lleno.pdf", L"carpeta"}) {
        platform.release_name(at(name));
    }
    EXPECT_FALSE(platform.path_is_taken(at(L"libre.pdf")));
    EXPECT_TRUE(fs::is_regular_file(at(L"lleno.pdf")));
    EXPECT_TRUE(fs::is_directory(at(L"carpeta")));
}

TEST(SameFileNameTest, ComparesOrdinallyIgnoringCase) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    const Case cases[] = {
        {L"C:\\Descargas\\Informe.PDF", L"c:\\descargas\\informe.pdf", true},
        {L"C:\\Descargas\\A\u00D1O.txt", L"C:\\Descargas\\a\u00F1o.TXT", true},
        {L"C:\\Descargas\\informe.pdf", L"C:\\Descargas\\informe (2).pdf", false},
        {L"C:\\Descargas\\stra\u00DFe.txt", L"C:\\Descargas\\STRASSE.txt", false},
        {L"C:\\Descargas\\a.pdf", L"C:\\Descargas\\a.pdf ", false},
    };
    Win32Platform platform("com.orvante.pruebas");
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.a).string() + " / " + fs::path(c.b).string());
        EXPECT_EQ(platform.same_file_name(c.a, c.b), c.same);
    }
}

TEST(DangerousFileTypeTest, AsksTheSystemAboutTheExtension) {
    if (::AssocIsDangerous(L".exe") == FALSE) {
        GTEST_SKIP() << "this system's AssocIsDangerous flags nothing (wine's is a stub)";
    }
    struct Case {
        const wchar_t* path;
        bool dangerous;
    };
    const Case cases[] = {
        {L"C:\\d\\setup.exe", true},   {L"C:\\d\\SETUP.EXE", true},
        {L"C:\\d\\setup.exe. ", true}, // Windows drops the trailing dot and space
        {L"C:\\d\\run.bat", true},     {L"C:\\d\\informe.pdf", false},
        {L"C:\\d\\notas.txt", false},  {L"C:\\d\\sin extension", false},
    };
    Win32Platform platform("com.orvante.pruebas");
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.path).string());
        EXPECT_EQ(platform.is_dangerous_file_type(c.path), c.dangerous);
    }
}

TEST(OpenerTest, ReportsAFileTheSystemCannotOpen) {
    const testing::TemporaryFolder folder;
    Win32Platform platform("com.orvante.pruebas");
    const std::string missing = shell::path_text_lossy(folder.path() / L"no-existe.pdf");
    const shell::Status opened = platform.open_file(missing);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.message().find(missing), std::string::npos) << opened.message();
    EXPECT_NE(opened.message().find("(os error "), std::string::npos) << opened.message();
}

// The free-name search of the download handler, with the real metadata queries, in the real
// Downloads folder.
TEST(FreeNameSearchTest, SkipsEveryNameTakenInTheDownloadsFolder) {
    auto owned = std::make_unique<Win32Platform>("com.orvante.pruebas");
    Win32Platform& platform = *owned;
    const shell::AppHandle app(std::make_shared<shell::Application>(
        shell::Application{create_app_context(), std::move(owned), {}}));
    const auto downloads = platform.download_dir();
    ASSERT_TRUE(downloads.has_value());
    // A name of this run only: the folder is shared with other tests.
    const std::wstring stem = L"informe-" + std::to_wstring(::GetCurrentProcessId());
    const fs::path plain = *downloads / (stem + L".pdf");
    const fs::path second = *downloads / (stem + L" (2).PDF");
    const fs::path third = *downloads / (stem + L" (3).pdf");
    write_file(plain);
    write_file(second);          // taken whatever its case
    fs::create_directory(third); // a folder takes the name too

    DownloadReservations reservations;
    shell::DownloadEvent event = shell::DownloadRequested{
        1, "https://orvante.com/informe.pdf", NativePath(L"C:\\elsewhere") / (stem + L".pdf")};
    EXPECT_TRUE(handle_download(app, event, reservations, [](NativePath) {}));
    EXPECT_EQ(std::get<shell::DownloadRequested>(event).destination,
              *downloads / (stem + L" (4).pdf"));

    std::error_code ignored;
    fs::remove(plain, ignored);
    fs::remove(second, ignored);
    fs::remove(third, ignored);
}

} // namespace
} // namespace orvante
