// The clipboard publisher, with its real threads and timing and the real process starter, when
// PowerShell is missing or never ends: the files are not lost and a later staging still reaches
// the clipboard.

#include "app/clipboard.hpp"
#include "app/context.hpp"
#include "shell/powershell.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_process.hpp"
#include "support/fake_platform.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_records.hpp"
#include "win32_support.hpp"

namespace orvante {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// When each publication of the real publisher began and returned.
struct Publications {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Clock::time_point> started;
    std::vector<Clock::time_point> ended;

    bool wait_for_ended(std::size_t count, Clock::duration timeout) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, timeout, [&] { return ended.size() >= count; });
    }
};

// The application's own publisher on the Win32 platform; each publication is timed on its way
// through. Workers are detached and may outlive a test, so what they touch is never freed.
struct Publisher {
    Publisher()
        : app(std::make_shared<shell::Application>(shell::Application{
              create_app_context(),
              std::make_unique<shell::win32::Win32Platform>("com.orvante.pruebas"),
              {}})),
          pending(*new PendingClipboardFiles), seen(std::make_shared<Publications>()),
          services(system_clipboard_services(app)) {
        services.publish = [real = services.publish,
                            seen = seen](const std::vector<shell::NativePath>& files) {
            {
                const std::lock_guard guard(seen->lock);
                seen->started.push_back(Clock::now());
            }
            real(files);
            {
                const std::lock_guard guard(seen->lock);
                seen->ended.push_back(Clock::now());
            }
            seen->changed.notify_all();
        };
    }
    void stage(std::string_view path) {
        stage_for_clipboard(pending, services, shell::path_from_utf8(path));
    }

    shell::AppHandle app;
    PendingClipboardFiles& pending;
    std::shared_ptr<Publications> seen;
    ClipboardServices services;
};

std::vector<std::string> arguments_naming(const std::vector<std::string_view>& paths) {
    std::vector<shell::NativePath> files;
    for (const std::string_view path : paths) {
        files.push_back(shell::path_from_utf8(path));
    }
    return shell::set_clipboard_arguments(files);
}

// Serial (RUN_SERIAL): the tests change the prefix's system folder and the process environment.
class PublishFaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::running_under_wine()) {
            GTEST_SKIP() << "removes powershell.exe from the system folder: wine only";
        }
        ::GetEnvironmentVariableW(L"PATH", saved_path, MAX_PATH * 4);
        if (fs::exists(system_copy)) {
            ASSERT_TRUE(fs::copy_file(system_copy, saved_system_copy));
            ASSERT_NE(::DeleteFileW(system_copy.c_str()), FALSE);
        }
        ASSERT_NE(::SetEnvironmentVariableW(L"ORVANTE_FAKE_RECORD", record.c_str()), FALSE);
        ASSERT_NE(::SetEnvironmentVariableW(L"ORVANTE_FAKE_HUNG", hung_marker.c_str()), FALSE);
    }
    void TearDown() override {
        end_hung_fake();
        ::SetEnvironmentVariableW(L"PATH", saved_path);
        if (fs::exists(saved_system_copy)) {
            ::CopyFileW(saved_system_copy.c_str(), system_copy.c_str(), FALSE);
        }
    }

    // A folder holding `fake` as powershell.exe.
    fs::path folder_with(const wchar_t* fake, const wchar_t* name) {
        const fs::path folder = scratch.path() / name;
        fs::create_directories(folder);
        EXPECT_NE(::CopyFileW((testing::own_folder() / fake).c_str(),
                              (folder / L"powershell.exe").c_str(), FALSE),
                  FALSE);
        return folder;
    }
    static void search_only(const std::wstring& folders) {
        ASSERT_NE(::SetEnvironmentVariableW(L"PATH", folders.c_str()), FALSE);
    }

    DWORD hung_fake_id() const {
        const std::string text = testing::read_bytes(hung_marker);
        return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
    }
    void end_hung_fake() const {
        if (const DWORD id = hung_fake_id(); id != 0) {
            if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id)) {
                ::TerminateProcess(process, 1);
                ::WaitForSingleObject(process, 5000);
                ::CloseHandle(process);
            }
        }
    }
    bool hung_fake_still_runs() const {
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, hung_fake_id());
        if (process == nullptr) {
            return false;
        }
        const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        ::CloseHandle(process);
        return running;
    }

    testing::TemporaryFolder scratch;
    const fs::path record = scratch.path() / L"record.bin";
    const fs::path hung_marker = scratch.path() / L"hung.txt";
    const fs::path saved_system_copy = scratch.path() / L"system powershell.exe";
    const fs::path system_copy =
        testing::system_folder() / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
    wchar_t saved_path[MAX_PATH * 4] = {};
};

constexpr std::string_view first = "C:\\Users\\ana\\Downloads\\Para la IA - uno.txt";
constexpr std::string_view second = "C:\\Users\\ana\\Downloads\\Para la IA - dos.txt";

TEST_F(PublishFaultsTest, WithoutPowerShellTheFileGoesOutWithTheNextStaging) {
    const fs::path nothing = scratch.path() / L"nothing";
    fs::create_directories(nothing);
    search_only(nothing.native());
    Publisher publisher;

    publisher.stage(first);
    ASSERT_TRUE(publisher.seen->wait_for_ended(1, 10s)) << "the first publication never ended";
    EXPECT_FALSE(fs::exists(record)) << "something was started without a PowerShell";

    const fs::path installed = folder_with(L"fake_powershell.exe", L"installed");
    search_only(installed.native());
    publisher.stage(second);
    ASSERT_TRUE(publisher.seen->wait_for_ended(2, 10s)) << "the second publication never ended";

    const auto records = testing::read_fake_records(record);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].program, shell::path_text_lossy(installed / L"powershell.exe"));
    EXPECT_EQ(records[0].arguments, arguments_naming({first, second}));
}

TEST_F(PublishFaultsTest, AHungPowerShellIsEndedAndTheNextPublicationGoesOut) {
    const fs::path hanging = folder_with(L"hanging_powershell.exe", L"hanging");
    const fs::path recording = folder_with(L"fake_powershell.exe", L"recording");
    search_only(hanging.native());
    Publisher publisher;

    publisher.stage(first);
    const auto hung_started = Clock::now();
    while (hung_fake_id() == 0 && Clock::now() - hung_started < 10s) {
        ::Sleep(50);
    }
    ASSERT_NE(hung_fake_id(), 0U) << "the hanging PowerShell never started";

    // The next publication finds the recording fake; a staging never waits for the hung one.
    search_only(recording.native());
    const auto staging = Clock::now();
    publisher.stage(second);
    EXPECT_LT(Clock::now() - staging, 1s);

    const auto limit = shell::win32::publication_time_limit;
    ASSERT_TRUE(publisher.seen->wait_for_ended(2, limit + 20s))
        << "the publication after a hung PowerShell never went out";
    {
        const std::lock_guard guard(publisher.seen->lock);
        const auto hung_for = publisher.seen->ended[0] - publisher.seen->started[0];
        EXPECT_GE(hung_for, limit - 1s);
        EXPECT_LE(hung_for, limit + 10s);
    }
    EXPECT_FALSE(hung_fake_still_runs()) << "the hung PowerShell was left running";

    const auto records = testing::read_fake_records(record);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].program, shell::path_text_lossy(recording / L"powershell.exe"));
    EXPECT_EQ(records[0].arguments, arguments_naming({first, second}));
}

} // namespace
} // namespace orvante
