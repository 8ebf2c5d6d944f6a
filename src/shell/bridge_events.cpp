#include "shell/bridge_events.hpp"

#include <algorithm>

namespace orvante::shell {

bool is_valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Expected<std::uint64_t> EventChannel::listen(std::string_view event, WebviewId webview,
                                             std::string_view window_label) {
    if (!is_valid_event_name(event)) {
        return Expected<std::uint64_t>::failure(
            "an event name is 1 to 128 letters, digits, '-', '/', ':' or '_'");
    }
    const auto held =
        std::count_if(m_listeners.begin(), m_listeners.end(),
                      [webview](const auto& entry) { return entry.webview == webview; });
    if (static_cast<std::size_t>(held) >= max_listeners_per_webview) {
        return Expected<std::uint64_t>::failure(
            "this page already has " + std::to_string(max_listeners_per_webview) + " listeners");
    }
    const std::uint64_t id = m_next_id++;
    m_listeners.push_back(
        EventListener{id, std::string(event), webview, std::string(window_label)});
    return id;
}

void EventChannel::unlisten(std::string_view event, std::uint64_t id, WebviewId webview) {
    std::erase_if(m_listeners, [&](const EventListener& entry) {
        return entry.id == id && entry.event == event && entry.webview == webview;
    });
}

std::vector<EventListener>
EventChannel::listeners(std::string_view event,
                        const std::optional<std::string_view>& window_label) const {
    std::vector<EventListener> found;
    for (const EventListener& entry : m_listeners) {
        if (entry.event == event && (!window_label || entry.window_label == *window_label)) {
            found.push_back(entry);
        }
    }
    return found;
}

void EventChannel::forget(WebviewId webview) {
    std::erase_if(m_listeners, [webview](const auto& entry) { return entry.webview == webview; });
}

// The HTML Standard's serialization of a tuple origin:
// https://html.whatwg.org/#ascii-serialisation-of-an-origin
std::string serialized_origin(const Url& url) {
    std::string origin(url.scheme());
    origin += "://";
    origin += url.host().value_or("");
    if (url.port()) {
        origin += ":" + std::to_string(*url.port());
    }
    return origin;
}

std::string event_delivery_script(std::string_view origin, const JsonValue& detail) {
    // Both values go in as JSON, which is also valid JavaScript, so nothing needs escaping.
    return "if (window.location.origin === " + to_json(JsonValue(origin)) +
           ") { window.dispatchEvent(new CustomEvent(\"orvante-event\", {detail: " +
           to_json(detail) + "})); }";
}

} // namespace orvante::shell
