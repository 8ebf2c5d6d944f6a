#pragma once

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/bridge_channel.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/frame_channels.hpp"

#include <WebView2.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvante::shell::win32 {

struct WindowState;

// Serves the page-to-shell bridge of one application over WebView2's web message channel, whose
// runtime names the document that sent each message: the top document's channel is answered as
// that document, every iframe's is refused. The platform and each window hold it, so it
// outlives the handlers of every web view.
class Win32BridgeService {
public:
    explicit Win32BridgeService(const AppContext& context)
        : m_context(context), m_bridge(context) {}
    Win32BridgeService(const Win32BridgeService&) = delete;
    Win32BridgeService& operator=(const Win32BridgeService&) = delete;

    const AppContext& context() const { return m_context; }
    // Whether `address`, a page's or an origin as the runtime reports it, is the service's own
    // content.
    bool is_service(const std::wstring& address) const;

    // Answers the channels of the web view of `state`, and ends its listeners with each new
    // document. Call it before the first navigation.
    HRESULT attach(const std::shared_ptr<WindowState>& state);
    // The window is going: its listeners end.
    void detach(const WindowState& state);

    // The id of an attached web view; 0 for any other.
    WebviewId webview_id(const ICoreWebView2* webview);
    // Posts the event to the web view's top document, named by its latest call's token so that
    // a document that replaced it meanwhile drops it.
    bool deliver_event(WebviewId webview, const JsonValue& detail);
    // The labels of the windows with an attached web view, each once, sorted.
    std::vector<std::string> window_labels();

private:
    struct View {
        std::weak_ptr<WindowState> state;
        const ICoreWebView2* webview; // compared only: the state holds the reference
        WebviewId id;
        std::string token; // of the current document's latest call
        std::shared_ptr<FrameChannels> frames;
    };

    void answer_top_document(WindowState& state, WebviewId webview,
                             ICoreWebView2WebMessageReceivedEventArgs& args);
    void refuse_frame(const WindowState& state, ICoreWebView2Frame2& frame,
                      ICoreWebView2WebMessageReceivedEventArgs& message);
    // The reply to `call` from `caller` (none: refused).
    BridgeReply reply_to(const WindowState& state, const ChannelCall& call,
                         const std::optional<Url>& caller);
    void document_replaced(WebviewId webview);
    void prune();
    View* find(WebviewId webview);

    const AppContext& m_context;
    Bridge m_bridge;
    std::vector<View> m_views;
    WebviewId m_next_id = 1;
};

// What the bridge learns about one window and its web view from Win32. `controller` may be
// null: the web view then fills the client area.
class Win32BridgeHost final : public BridgeHost {
public:
    Win32BridgeHost(Win32BridgeService& service, HWND window, ICoreWebView2Controller* controller,
                    const ICoreWebView2* webview)
        : m_service(service), m_window(window), m_controller(controller), m_webview(webview) {}

    std::string window_title() const override;
    std::optional<PhysicalSize> inner_size() const override;
    std::optional<PhysicalSize> outer_size() const override;
    std::optional<PhysicalPosition> inner_position() const override;
    std::optional<PhysicalPosition> outer_position() const override;
    double scale_factor() const override;
    std::optional<bool> window_flag(WindowFlag flag) const override;
    std::optional<Theme> theme() const override;
    std::optional<PhysicalPosition> cursor_position() const override;
    std::optional<std::optional<MonitorInfo>> current_monitor() const override;
    std::optional<std::optional<MonitorInfo>> primary_monitor() const override;
    std::optional<std::vector<MonitorInfo>> available_monitors() const override;
    void toggle_maximize() override;
    PhysicalSize webview_size() const override;
    PhysicalPosition webview_position() const override;
    std::vector<std::string> window_labels() const override { return m_service.window_labels(); }
    std::optional<NativePath> known_folder(KnownFolder folder) const override;
    std::optional<NativePath> current_folder() const override;
    WebviewId webview_id() const override { return m_service.webview_id(m_webview); }
    bool deliver_event(WebviewId webview, const JsonValue& detail) override {
        return m_service.deliver_event(webview, detail);
    }

private:
    std::optional<RECT> webview_bounds() const;

    Win32BridgeService& m_service;
    HWND m_window;
    ICoreWebView2Controller* m_controller;
    const ICoreWebView2* m_webview;
};

} // namespace orvante::shell::win32
