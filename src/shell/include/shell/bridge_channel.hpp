#pragma once

// The bridge over a web message channel, whose runtime names the document that sent each
// message. The page's script (bridge_invoke.js) speaks it:
//   call, page to shell: "orvante-ipc TOKEN ID PATH BODY", single spaces, where TOKEN names the
//     calling document (32 lower-case hex digits), ID the call within it (1 to 2^53 - 1), PATH
//     is "/" + the percent-encoded command key and BODY the JSON arguments (the rest; may be
//     empty);
//   answer, shell to page: {"orvante-ipc":{"token":TOKEN,"id":ID,"status":STATUS,"body":BODY}};
//   event, shell to page: {"orvante-ipc":{"token":TOKEN,"event":{event, id, payload}}}.
// The token only keeps a document from taking what was meant for another; who called is the
// channel's to say, never the message's.

#include "shell/bridge.hpp"
#include "shell/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell {

struct ChannelCall {
    std::string_view token;
    std::uint64_t id = 0;
    std::string_view path;
    std::string_view body;
};

// The call `text` holds, viewing into it; none when it is not one (then nobody can be answered).
std::optional<ChannelCall> parse_channel_call(std::string_view text);

// The JSON message that answers `call`.
std::string channel_answer(const ChannelCall& call, const BridgeReply& reply);

// The JSON message that hands an event to the document named by `token`.
std::string channel_event(std::string_view token, const JsonValue& detail);

} // namespace orvante::shell
