// The thread timer behind the downloads' resume and silence bounds, on the real message loop.

#include "shell/win32/thread_timer.hpp"

#include <windows.h>

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace orvante {
namespace {

using shell::win32::ThreadTimer;

// Runs this thread's message loop for `milliseconds`, or until `done` holds.
void pump_for(
    ULONGLONG milliseconds, const std::function<bool()>& done = [] { return false; }) {
    const ULONGLONG until = ::GetTickCount64() + milliseconds;
    MSG message{};
    while (::GetTickCount64() < until && !done()) {
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            ::DispatchMessageW(&message);
        }
        ::Sleep(5);
    }
}

TEST(ThreadTimerTest, RunsOnceFromTheMessageLoopAfterItsDelay) {
    ThreadTimer timer;
    std::vector<ULONGLONG> runs;
    const ULONGLONG started = ::GetTickCount64();
    ASSERT_TRUE(timer.start(100, [&] { runs.push_back(::GetTickCount64() - started); }));
    EXPECT_TRUE(timer.pending());
    EXPECT_TRUE(runs.empty()) << "ran inside start";
    pump_for(600);
    ASSERT_EQ(runs.size(), 1U);
    EXPECT_GE(runs[0], 90U);
    EXPECT_FALSE(timer.pending());
}

TEST(ThreadTimerTest, NeverRunsOnceCancelledReplacedOrDestroyed) {
    int cancelled = 0;
    int replaced = 0;
    int replacement = 0;
    int destroyed = 0;
    ThreadTimer timer;
    ASSERT_TRUE(timer.start(50, [&] { ++cancelled; }));
    timer.cancel();
    ASSERT_TRUE(timer.start(50, [&] { ++replaced; }));
    ASSERT_TRUE(timer.start(80, [&] { ++replacement; }));
    {
        auto gone = std::make_unique<ThreadTimer>();
        ASSERT_TRUE(gone->start(50, [&] { ++destroyed; }));
    }
    pump_for(400);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(replacement, 1);
    EXPECT_EQ(destroyed, 0);
}

TEST(ThreadTimerTest, ItsOwnCallbackMayStartItAgainOrDestroyIt) {
    ThreadTimer again;
    int runs = 0;
    std::function<void()> tick = [&] {
        if (++runs < 3) {
            ASSERT_TRUE(again.start(20, tick));
        }
    };
    ASSERT_TRUE(again.start(20, tick));
    auto owner = std::make_unique<ThreadTimer>();
    bool ended = false;
    ASSERT_TRUE(owner->start(20, [&] {
        owner.reset(); // as a download's end lets go of the watch that owns its timer
        ended = true;
    }));
    pump_for(1000, [&] { return runs == 3 && ended; });
    EXPECT_EQ(runs, 3);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(again.pending());
}

} // namespace
} // namespace orvante
