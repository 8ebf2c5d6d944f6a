#pragma once

#include "shell/app_context.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/permissions_prompt.hpp"
#include "shell/gtk/rendering.hpp"
#include "shell/status.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

namespace orvante::shell::gtk {

// What the web views of one shell window answer to: its own view and the pop-ups it allowed.
struct GtkWindowHooks {
    std::string label;
    NewWindowHook on_new_window;
    NavigationHook on_navigation;
    DownloadHook on_download;
    GtkApplication* application = nullptr; // outlives every window
    std::shared_ptr<PermissionAnswers> permissions;
};

// The hooks a web view was given, kept alive by every view that answers to them.
std::shared_ptr<GtkWindowHooks> hooks_of(WebKitWebView* view);

// The web view a window of the application shows, wherever the bars around it put it in the
// window's widgets; null for a window without one, or once its view is gone.
GObjectPtr<WebKitWebView> page_view_of(GtkWindow* window);

// Creates, shows and loads a top-level window of the application; its web view.
Expected<WebKitWebView*> build_main_window(GtkApplication* application,
                                           WebKitNetworkSession* session, const AppContext& context,
                                           WindowDescription description, RenderingPath rendering);

} // namespace orvante::shell::gtk
