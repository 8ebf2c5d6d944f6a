#include "shell/win32/process_exits.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace orvante {
namespace {

using shell::win32::ProcessExits;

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

} // namespace
} // namespace orvante
