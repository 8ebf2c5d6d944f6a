#include "shell/bridge_channel.hpp"

#include <algorithm>
#include <charconv>

namespace orvante::shell {

namespace {

constexpr std::string_view call_prefix = "orvante-ipc ";
constexpr std::size_t token_length = 32;
constexpr std::uint64_t largest_id = (std::uint64_t{1} << 53U) - 1; // JavaScript's safe integers

bool is_token(std::string_view text) {
    return text.size() == token_length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The next word of `text`, up to a space; the space is consumed. None without a space.
std::optional<std::string_view> take_word(std::string_view& text) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view word = text.substr(0, space);
    text.remove_prefix(space + 1);
    return word;
}

std::optional<std::uint64_t> parse_id(std::string_view text) {
    std::uint64_t id = 0;
    if (text.empty() || text.front() == '0') {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id > largest_id) {
        return std::nullopt;
    }
    return id;
}

std::string envelope(std::string_view token, std::string_view members) {
    std::string message = R"({"orvante-ipc":{"token":)";
    message += to_json(JsonValue(token));
    message += ',';
    message += members;
    message += "}}";
    return message;
}

} // namespace

std::optional<ChannelCall> parse_channel_call(std::string_view text) {
    if (!text.starts_with(call_prefix)) {
        return std::nullopt;
    }
    text.remove_prefix(call_prefix.size());
    const auto token = take_word(text);
    const auto id_text = token ? take_word(text) : std::nullopt;
    const auto id = id_text ? parse_id(*id_text) : std::nullopt;
    if (!id || !is_token(*token) || !text.starts_with('/')) {
        return std::nullopt;
    }
    if (const auto path = take_word(text)) {
        return ChannelCall{*token, *id, *path, text};
    }
    return ChannelCall{*token, *id, text, {}}; // no arguments, nor the space before them
}

std::string channel_answer(const ChannelCall& call, const BridgeReply& reply) {
    return envelope(call.token, R"("id":)" + std::to_string(call.id) + R"(,"status":)" +
                                    std::to_string(http_status(reply.outcome)) + R"(,"body":)" +
                                    reply.body);
}

std::string channel_event(std::string_view token, const JsonValue& detail) {
    return envelope(token, R"("event":)" + to_json(detail));
}

} // namespace orvante::shell
