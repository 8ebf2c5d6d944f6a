/*
 * Checks both directions of the text channel between page and shell: posted text is parsed into a
 * call, and answers and events are written back as JSON. Accepted and refused texts are built by
 * one helper, so a refused text usually differs from a good one in a single detail. The written
 * messages are compared as exact text, key order included.
 */
#include "shell/bridge_channel.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {
namespace {

constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// Puts one space after the token even when the rest is empty, so call_text("") is a text that
// stops just before the id.
std::string call_text(std::string_view rest) {
    return "orvante-ipc " + std::string(token) + " " + std::string(rest);
}

TEST(BridgeChannelTest, ReadsTheCallsThePageScriptPosts) {
    struct Case {
        std::string text;
        std::uint64_t id;
        std::string_view path;
        std::string_view body;
    };
    // 9007199254740991 is 2^53 - 1, the largest integer a JavaScript number holds without
    // ambiguity; the next one stands among the refused texts below.
    const std::vector<Case> cases = {
        {call_text("1 /plugin%3Aapp%7Cversion {}"), 1, "/plugin%3Aapp%7Cversion", "{}"},
        // The arguments are the rest, spaces and all.
        {call_text("42 /plugin%3Apath%7Cjoin {\"paths\": [\"a b\", \"c\"]}"), 42,
         "/plugin%3Apath%7Cjoin", R"({"paths": ["a b", "c"]})"},
        {call_text("7 /plugin%3Aapp%7Cname "), 7, "/plugin%3Aapp%7Cname", ""},
        {call_text("7 /plugin%3Aapp%7Cname"), 7, "/plugin%3Aapp%7Cname", ""},
        {call_text("9007199254740991 / {}"), 9007199254740991U, "/", "{}"},
    };
    for (const Case& c : cases) {
        const auto call = parse_channel_call(c.text);
        // ASSERT, not EXPECT: the lines after it dereference the call.
        ASSERT_TRUE(call) << c.text;
        EXPECT_EQ(call->token, token);
        EXPECT_EQ(call->id, c.id) << c.text;
        EXPECT_EQ(call->path, c.path) << c.text;
        EXPECT_EQ(call->body, c.body) << c.text;
    }
}

// Nothing of these can be answered: there is no call to name in an answer.
TEST(BridgeChannelTest, TakesNothingElseForACall) {
    // Each part is strict: the id is plain decimal from 1 with no leading zero, sign or exponent,
    // one space separates the parts, the path starts with a slash, and the token is lower-case and
    // full length.
    const std::vector<std::string> texts = {
        "",
        "hola",
        "orvante-ipc",
        call_text(""),
        call_text("1"),
        call_text("0 /k {}"),
        call_text("01 /k {}"),
        call_text("-1 /k {}"),
        call_text("9007199254740992 /k {}"),
        call_text("1e3 /k {}"),
        call_text("1 k {}"),
        call_text("1  /k {}"),
        "orvante-ipc 0123456789ABCDEF0123456789ABCDEF 1 /k {}",
        "orvante-ipc 0123456789abcdef 1 /k {}",
        "Orvante-ipc " + std::string(token) + " 1 /k {}",
        " " + call_text("1 /k {}"),
    };
    for (const std::string& text : texts) {
        EXPECT_FALSE(parse_channel_call(text)) << '"' << text << '"';
    }
}

TEST(BridgeChannelTest, AnswersAndEventsNameTheDocument) {
    // Only the token and the id come back in the answer; the path does not.
    const ChannelCall call{token, 3, "/k", ""};
    EXPECT_EQ(channel_answer(call, BridgeReply{BridgeOutcome::ok, R"({"width":1280})"}),
              R"({"orvante-ipc":{"token":"0123456789abcdef0123456789abcdef","id":3,)"
              R"("status":200,"body":{"width":1280}}})");
    EXPECT_EQ(channel_answer(call, BridgeReply{BridgeOutcome::refused, R"({"error":"no"})"}),
              R"({"orvante-ipc":{"token":"0123456789abcdef0123456789abcdef","id":3,)"
              R"("status":403,"body":{"error":"no"}}})");
    // An event carries the token but no id or status, since no call asked for it.
    const JsonValue detail = JsonValue::object({{"event", "guardado"}, {"id", 2}, {"payload", 1}});
    EXPECT_EQ(channel_event(token, detail),
              R"({"orvante-ipc":{"token":"0123456789abcdef0123456789abcdef",)"
              R"("event":{"event":"guardado","id":2,"payload":1}}})");
}

} // namespace
} // namespace orvante::shell
