#pragma once

#include <string>
#include <string_view>

namespace orvante::shell {

// How a backend carries the page's calls to the bridge.
enum class BridgeTransport {
    fetch,       // a POST on the bridge's scheme; the engine's Origin header names the caller
    web_message, // the top document's web message channel; the runtime names the sender
};

// The script a backend runs at the start of every document, frames included, before the page's
// own: it gives the page window.orvanteInvoke(key, args) over `transport`.
std::string bridge_page_script(BridgeTransport transport);

namespace detail {
extern const std::string_view bridge_invoke_source; // bridge_invoke.js, an arrow function
} // namespace detail

} // namespace orvante::shell
