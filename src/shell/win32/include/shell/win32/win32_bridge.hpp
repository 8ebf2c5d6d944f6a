#pragma once

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/win32/bridge_caller.hpp"
#include "shell/win32/com.hpp"

#include <WebView2.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvante::shell::win32 {

struct WindowState;

// Serves the page-to-shell bridge of one application over the orvante-ipc scheme, registered
// with each window's environment. The platform and each window hold it, so it outlives the
// handlers of every web view.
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

    // Answers the web view of `state` on the scheme, and ends its listeners with each new
    // document. Call it before the first navigation.
    HRESULT attach(const std::shared_ptr<WindowState>& state);
    // The window is going: its listeners end.
    void detach(const WindowState& state);

    BridgeReply handle(BridgeHost& host, const BridgeMessage& message) {
        return m_bridge.handle(host, message);
    }
    BridgeResponse answer(BridgeHost& host, const BridgeRequest& request,
                          const BridgeBodyReader& read_body) {
        return m_bridge.answer(host, request, read_body);
    }

    // The web view's document changes. Scripts run after NavigationStarting reach the next
    // document, so events meant for the current one wait until it is known which document
    // stays: the new one (they are dropped with the old listeners) or the old one (the
    // navigation became a download, or failed: they are delivered).
    void navigation_started(WebviewId webview, UINT64 navigation);
    void document_replaced(WebviewId webview);
    void navigation_ended(WebviewId webview, UINT64 navigation);

    // Who asked, for a request of `webview` that came without Origin.
    BridgeCaller caller_without_origin(ICoreWebView2* webview);

    // The id of an attached web view; 0 for any other.
    WebviewId webview_id(const ICoreWebView2* webview);
    bool run_in_webview(WebviewId webview, const std::string& script);
    bool deliver_event(WebviewId webview, const JsonValue& detail) {
        return run_in_webview(webview,
                              event_delivery_script(
                                  serialized_origin(m_context.page_grant.own_content), detail));
    }
    // The labels of the windows with an attached web view, each once, sorted.
    std::vector<std::string> window_labels();

private:
    struct View {
        std::weak_ptr<WindowState> state;
        const ICoreWebView2* webview; // compared only: the state holds the reference
        WebviewId id;
        std::optional<UINT64> pending_navigation;
        std::vector<std::string> held_scripts; // for the current document, until it is known
        std::shared_ptr<FrameWatch> frames;
    };

    void prune();
    View* find(WebviewId webview);
    static bool execute(const View& view, const std::string& script);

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
