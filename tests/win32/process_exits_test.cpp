#include "shell/win32/process_exits.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace orvante {
namespace {

using shell::win32::ProcessExits;
using shell::win32::RendererHang;

TEST(ProcessExitsTest, TheThirdEndWithinAMinuteIsOneTooMany) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> ends_ms;
        std::vector<bool> too_many;
    };
    const Case cases[] = {
        {"three in a row", {1'000, 2'000, 3'000}, {false, false, true}},
        {"the first a minute before the third", {0, 30'000, 60'000}, {false, false, false}},
        {"the first just within the minute", {0, 30'000, 59'999}, {false, false, true}},
        {"a quiet minute between",
         {0, 1'000, 70'000, 71'000, 72'000},
         {false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessExits exits;
        std::vector<bool> seen;
        for (const std::uint64_t at : c.ends_ms) {
            seen.push_back(exits.too_many(at));
        }
        EXPECT_EQ(seen, c.too_many);
    }
}

// The runtime reports a hung renderer every few seconds until it answers again; reports further
// apart are hangs of their own.
TEST(RendererHangTest, TheThirdReportOfOneHangReloadsThePage) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> reports_ms;
        std::vector<bool> reload;
    };
    const Case cases[] = {
        {"a brief hang", {0}, {false}},
        {"a hang of two reports", {0, 3'000}, {false, false}},
        {"a hang that goes on", {0, 3'000, 6'000}, {false, false, true}},
        {"brief hangs far apart", {0, 20'000, 40'000}, {false, false, false}},
        {"a hang after a brief one", {0, 20'000, 23'000, 26'000}, {false, false, false, true}},
        {"a page that hangs again after its reload",
         {0, 3'000, 6'000, 9'000, 12'000, 15'000},
         {false, false, true, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RendererHang hang;
        std::vector<bool> seen;
        for (const std::uint64_t at : c.reports_ms) {
            seen.push_back(hang.reload_after_report(at));
        }
        EXPECT_EQ(seen, c.reload);
    }
}

} // namespace
} // namespace orvante
