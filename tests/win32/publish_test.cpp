// PowerShell publication against the real process starter: a recording powershell.exe stands in
// where the lookup must find it, and in places it must never look.

#include "shell/powershell.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_process.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_records.hpp"
#include "win32_support.hpp"

namespace orvante {
namespace {

namespace fs = std::filesystem;
using shell::NativePath;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Record = testing::FakeRecord;

std::vector<Record> read_records(const fs::path& file) {
    return testing::read_fake_records(file);
}

// Serial (RUN_SERIAL): the tests share the prefix's system folder and the process environment.
class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::running_under_wine()) {
            GTEST_SKIP() << "puts a fake powershell.exe into the system folder: wine only";
        }
        fs::create_directories(system_copy.parent_path());
        install_fake(system_copy);
        ASSERT_NE(::SetEnvironmentVariableW(L"ORVANTE_FAKE_RECORD", record.c_str()), FALSE);
        ::GetEnvironmentVariableW(L"PATH", saved_path, MAX_PATH * 4);
        ::GetCurrentDirectoryW(MAX_PATH, saved_directory);
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"PATH", saved_path);
        ::SetCurrentDirectoryW(saved_directory);
        for (const fs::path& planted : planted_copies) {
            std::error_code ignored;
            fs::remove(planted, ignored);
        }
    }

    static void install_fake(const fs::path& where) {
        ASSERT_NE(::CopyFileW((testing::own_folder() / L"fake_powershell.exe").c_str(),
                              where.c_str(), FALSE),
                  FALSE)
            << where.string();
    }
    void plant(const fs::path& folder) {
        fs::create_directories(folder);
        install_fake(folder / L"powershell.exe");
        planted_copies.push_back(folder / L"powershell.exe");
    }
    std::vector<Record> publish(const std::vector<NativePath>& files) {
        shell::win32::Win32Platform platform("com.orvante.pruebas");
        platform.publish_files(files);
        return read_records(record);
    }

    testing::TemporaryFolder scratch;
    const fs::path record = scratch.path() / L"record.bin";
    const fs::path system_copy =
        testing::system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    std::vector<fs::path> planted_copies;
    wchar_t saved_path[MAX_PATH * 4] = {};
    wchar_t saved_directory[MAX_PATH] = {};
};

TEST_F(PublishTest, TheSystemPowerShellReceivesExactlyTheFourArguments) {
    const auto path = [](std::string_view utf8) { return shell::path_from_utf8(utf8); };
    const std::vector<std::vector<NativePath>> cases = {
        {path("C:\\Users\\Ana Mar\xC3\xAD"
              "a\\Downloads\\Para la IA - informe final.pdf")},
        {path("C:\\Users\\ana\\Downloads\\Para la IA O'Brien's notes.txt")},
        {path("C:\\Users\\ana\\Downloads\\Para la IA l\xE2\x80\x99"
              "acte \xE2\x80\x98x\xE2\x80\x99.pdf")},
        {path("C:\\Users\\ana\\Downloads\\Para la IA $env:TEMP $(calc) `n `$x.txt")},
        {path("C:\\Users\\\xE6\x97\xA5\xE6\x9C\xAC\\Downloads\\Para la IA \xC3\xB1 "
              "\xF0\x9F\x8E\x89.txt")},
        {path("C:\\dir\\trailing backslash\\Para la IA\\"), path("C:\\two files\\Para la IA b.txt"),
         path("\\\\server\\share name\\Para la IA c.txt")},
    };
    for (const auto& files : cases) {
        SCOPED_TRACE(shell::path_text_lossy(files.front()));
        std::error_code ignored;
        fs::remove(record, ignored);
        const std::vector<Record> records = publish(files);
        if (records.size() != 1U) {
            ADD_FAILURE() << records.size() << " PowerShell runs recorded, not 1";
            continue;
        }
        EXPECT_EQ(records[0].program, shell::path_text_lossy(system_copy));
        EXPECT_EQ(records[0].arguments, shell::set_clipboard_arguments(files));
        EXPECT_THAT(records[0].arguments,
                    ElementsAre("-NoProfile", "-NonInteractive", "-Command", ::testing::_));
    }
}

TEST_F(PublishTest, NeverStartsAPowerShellFromTheProgramsFolderOrTheCurrentDirectory) {
    plant(testing::own_folder());
    plant(scratch.path() / L"current");
    ASSERT_NE(::SetCurrentDirectoryW((scratch.path() / L"current").c_str()), FALSE);

    const std::vector<Record> records = publish({shell::path_from_utf8("C:\\x\\Para la IA.txt")});
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].program, shell::path_text_lossy(system_copy));
}

TEST_F(PublishTest, WithoutTheSystemCopyTakesTheFirstAbsolutePathFolderThatHasOne) {
    ASSERT_NE(::DeleteFileW(system_copy.c_str()), FALSE);
    const fs::path empty = scratch.path() / L"empty";
    const fs::path first = scratch.path() / L"first";
    const fs::path second = scratch.path() / L"second";
    fs::create_directories(empty);
    plant(scratch.path() / L"relative");
    plant(first);
    plant(second);
    ASSERT_NE(::SetCurrentDirectoryW(scratch.path().c_str()), FALSE);
    const std::wstring path_variable =
        L"relative;" + empty.native() + L";\"" + first.native() + L"\";" + second.native();
    ASSERT_NE(::SetEnvironmentVariableW(L"PATH", path_variable.c_str()), FALSE);

    EXPECT_EQ(shell::win32::find_system_program("powershell"), first / L"powershell.exe");
    const std::vector<Record> records = publish({shell::path_from_utf8("C:\\x\\Para la IA.txt")});
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].program, shell::path_text_lossy(first / L"powershell.exe"));

    install_fake(system_copy);
}

TEST_F(PublishTest, StartsNothingWhenNoPowerShellExists) {
    ASSERT_NE(::DeleteFileW(system_copy.c_str()), FALSE);
    plant(scratch.path() / L"relative");
    ASSERT_NE(::SetCurrentDirectoryW(scratch.path().c_str()), FALSE);
    ASSERT_NE(::SetEnvironmentVariableW(L"PATH", L"relative;."), FALSE);

    EXPECT_EQ(shell::win32::find_system_program("powershell"), std::nullopt);
    EXPECT_THAT(publish({shell::path_from_utf8("C:\\x\\Para la IA.txt")}), IsEmpty());

    install_fake(system_copy);
}

} // namespace
} // namespace orvante
