#include "shell/gtk/gtk_window.hpp"

#include "shell/gtk/context_menu.hpp"
#include "shell/gtk/download_links.hpp"
#include "shell/gtk/engine_texts.hpp"
#include "shell/gtk/find_bar.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/gtk_error_page.hpp"
#include "shell/gtk/notifications.hpp"
#include "shell/gtk/page_close.hpp"
#include "shell/gtk/page_drops.hpp"
#include "shell/gtk/page_policy.hpp"
#include "shell/gtk/popup_lifetime.hpp"
#include "shell/gtk/shortcuts.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace orvante::shell::gtk {

namespace {

constexpr const char* hooks_key = "orvante-window-hooks";
constexpr const char* sized_key = "orvante-popup-sized";
constexpr const char* page_view_key = "orvante-page-view";
constexpr int default_popup_width = 800;
constexpr int default_popup_height = 600;

void release_hooks(gpointer data) {
    delete static_cast<std::shared_ptr<GtkWindowHooks>*>(data);
}

void attach_hooks(WebKitWebView* view, std::shared_ptr<GtkWindowHooks> hooks) {
    g_object_set_data_full(G_OBJECT(view), hooks_key,
                           new std::shared_ptr<GtkWindowHooks>(std::move(hooks)), release_hooks);
}

void release_page_view(gpointer data) {
    auto* link = static_cast<GWeakRef*>(data);
    g_weak_ref_clear(link);
    delete link;
}

// Weak: the window's widgets own the view, and may let it go before the window itself.
void link_page_view(GtkWindow* window, WebKitWebView* view) {
    auto* link = new GWeakRef;
    g_weak_ref_init(link, view);
    g_object_set_data_full(G_OBJECT(window), page_view_key, link, release_page_view);
}

int pixels(double logical) {
    return static_cast<int>(std::lround(logical));
}

GtkWindow* window_of(WebKitWebView* view) {
    return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer /*data*/);

// The main window is the application: its pop-ups go with it, and with them the event loop,
// which would otherwise run on for as long as one stayed open.
void on_main_window_destroy(GtkWidget* /*window*/, gpointer application) {
    // The main window has left the application's list by now; destroying a window changes it.
    std::vector<GObjectPtr<GtkWindow>> popups;
    for (GList* item = gtk_application_get_windows(GTK_APPLICATION(application)); item != nullptr;
         item = item->next) {
        popups.push_back(retain(GTK_WINDOW(item->data)));
    }
    for (const auto& popup : popups) {
        gtk_window_destroy(popup.get());
    }
}

void destroy_window_of(WebKitWebView* view) {
    gtk_window_destroy(window_of(view));
}

// The window goes once its page lets it go; with it go its pop-ups, whose pages are not asked:
// they are the main page's own windows, and it is the one to ask about what they hold.
gboolean on_main_window_close_request(GtkWindow* /*window*/, gpointer view) {
    close_when_page_agrees(WEBKIT_WEB_VIEW(view), destroy_window_of);
    return TRUE;
}

// What every window of the application offers around its page: the permission prompts, the
// find bar, the browser keys, the desktop notifications, files dropped on the page, the context
// menu's additions and the engine's texts it has no Spanish for.
void set_page_area(GtkWindow* window, WebKitWebView* view,
                   std::shared_ptr<PermissionAnswers> permissions) {
    gtk_window_set_child(
        window, add_permission_prompts(view, add_find_bar(window, view), std::move(permissions)));
    link_page_view(window, view);
    add_browser_shortcuts(window, view);
    show_notifications_of(view);
    take_file_drops(view);
    follow_context_menu(view);
    translate_script_dialogs(view);
}

void on_ready_to_show(WebKitWebView* view, gpointer /*data*/) {
    GtkWindow* window = window_of(view);
    if (g_object_get_data(G_OBJECT(view), sized_key) == nullptr) {
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        // Position is the window manager's business; only the size the page asked for is kept.
        gtk_window_set_default_size(window,
                                    geometry.width > 0 ? geometry.width : default_popup_width,
                                    geometry.height > 0 ? geometry.height : default_popup_height);
    }
    gtk_window_present(window);
}

// Only a script's window.open can ask for a size. For a link aimed at a new window, or a
// context menu's "new window", the engine still reports its 100 x 100 floor, as it would for
// a page that asked for exactly that.
bool asks_for_size(WebKitWebView* opener, WebKitNavigationAction* action, const char* uri) {
    const bool from_menu = take_menu_new_window(opener, uri); // used up either way
    return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
           !from_menu;
}

// A pop-up that asked for no size opens at its opener's, as the engine itself has it for a
// window.open without features.
void size_as_opener(GtkWidget* popup, WebKitWebView* opener) {
    GtkWidget* opener_window = GTK_WIDGET(window_of(opener));
    const int width = gtk_widget_get_width(opener_window);
    const int height = gtk_widget_get_height(opener_window);
    gtk_window_set_default_size(GTK_WINDOW(gtk_widget_get_root(popup)),
                                width > 0 ? width : default_popup_width,
                                height > 0 ? height : default_popup_height);
    g_object_set_data(G_OBJECT(popup), sized_key, GINT_TO_POINTER(1));
}

// A pop-up inside the application. The related view gives it the requesting view's network
// session, settings and user content manager, so its downloads and scripts work the same.
GtkWidget* create_popup(WebKitWebView* opener, std::shared_ptr<GtkWindowHooks> hooks) {
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, nullptr));
    GtkWidget* window = gtk_window_new();
    if (hooks->application != nullptr) {
        gtk_window_set_application(GTK_WINDOW(window), hooks->application);
    }
    gtk_window_set_icon_name(GTK_WINDOW(window), gtk_window_get_icon_name(window_of(opener)));
    g_object_bind_property(view, "title", window, "title", G_BINDING_SYNC_CREATE);
    set_page_area(GTK_WINDOW(window), view, hooks->permissions);

    attach_hooks(view, std::move(hooks));
    follow_top_document(view);
    connect_signal(view, "create", on_create, nullptr);
    connect_signal(view, "ready-to-show", on_ready_to_show, nullptr);
    manage_popup(GTK_WINDOW(window), view);
    return GTK_WIDGET(view);
}

