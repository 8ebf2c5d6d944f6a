// The recording stand-in that the scenarios read what the program opened and published from:
// programs the program starts at the same moment must each leave their record.

#include "support/fake_platform.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_records.hpp"
#include "win32_support.hpp"

namespace orvante {
namespace {

namespace fs = std::filesystem;

TEST(FakeRecorderTest, RecordersStartedTogetherEachLeaveTheirRecord) {
    testing::TemporaryFolder scratch;
    const fs::path record = scratch.path() / L"record.bin";
    ASSERT_NE(::SetEnvironmentVariableW(L"ORVANTE_FAKE_RECORD", record.c_str()), FALSE);
    const fs::path recorder = testing::own_folder() / L"fake_powershell.exe";

    constexpr int starts = 48;
    // Made suspended, then let go together, so that their writes meet.
    std::vector<PROCESS_INFORMATION> running;
    for (int i = 0; i < starts; ++i) {
        std::wstring command = L"\"" + recorder.wstring() + L"\" archivo" + std::to_wstring(i);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(recorder.c_str(), command.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &started) == FALSE) {
            // Those made are still let go and waited for: one left suspended would never end,
            // and would hold the test's output open.
            ADD_FAILURE() << "start " << i << " failed: " << ::GetLastError();
            break;
        }
        running.push_back(started);
    }
    for (const PROCESS_INFORMATION& process : running) {
        ::ResumeThread(process.hThread);
    }
    for (const PROCESS_INFORMATION& process : running) {
        EXPECT_EQ(::WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }

    std::vector<std::string> seen;
    for (const testing::FakeRecord& one : testing::read_fake_records(record)) {
        ASSERT_EQ(one.arguments.size(), 1U);
        seen.push_back(one.arguments[0]);
    }
    std::vector<std::string> expected;
    for (int i = 0; i < starts; ++i) {
        expected.push_back("archivo" + std::to_string(i));
    }
    EXPECT_EQ(seen.size(), expected.size()) << "records lost";
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
}

} // namespace
} // namespace orvante
