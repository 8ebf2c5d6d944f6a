#pragma once

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"

#include <webkit/webkit.h>

#include <memory>
#include <vector>

namespace orvante::shell::gtk {

// Gives every document of the web views that use `content`, in every frame and before the
// page's own scripts, the page's window.orvanteInvoke over the bridge's scheme.
void offer_bridge(WebKitUserContentManager* content);

// Remembers, from now on, the address of each top document `view` commits: whether that one is
// own content decides, with the caller's origin, whether a call is the application's own.
void follow_top_document(WebKitWebView* view);

// Serves the page-to-shell bridge of one application over the orvante-ipc scheme of the default
// web context. The platform owns it; the scheme stays registered for the life of the process and
// answers 503 once its service is gone.
class GtkBridgeService {
public:
    // Registers the scheme (once per process) and makes this the service answering it. Call it
    // before the first web view is created.
    static std::shared_ptr<GtkBridgeService> install(const AppContext& context);

    explicit GtkBridgeService(const AppContext& context) : m_context(context), m_bridge(context) {}
    ~GtkBridgeService();
    GtkBridgeService(const GtkBridgeService&) = delete;
    GtkBridgeService& operator=(const GtkBridgeService&) = delete;

    void answer(WebKitURISchemeRequest* request);

    // The id of a web view, watched from now on (its listeners end when it loads another
    // document or goes away).
    WebviewId webview_id(WebKitWebView* view);
    WebKitWebView* find_webview(WebviewId id) const;
    const AppContext& context() const { return m_context; }

private:
    struct WatchedView {
        GtkBridgeService* service;
        WebKitWebView* view; // not owned: a weak reference clears the entry
        WebviewId id;
        gulong load_handler;
    };

    // Whether the top document `view` shows is own content.
    bool shows_own_content(WebKitWebView* view) const;
    static void on_view_finalized(gpointer data, GObject* view);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    void forget(WatchedView* entry);

    const AppContext& m_context;
    Bridge m_bridge;
    std::vector<std::unique_ptr<WatchedView>> m_views;
    WebviewId m_next_id = 1;
};

} // namespace orvante::shell::gtk
