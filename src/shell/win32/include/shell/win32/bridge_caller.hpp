#pragma once

// Who called the bridge. The Origin header the engine sends names the caller, when the runtime
// hands it over (WebView2 does not say it does: the request "may not contain" headers the network
// stack adds). Without it, the caller is told from what the web view reports of its documents:
// the top document's Source, and the iframes with the addresses they navigated to.

#include "shell/win32/com.hpp"

#include <WebView2.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell::win32 {

struct BridgeCaller {
    // The origin the bridge decides on, as an Origin header would give it; none refuses.
    std::optional<std::string> origin;
    // Access-Control-Allow-Origin of the answer: who may read it. Empty: no page may.
    std::string readable_by;
};

// The origin of a document at `address`: scheme, host and port for http and https, else the
// opaque "null".
std::string document_origin(std::string_view address);

// What is known of one web view's documents when a request without Origin comes in.
struct DocumentOrigins {
    std::string top;                 // the origin of the web view's Source
    std::vector<std::string> frames; // the origins every iframe navigated to, each once or more
    bool every_frame_seen = true;    // false: an iframe's own iframes are not reported
};

// The caller of a request without Origin. The engine's AllowedOrigins check has let through any
// tuple origin, so it can be any document that is not opaque: when every one is own content the
// caller is; when none is, the caller is refused and may read why; otherwise nobody can tell, and
// the answer is a refusal no page can read.
BridgeCaller caller_without_origin(std::string_view own_origin, const DocumentOrigins& documents);

// Follows the iframes of one web view: ICoreWebView2_4's FrameCreated, the frames' own
// (ICoreWebView2Frame7), their navigations (ICoreWebView2Frame2) and Destroyed.
class FrameWatch : public std::enable_shared_from_this<FrameWatch> {
public:
    void attach(ICoreWebView2* webview);
    // Lets go of every frame (the web view is going).
    void clear() { m_frames.clear(); }
    DocumentOrigins documents(ICoreWebView2* webview) const;

private:
    struct Frame {
        ComPtr<ICoreWebView2Frame> frame;
        std::vector<std::string> origins;
        bool children_seen = false;
    };

    void add(ICoreWebView2Frame* frame);
    Frame* find(const ICoreWebView2Frame* frame);

    std::vector<Frame> m_frames;
    bool m_watching = false; // the web view reports its iframes
};

} // namespace orvante::shell::win32
