#pragma once

#include "shell/json.hpp"
#include "shell/status.hpp"
#include "shell/url.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {

// Names one web view of the application for as long as it shows the same document.
using WebviewId = std::uint64_t;

struct EventListener {
    std::uint64_t id = 0;
    std::string event;
    WebviewId webview = 0;
    std::string window_label;
};

// Letters, digits and '-', '/', ':', '_'; 1 to 128 bytes.
bool is_valid_event_name(std::string_view name);

// The page's listeners for the shell's event channel. Events reach a page as a DOM
// "orvante-event" on its window, with {event, id, payload} as the detail.
class EventChannel {
public:
    static constexpr std::size_t max_listeners_per_webview = 1000;

    // The new listener's id, or why there is none.
    Expected<std::uint64_t> listen(std::string_view event, WebviewId webview,
                                   std::string_view window_label);
    // Ends a listener of that web view; anything else is left alone.
    void unlisten(std::string_view event, std::uint64_t id, WebviewId webview);
    // The listeners for `event`, in the windows labelled `window_label` (in all windows when
    // absent), oldest first.
    std::vector<EventListener> listeners(std::string_view event,
                                         const std::optional<std::string_view>& window_label) const;
    void forget(WebviewId webview);

private:
    std::vector<EventListener> m_listeners;
    std::uint64_t m_next_id = 1;
};

// "scheme://host[:port]", as a browser serializes the origin of an address with a host.
std::string serialized_origin(const Url& url);

// The script that hands one event to a page. It checks the document's origin itself, so a page
// that navigated elsewhere before the script ran gets nothing.
std::string event_delivery_script(std::string_view origin, const JsonValue& detail);

} // namespace orvante::shell
