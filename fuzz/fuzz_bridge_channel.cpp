#include "shell/bridge_channel.hpp"
#include "shell/json.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "check.hpp"

using namespace orvante::shell;

namespace {

constexpr std::uint64_t largest_id = (std::uint64_t{1} << 53U) - 1;

bool views_into(std::string_view part, std::string_view text) {
    const std::less_equal<const char*> not_after;
    return part.empty() || (not_after(text.data(), part.data()) &&
                            not_after(part.data() + part.size(), text.data() + text.size()));
}

bool is_token(std::string_view token) {
    if (token.size() != 32) {
        return false;
    }
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// What the bridge would answer: JSON arguments echoed, anything else refused as unreadable, and
// each outcome in turn, so every status is written.
BridgeReply reply_to(const ChannelCall& call) {
    constexpr std::array outcomes = {BridgeOutcome::ok, BridgeOutcome::malformed,
                                     BridgeOutcome::refused, BridgeOutcome::failed,
                                     BridgeOutcome::unavailable};
    const BridgeOutcome outcome = outcomes[call.id % outcomes.size()];
    const auto arguments = parse_json(call.body);
    if (arguments && outcome == BridgeOutcome::ok) {
        return {outcome, to_json(arguments.value())};
    }
    return {outcome, to_json(JsonValue::object({{"error", call.body}}))};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz_bytes(data, size);
    const auto call = parse_channel_call(text);
    if (!call) {
        return 0;
    }
    FUZZ_CHECK(views_into(call->token, text) && views_into(call->path, text) &&
               views_into(call->body, text));
    FUZZ_CHECK(is_token(call->token));
    FUZZ_CHECK(call->path.starts_with('/') && call->path.find(' ') == std::string_view::npos);
    FUZZ_CHECK(call->id >= 1 && call->id <= largest_id);
    // Nothing is lost or added: the text is exactly the call, with or without the arguments.
    const std::string head = "orvante-ipc " + std::string(call->token) + " " +
                             std::to_string(call->id) + " " + std::string(call->path);
    FUZZ_CHECK(text == head || text == head + " " + std::string(call->body));

    const BridgeReply reply = reply_to(*call);
    const auto answer = parse_json(channel_answer(*call, reply));
    FUZZ_CHECK(static_cast<bool>(answer));
    const JsonValue* envelope = answer.value().find("orvante-ipc");
    FUZZ_CHECK(envelope != nullptr);
    const JsonValue* token = envelope->find("token");
    const JsonValue* id = envelope->find("id");
    const JsonValue* status = envelope->find("status");
    const JsonValue* body = envelope->find("body");
    FUZZ_CHECK(token != nullptr && token->if_string() != nullptr &&
               *token->if_string() == call->token);
    FUZZ_CHECK(id != nullptr && id->if_number() != nullptr &&
               *id->if_number() == static_cast<double>(call->id));
    FUZZ_CHECK(status != nullptr && status->if_number() != nullptr &&
               *status->if_number() == http_status(reply.outcome));
    FUZZ_CHECK(body != nullptr && to_json(*body) == reply.body);
    return 0;
}
