#include "shell/json.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <string_view>

namespace orvante::shell {
namespace {

// `depth` levels of `open` ... `close` around `inner`.
std::string nested(std::size_t depth, std::string_view open, std::string_view inner,
                   std::string_view close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

TEST(JsonTest, ReadsAndWritesBackCanonically) {
    struct Case {
        std::string input;
        std::string written;
    };
    const Case cases[] = {
        {"null", "null"},
        {"true", "true"},
        {" \t\r\nfalse\n", "false"},
        {"0", "0"},
        {"-0", "0"},
        {"-12", "-12"},
        {"1.5", "1.5"},
        {"0.1", "0.1"},
        {"1e3", "1000"},
        {"1E-2", "0.01"},
        {"2.5e+1", "25"},
        {"1e21", "1e+21"},
        {"123.456", "123.456"},
        {"-2.5E-7", "-2.5e-07"},
        {"5e-324", "5e-324"},                                  // the smallest double
        {"1.7976931348623157e308", "1.7976931348623157e+308"}, // the largest
        {"0.30000000000000004", "0.30000000000000004"},
        {"9007199254740993", "9007199254740992"},         // the nearest double
        {"12345678901234567890", "12345678901234567168"}, // exact, and shorter than 1.23...e+19
        {"1e-400", "0"}, // below the smallest double, as JavaScript reads it
        {"-1e-400", "0"},
        {R"("")", R"("")"},
        {R"("a\"b\\c\/d")", R"("a\"b\\c/d")"},
        {R"("\b\f\n\r\t")", R"("\b\f\n\r\t")"},
        {R"("\u0001\u001F")", R"("\u0001\u001f")"},
        {R"("\u00e9\u00E9")", "\"\xC3\xA9\xC3\xA9\""},
        {"\"a\xC3\xB1o \xF0\x9F\x98\x80\"", "\"a\xC3\xB1o \xF0\x9F\x98\x80\""},
        {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
        // Unpaired surrogates become U+FFFD; the escape after a lone high one stands alone.
        {R"("\ud800")", "\"\xEF\xBF\xBD\""},
        {R"("\udc00x")", "\"\xEF\xBF\xBDx\""},
        {R"("\ud800\u0041")", "\"\xEF\xBF\xBD"
                              "A\""},
        {R"("\ud800\ud800\udc00")", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},
        {" [ 1 , [ ] , { } ] ", "[1,[],{}]"},
        {R"({"a":1,"b":[true,null],"c":{"d":"e"}})", R"({"a":1,"b":[true,null],"c":{"d":"e"}})"},
        // A repeated key keeps its first place and its last value, as JSON.parse does.
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {nested(json_max_depth, "[", "", "]"), nested(json_max_depth, "[", "", "]")},
        {nested(json_max_depth, "{\"k\": ", "1", "}"), nested(json_max_depth, "{\"k\":", "1", "}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 80));
        // A lambda per row: a failed ASSERT ends this row only.
        [&c] {
            const auto value = parse_json(c.input);
            ASSERT_TRUE(value) << value.error();
            EXPECT_EQ(to_json(value.value()), c.written);
            // What is written reads back as the same value.
            const auto again = parse_json(c.written);
            ASSERT_TRUE(again) << again.error();
            EXPECT_EQ(again.value(), value.value());
        }();
    }
}

// A message of many members is read in about linear time: one that scanned the members read so
// far for each new one took seconds at this size, with the window frozen meanwhile.
TEST(JsonTest, ReadsObjectsOfManyMembersInLinearTime) {
    // Member k7 comes twice: the repeated-key check must look at every member.
    const auto object_of = [](int members) {
        std::string text = "{";
        for (int i = 0; i < members; ++i) {
            text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
        }
        return text + R"(,"k7":"otra"})";
    };
    // The best of five runs: a busy machine slows runs, it never speeds them up.
    const auto parse_time = [](const std::string& text) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int run = 0; run < 5; ++run) {
            const auto started = std::chrono::steady_clock::now();
            const auto value = parse_json(text);
            best = std::min(best, std::chrono::steady_clock::now() - started);
            EXPECT_TRUE(value) << value.error();
        }
        return best;
    };
    constexpr int members = 150'000;
    const std::string large = object_of(members);
    const auto value = parse_json(large);
    ASSERT_TRUE(value) << value.error();
    ASSERT_EQ(value.value().if_object()->size(), std::size_t{members});
    EXPECT_EQ(*value.value().if_object()->at(7).second.if_string(), "otra");
    EXPECT_EQ(*value.value().find("k149999")->if_number(), 149999);

    // Sixteen times the members: 256 times as long when quadratic; when linear, 16 times plus
    // what the larger text costs in cache misses and allocation (about 40 times measured). The
    // bound sits between, a factor of three from the linear figure, which a loaded machine
    // stretches most.
    const auto small_time = parse_time(object_of(members / 16));
    const auto large_time = parse_time(large);
    EXPECT_LT(large_time, small_time * 128)
        << std::chrono::duration<double, std::milli>(small_time).count() << " ms for "
        << members / 16 << " members, "
        << std::chrono::duration<double, std::milli>(large_time).count() << " ms for " << members;
}

TEST(JsonTest, RefusesWhatIsNotJson) {
    struct Case {
        std::string input;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "invalid JSON at byte 0: unexpected end of the text"},
        {"   ", "invalid JSON at byte 3: unexpected end of the text"},
        {"nul", "invalid literal"},
        {"True", "unexpected character"},
        {"NaN", "unexpected character"},
        {"Infinity", "unexpected character"},
        {"'a'", "unexpected character"},
        {"+1", "unexpected character"},
        {".5", "unexpected character"},
        {"-", "invalid number"},
        {"1.", "invalid number"},
        {"1.e3", "invalid number"},
        {"1e", "invalid number"},
        {"1e+", "invalid number"},
        {"01", "invalid JSON at byte 1: unexpected content after the value"},
        {"1e400", "number out of range"},
        {"-1e400", "number out of range"},
        {"[1,]", "invalid JSON at byte 3: unexpected character"},
        {"[1 2]", "expected ',' or ']'"},
        {"[1", "expected ',' or ']'"},
        {"{\"a\" 1}", "expected ':'"},
        {"{a:1}", "expected a member name"},
        {"{\"a\":1,}", "expected a member name"},
        {"{\"a\":1", "expected ',' or '}'"},
        {"[] []", "unexpected content after the value"},
        {"\"abc", "unterminated string"},
        {"\"a\nb\"", "control character in a string"},
        {"\"a\tb\"", "control character in a string"},
        {R"("\x")", "invalid escape"},
        {"\"\\", "invalid escape"},
        {R"("\u12")", "invalid \\u escape"},
        {R"("\u12G4")", "invalid \\u escape"},
        {R"("\u-123")", "invalid \\u escape"},
        {R"("\u+123")", "invalid \\u escape"},
        {R"("\ud800\u12")", "invalid \\u escape"},
        {"\xEF\xBB\xBF{}", "unexpected character"}, // no byte order mark
        {"\"\xFF\"", "not valid UTF-8"},
        {"\"\xC3\"", "not valid UTF-8"},
        {"\"\xED\xA0\x80\"", "not valid UTF-8"}, // an encoded surrogate
        {nested(json_max_depth + 1, "[", "", "]"), "nested deeper than 64 levels"},
        {nested(json_max_depth + 1, "{\"k\":", "1", "}"), "nested deeper than 64 levels"},
        // Far deeper than any stack would take, were depth not limited.
        {std::string(1'000'000, '['), "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 80));
        const auto value = parse_json(c.input);
        if (value) {
            ADD_FAILURE() << "read as " << to_json(value.value());
            continue;
        }
        EXPECT_NE(value.error().find(c.error), std::string::npos) << value.error();
    }
}

TEST(JsonTest, WritesWhatCodeBuilds) {
    struct Case {
        std::string_view what;
        JsonValue value;
        std::string written;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"nothing", JsonValue(), "null"},
        {"a literal", JsonValue("text"), R"("text")"}, // a string, not a boolean
        {"a string view", JsonValue(std::string_view("view")), R"("view")"},
        {"an int", JsonValue(42), "42"},
        {"an unsigned", JsonValue(std::uint64_t{7}), "7"},
        {"a double", JsonValue(-2.5), "-2.5"},
        {"infinity", JsonValue(infinity), "null"},
        {"NaN", JsonValue(std::nan("")), "null"},
        {"control characters", JsonValue("a\x1F\x7F"),
         R"("a\u001f)"
         "\x7F\""},
        {"bad UTF-8",
         JsonValue("a\xFF"
                   "b"),
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"an object", JsonValue::object({{"k\"ey", JsonArray{1, "x", nullptr}}, {"b", false}}),
         R"({"k\"ey":[1,"x",null],"b":false})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json(c.value), c.written) << "row: " << c.what;
    }
}

TEST(JsonTest, FindsAndSetsMembers) {
    JsonValue object = JsonValue::object({{"a", 1}});
    object.set("b", "dos");
    object.set("a", true);
    EXPECT_EQ(to_json(object), R"({"a":true,"b":"dos"})");
    ASSERT_NE(object.find("b"), nullptr);
    EXPECT_EQ(*object.find("b")->if_string(), "dos");
    EXPECT_EQ(object.find("c"), nullptr);
    EXPECT_EQ(object.find("b")->if_number(), nullptr);

    EXPECT_EQ(JsonValue(JsonArray{1}).find("a"), nullptr);
    JsonValue number(3);
    number.set("x", 1); // becomes an object
    EXPECT_EQ(to_json(number), R"({"x":1})");
}

} // namespace
} // namespace orvante::shell
