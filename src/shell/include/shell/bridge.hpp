#pragma once

#include "shell/app_context.hpp"
#include "shell/bridge_events.hpp"
#include "shell/json.hpp"
#include "shell/status.hpp"
#include "shell/text.hpp"
#include "shell/url.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {

// Where the page's script calls the shell over a fetch (BridgeTransport::fetch):
// "orvante-ipc://localhost/" + encodeURIComponent(key), method POST, the JSON arguments as body.
inline constexpr std::string_view bridge_scheme = "orvante-ipc";
inline constexpr std::size_t max_bridge_message_bytes = std::size_t{1024} * 1024;

// The version of the shell itself (the project version it was built with).
std::string_view shell_version();

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct PhysicalPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1;
};

enum class WindowFlag {
    fullscreen,
    maximized,
    minimized,
    focused,
    decorated,
    resizable,
    maximizable,
    minimizable,
    closable,
    visible,
    enabled,
    always_on_top,
};

enum class Theme { light, dark };

// The user's folders a backend can name. The application's own folders derive from these.
enum class KnownFolder {
    audio,
    cache,
    config,
    data,
    local_data,
    desktop,
    document,
    download,
    font,
    home,
    picture,
    public_share,
    runtime,
    template_folder,
    temp,
    video,
};

// What the backend tells the bridge about the calling web view, its window and the rest of the
// application. Every optional answer is empty when the platform cannot tell; the bridge then
// answers that the command is not available on this platform.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;

    virtual std::string window_title() const = 0;
    virtual std::optional<PhysicalSize> inner_size() const = 0;
    virtual std::optional<PhysicalSize> outer_size() const = 0;
    virtual std::optional<PhysicalPosition> inner_position() const = 0;
    virtual std::optional<PhysicalPosition> outer_position() const = 0;
    virtual double scale_factor() const = 0;
    virtual std::optional<bool> window_flag(WindowFlag flag) const = 0;
    virtual std::optional<Theme> theme() const = 0;
    virtual std::optional<PhysicalPosition> cursor_position() const = 0;
    // Outer optional: whether the platform can tell; inner: whether there is such a monitor.
    virtual std::optional<std::optional<MonitorInfo>> current_monitor() const = 0;
    virtual std::optional<std::optional<MonitorInfo>> primary_monitor() const = 0;
    virtual std::optional<std::vector<MonitorInfo>> available_monitors() const = 0;
    // Maximizes the window, or restores it when it is maximized; a fixed-size window stays.
    virtual void toggle_maximize() = 0;

    virtual PhysicalSize webview_size() const = 0;
    // Of the web view's top-left corner, inside its window.
    virtual PhysicalPosition webview_position() const = 0;
    // The labels of the application's windows, each once.
    virtual std::vector<std::string> window_labels() const = 0;

    virtual std::optional<NativePath> known_folder(KnownFolder folder) const = 0;
    // Relative paths are resolved against this.
    virtual std::optional<NativePath> current_folder() const = 0;

    // Identifies the calling web view for as long as it shows the same document.
    virtual WebviewId webview_id() const = 0;
    // Hands one event ({event, id, payload}) to the top document of a web view of the
    // application, as the DOM event "orvante-event"; false when that web view is gone.
    virtual bool deliver_event(WebviewId webview, const JsonValue& detail) = 0;
};

// How a call ended. Each has its own HTTP status, so the page can tell them apart without
// reading the text.
enum class BridgeOutcome {
    ok,          // 200, the body is the answer
    malformed,   // 400: the message or its arguments cannot be read
    refused,     // 403: "Command KEY not allowed by ACL"
    failed,      // 500: the command ran and could not answer (a path with no extension, ...)
    unavailable, // 501: the command is not offered here
};

int http_status(BridgeOutcome outcome);

struct BridgeReply {
    BridgeOutcome outcome = BridgeOutcome::ok;
    // JSON: the answer, or {"error": text}.
    std::string body;
};

// One call as the backend received it. `caller` is the origin the engine reported for the
// calling document, never anything the message itself says.
struct BridgeMessage {
    std::string_view path; // "/" + the percent-encoded command key
    std::string_view body; // JSON object of arguments; empty for none
    std::string_view window_label;
    std::optional<Url> caller;
};

// Reads the body of a request into `body`: at most max_bridge_message_bytes + 1 bytes, so that
// an oversized one can be told apart. Fails with the reason it could not be read.
using BridgeBodyReader = std::function<Status(std::string& body)>;

// A request on the bridge's scheme, as the engine handed it over. `origin` is the Origin header
// the engine set, when there is one.
struct BridgeRequest {
    std::string_view method;
    std::string_view path; // "/" + the percent-encoded command key
    std::optional<std::string_view> origin;
    std::string_view content_type;
    std::string_view window_label;
};

struct BridgeResponse {
    int status = 200;
    std::string body; // JSON; empty for a preflight
    // The answer to a CORS preflight (OPTIONS): no content type, and the preflight headers.
    bool preflight = false;
};

// The caller named by an Origin header: none without one, for the opaque "null" or for
// anything that is not an address.
std::optional<Url> caller_from_origin_header(std::optional<std::string_view> origin);

struct BridgeCall {
    std::string key;
    JsonValue arguments; // an object
    std::string window_label;
    std::optional<Url> caller;
};

// Answers the page's calls for one application. Not thread-safe: the backend calls it from its
// event loop.
class Bridge {
public:
    explicit Bridge(const AppContext& context) : m_context(context) {}

    // Reads the message, refuses what the grant does not allow (before looking at the body, so
    // a refused caller learns nothing else), then runs the command.
    BridgeReply handle(BridgeHost& host, const BridgeMessage& message);
    // The same, with the body read only once the caller is let through: a refused caller's body
    // is never looked at, however large or strange.
    BridgeReply handle(BridgeHost& host, std::string_view path, std::string_view window_label,
                       const std::optional<Url>& caller, const BridgeBodyReader& read_body);
    // A whole request: the method, the caller from its Origin header, then the call.
    BridgeResponse answer(BridgeHost& host, const BridgeRequest& request,
                          const BridgeBodyReader& read_body);
    // The same for a call already read.
    BridgeReply dispatch(BridgeHost& host, const BridgeCall& call);

    // The web view now shows another document (or is gone): its listeners end.
    void forget_webview(WebviewId webview) { m_events.forget(webview); }

private:
    BridgeReply run(BridgeHost& host, const BridgeCall& call);

    const AppContext& m_context;
    EventChannel m_events;
};

// The command key named by a request path: percent-decoded, valid UTF-8, not empty.
std::optional<std::string> command_key_from_path(std::string_view path);

} // namespace orvante::shell