// The one place a new window is decided: window.open and links aimed at a new window both end
// here (WebKit's default policy decision lets NEW_WINDOW_ACTION through to this signal).
GtkWidget* decide_new_window(WebKitWebView* view, WebKitNavigationAction* action) {
    std::shared_ptr<GtkWindowHooks> hooks = hooks_of(view);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const auto url = Url::parse(uri != nullptr ? uri : "");
    if (!url || !hooks) {
        return nullptr;
    }
    NewWindowResponse response = NewWindowResponse::allow;
    if (hooks->on_new_window) {
        // Hooks swallow their failures by design; no exception may reach GLib. A hook that
        // failed has not allowed anything, so nothing opens.
        try {
            response = hooks->on_new_window(*url, WindowFeatures{});
        } catch (...) {
            response = NewWindowResponse::deny;
        }
    }
    if (response == NewWindowResponse::deny) {
        return nullptr;
    }
    GtkWidget* popup = create_popup(view, std::move(hooks));
    if (!asks_for_size(view, action, uri)) {
        size_as_opener(popup, view);
    }
    follow_page_policy(WEBKIT_WEB_VIEW(popup));
    return popup;
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer /*data*/) {
    try {
        return decide_new_window(view, action);
    } catch (...) {
        return nullptr; // the shell's own failure (out of memory): nothing opens
    }
}

} // namespace

std::shared_ptr<GtkWindowHooks> hooks_of(WebKitWebView* view) {
    if (view == nullptr) {
        return nullptr;
    }
    auto* hooks =
        static_cast<std::shared_ptr<GtkWindowHooks>*>(g_object_get_data(G_OBJECT(view), hooks_key));
    return hooks != nullptr ? *hooks : nullptr;
}

GObjectPtr<WebKitWebView> page_view_of(GtkWindow* window) {
    auto* link = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(window), page_view_key));
    return link != nullptr ? adopt(static_cast<WebKitWebView*>(g_weak_ref_get(link))) : nullptr;
}

Expected<WebKitWebView*> build_main_window(GtkApplication* application,
                                           WebKitNetworkSession* session, const AppContext& context,
                                           WindowDescription description, RenderingPath rendering) {
    const auto address = resolve_page_address(description.page, context);
    if (!address) {
        return Expected<WebKitWebView*>::failure("the page of window '" + description.label +
                                                 "' has no valid address");
    }

    const auto content = adopt(webkit_user_content_manager_new());
    for (const InitializationScript& script : description.initialization_scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.source.c_str(),
                                   script.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                          : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), user_script);
        webkit_user_script_unref(user_script);
    }
    offer_bridge(content.get());
    relay_download_links(content.get(), context.settings.frontend_source);

    const auto settings = adopt(webkit_settings_new());
    // WebKit drops window.open without a user gesture unless this is on; the new-window hook
    // must see every request, as it does with WebView2.
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
    // getUserMedia and getDisplayMedia, as WebView2 offers them; each use is asked first.
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    if (rendering == RenderingPath::software) {
        // Without a GPU the engine's GL compositing runs on llvmpipe: slower to start and
        // about 60 MiB more in the web process. Pop-ups share these settings.
        webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session,
                                              "settings", settings.get(), "user-content-manager",
                                              content.get(), nullptr));
    attach_hooks(view, std::make_shared<GtkWindowHooks>(GtkWindowHooks{
                           .label = description.label,
                           .on_new_window = std::move(description.on_new_window),
                           .on_navigation = std::move(description.on_navigation),
                           .on_download = std::move(description.on_download),
                           .application = application,
                           .permissions = make_permission_answers(context),
                       }));
    follow_top_document(view);
    connect_signal(view, "create", on_create, nullptr);
    follow_page_policy(view);
    show_error_pages(view);
    if (description.min_inner_size) {
        gtk_widget_set_size_request(GTK_WIDGET(view), pixels(description.min_inner_size->width),
                                    pixels(description.min_inner_size->height));
    }

    GtkWidget* window = gtk_application_window_new(application);
    connect_signal(window, "close-request", on_main_window_close_request, view);
    connect_signal(window, "destroy", on_main_window_destroy, application);
    gtk_window_set_title(GTK_WINDOW(window), description.title.c_str());
    // The web view is the whole content area (the find bar takes room only while it is open),
    // so the default size is the inner size.
    if (description.inner_size) {
        gtk_window_set_default_size(GTK_WINDOW(window), pixels(description.inner_size->width),
                                    pixels(description.inner_size->height));
    }
    // GTK 4 has no way to place a window: centring is left to the window manager.
    gtk_window_set_icon_name(GTK_WINDOW(window), context.settings.app_identifier.c_str());
    set_page_area(GTK_WINDOW(window), view, hooks_of(view)->permissions);

    webkit_web_view_load_uri(view, address->href().c_str());
    gtk_window_present(GTK_WINDOW(window));
    return view;
}

} // namespace orvante::shell::gtk
