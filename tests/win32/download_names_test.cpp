// Download names that Windows would refuse or change, placed by the download handler with the
// real name rules and metadata queries, then written as the web view would write them.

#include "app/context.hpp"
#include "app/downloads.hpp"
#include "shell/win32/win32_platform.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvante {
namespace {

namespace fs = std::filesystem;
using shell::NativePath;
using shell::win32::Win32Platform;

// The real services for names, with a Downloads folder of the test's own.
class OwnDownloads final : public shell::Platform {
public:
    explicit OwnDownloads(NativePath folder) : m_folder(std::move(folder)) {}

    shell::Status build_window(const shell::AppHandle& /*app*/,
                               shell::WindowDescription /*description*/) override {
        return shell::Status::failure("no windows here");
    }
    shell::Status open_address(std::string_view /*address*/) override {
        return shell::Status::ok();
    }
    shell::Status open_file(std::string_view /*path*/) override { return shell::Status::ok(); }
    std::optional<NativePath> download_dir() override { return m_folder; }
    bool path_is_taken(const std::wstring& path) override { return m_real.path_is_taken(path); }
    shell::NameClaim claim_name(const std::wstring& path) override {
        return m_real.claim_name(path);
    }
    void release_name(const std::wstring& path) override { m_real.release_name(path); }
    bool same_file_name(const std::wstring& a, const std::wstring& b) override {
        return m_real.same_file_name(a, b);
    }
    shell::FileNameRules file_name_rules(const NativePath& folder) override {
        return m_real.file_name_rules(folder);
    }
    void publish_files(const std::vector<shell::NativePath>& /*files*/) override {}

private:
    NativePath m_folder;
    Win32Platform m_real{"com.orvante.pruebas"};
};

// What writing a new file at `path` gives, as the web view writes its result file.
struct Written {
    bool created = false;
    bool on_disk = false; // a file, not a device
};

Written create_new(const NativePath& path, DWORD disposition = CREATE_NEW) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    const bool on_disk = ::GetFileType(file) == FILE_TYPE_DISK;
    static constexpr char content[] = "descarga";
    DWORD written = 0;
    (void)::WriteFile(file, content, sizeof content - 1, &written, nullptr);
    ::CloseHandle(file);
    return {true, on_disk};
}

std::set<std::wstring> listing(const NativePath& folder) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().native());
    }
    return names;
}

class DownloadNamesTest : public ::testing::Test {
protected:
    NativePath place(const NativePath& downloads, const std::wstring& proposed) {
        m_before = listing(downloads);
        const shell::AppHandle app(std::make_shared<shell::Application>(shell::Application{
            create_app_context(), std::make_unique<OwnDownloads>(downloads), {}}));
        // Appended, not joined: a name such as "a:b.pdf" is not a drive.
        const NativePath path(L"C:\\elsewhere\\" + proposed);
        shell::DownloadEvent event = shell::DownloadRequested{1, "https://orvante.com/d", path};
        EXPECT_TRUE(handle_download(app, event, reservations, [](NativePath) {}));
        m_apps.push_back(app); // a platform that ends lets go of the names it holds
        return std::get<shell::DownloadRequested>(event).destination;
    }

    // The last placed destination is a new empty file on disk, listed under exactly its name,
    // that the web view can write over, and nothing that was in the folder before went away.
    void expect_written(const NativePath& downloads, const NativePath& destination) {
        EXPECT_FALSE(m_before.contains(destination.filename().native()));
        std::error_code error;
        EXPECT_EQ(fs::file_size(destination, error), 0U) << error.message();
        const Written written = create_new(destination, TRUNCATE_EXISTING);
        EXPECT_TRUE(written.created && written.on_disk) << "error " << ::GetLastError();
        std::set<std::wstring> expected = m_before;
        expected.insert(destination.filename().native());
        EXPECT_EQ(listing(downloads), expected);
    }

    testing::TemporaryFolder folder;
    DownloadReservations reservations;
    std::set<std::wstring> m_before; // the folder's names before the last placement
    std::vector<shell::AppHandle> m_apps;
};

