#include "shell/semver.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string_view>

namespace orvante::shell {
namespace {

using namespace std::string_view_literals;

struct ValidCase {
    std::string_view text;
    std::uint64_t major;
    std::uint64_t minor;
    std::uint64_t patch;
    std::string_view pre_release;
    std::string_view build;
};

constexpr std::uint64_t max = UINT64_MAX;

constexpr ValidCase valid_cases[] = {
    {"1.0.3", 1, 0, 3, "", ""},
    {"0.0.0", 0, 0, 0, "", ""},
    {"10.20.30", 10, 20, 30, "", ""},
    {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
    {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
    {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
    {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
    {"1.0.0-0A.0-1", 1, 0, 0, "0A.0-1", ""},
    {"1.0.0--", 1, 0, 0, "-", ""},
    {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
    {"1.0.0+001", 1, 0, 0, "", "001"},
    {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
    {"1.0.0-alpha+001", 1, 0, 0, "alpha", "001"},
    {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
    {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, "", "21AF26D3----117B344092BD"},
    {"1.2.3----RC-SNAPSHOT.12.9.1--.12+788", 1, 2, 3, "---RC-SNAPSHOT.12.9.1--.12", "788"},
    {"18446744073709551615.18446744073709551615.18446744073709551615", max, max, max, "", ""},
    {"1.0.0-18446744073709551616", 1, 0, 0, "18446744073709551616", ""},
};

TEST(SemVerTest, ParsesValidVersionsAndRoundTrips) {
    for (const ValidCase& c : valid_cases) {
        SCOPED_TRACE(c.text);
        const auto version = SemVer::parse(c.text);
        if (!version) {
            ADD_FAILURE() << "the version does not parse";
            continue;
        }
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre_release);
        EXPECT_EQ(version->build, c.build);
        EXPECT_EQ(version->to_string(), c.text);
    }
}

TEST(SemVerTest, RejectsInvalidVersions) {
    constexpr std::string_view invalid_cases[] = {
        "",
        "1",
        "1.2",
        "1.2.",
        "1..2",
        ".1.2.3",
        "1.2.3.",
        "1.2.3.4",
        "a.b.c",
        "-1.0.0",
        "1.-1.0",
        "+1.0.0",
        "01.0.0",
        "1.01.0",
        "1.0.01",
        "00.0.0",
        "v1.0.0",
        "V1.0.0",
        " 1.0.0",
        "1.0.0 ",
        "1.0.0\n",
        "1 .0.0",
        "1.0.0 -alpha",
        "1.0.0\0"sv,
        "1.0.3-",
        "1.0.3+",
        "1.0.3-+build",
        "1.0.3-alpha+",
        "1.0.0-01",
        "1.0.0-alpha.01",
        "1.0.0-00",
        "1.0.0-alpha..1",
        "1.0.0-.alpha",
        "1.0.0-alpha.",
        "1.0.0+build..1",
        "1.0.0+.build",
        "1.0.0+build.",
        "1.0.0+b+c",
        "1.0.0-al_pha",
        "1.0.0-alpha+b!",
        "1.0.0-\xC3\xA9",
        "1.0.0x",
        "1.0.0_alpha",
        "18446744073709551616.0.0",
        "0.18446744073709551616.0",
        "0.0.18446744073709551616",
        "0.0.99999999999999999999999",
    };
    for (const std::string_view text : invalid_cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_FALSE(SemVer::parse(text).has_value());
    }
}

} // namespace
} // namespace orvante::shell