TEST_F(DownloadNamesTest, NamesWindowsRefusesOrChangesBecomeFilesOfTheirOwn) {
    struct Case {
        std::wstring proposed;
        std::wstring saved;
        // Written as proposed, the name fails, opens a device or is listed as another name.
        // wine takes a colon in a name; Windows writes a stream of the file "a" instead.
        bool fails_as_proposed;
    };
    const Case cases[] = {
        {L"CON.txt", L"_CON.txt", true},
        {L"nul", L"_nul", true},
        {L"COM1 .log", L"_COM1 .log", true},
        {L"Lpt1.tar.gz", L"_Lpt1.tar.gz", true},
        {L"a<b>c\"d|e?f*g.txt", L"a_b_c_d_e_f_g.txt", true},
        {L"tab\tline\x1f.txt", L"tab_line_.txt", true},
        {L"notas. . ", L"notas", true},
        {L"a:b.pdf", L"a_b.pdf", false},
        {L"...", L"ORVANTE", true},
        // Names Windows takes are kept as they are.
        {L"CONSOLA.txt", L"CONSOLA.txt", false},
        {L" informe.pdf", L" informe.pdf", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(shell::path_text_lossy(c.proposed));
        if (c.fails_as_proposed) {
            const NativePath raw(folder.path().native() + L"\\" + c.proposed);
            const auto before = listing(folder.path());
            const Written written = create_new(raw);
            auto after = listing(folder.path());
            EXPECT_FALSE(written.created && written.on_disk && after.contains(c.proposed))
                << "the name works as it is";
            for (const auto& name : after) {
                if (!before.contains(name)) {
                    fs::remove(folder.path() / name); // what Windows made of it
                }
            }
        }
        const NativePath destination = place(folder.path(), c.proposed);
        EXPECT_EQ(destination, folder.path() / c.saved);
        expect_written(folder.path(), destination);
    }
    // Taken names are numbered after the change: the file already there stays.
    EXPECT_EQ(place(folder.path(), L"con.TXT"), folder.path() / L"_con (2).TXT");
    EXPECT_EQ(place(folder.path(), L"notas."), folder.path() / L"notas (2)");
}

TEST_F(DownloadNamesTest, LongNamesFitTheVolumeAndTheWholePathLimit) {
    const std::wstring long_pdf = std::wstring(300, L'a') + L".pdf";
    EXPECT_FALSE(create_new(folder.path() / long_pdf).created) << "a 300-unit name works";

    const NativePath first = place(folder.path(), long_pdf);
    const std::size_t longest =
        std::min<std::size_t>(255, MAX_PATH - 1 - (folder.path().native().size() + 1));
    EXPECT_EQ(first, folder.path() / (std::wstring(longest - 4, L'a') + L".pdf"));
    expect_written(folder.path(), first);
    const NativePath second = place(folder.path(), long_pdf);
    EXPECT_EQ(second, folder.path() / (std::wstring(longest - 8, L'a') + L" (2).pdf"));
    expect_written(folder.path(), second);

    // Deep down, the whole path keeps within MAX_PATH - 1 units, emoji never split.
    NativePath deep = folder.path();
    while (deep.native().size() < 200) {
        deep /= L"carpeta-honda";
    }
    fs::create_directories(deep);
    std::wstring emoji;
    for (int i = 0; i < 100; ++i) {
        emoji += L"\U0001F600";
    }
    const NativePath cut = place(deep, L"Para la IA " + emoji + L".txt");
    EXPECT_LE(cut.native().size(), static_cast<std::size_t>(MAX_PATH - 1));
    EXPECT_GE(cut.native().size(), static_cast<std::size_t>(MAX_PATH - 2)); // one pair less
    EXPECT_TRUE(shell::is_valid_utf16(std::u16string(cut.native().begin(), cut.native().end())));
    EXPECT_EQ(cut.extension(), L".txt");
    EXPECT_TRUE(goes_to_clipboard(cut));
    expect_written(deep, cut);
}

} // namespace
} // namespace orvante
