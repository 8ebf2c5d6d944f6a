#include "shell/gtk/notifications.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <string>

namespace orvante::shell::gtk {

namespace {

constexpr const char* shown_key = "orvante-shown-notifications";
constexpr const char* click_action = "orvante-notification-clicked";

struct Shown {
    GObjectPtr<WebKitNotification> notification;
    GWeakRef view{}; // the page that showed it may be gone when the user clicks
};

// The notifications on the desktop by WebKit id, kept on the application.
using ShownMap = std::map<std::uint64_t, Shown>;

std::string desktop_id(std::uint64_t id) {
    return "orvante-" + std::to_string(id);
}

ShownMap* shown_of(GApplication* application) {
    auto* shown = static_cast<ShownMap*>(g_object_get_data(G_OBJECT(application), shown_key));
    if (shown == nullptr) {
        shown = new ShownMap();
        g_object_set_data_full(G_OBJECT(application), shown_key, shown, [](gpointer data) {
            auto* map = static_cast<ShownMap*>(data);
            for (auto& [id, entry] : *map) {
                g_weak_ref_clear(&entry.view);
            }
            delete map;
        });
    }
    return shown;
}

void forget(GApplication* application, std::uint64_t id) {
    ShownMap* shown = shown_of(application);
    if (const auto found = shown->find(id); found != shown->end()) {
        g_weak_ref_clear(&found->second.view);
        shown->erase(found);
    }
}

void on_clicked(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
    auto* application = G_APPLICATION(data);
    const std::uint64_t id = g_variant_get_uint64(parameter);
    ShownMap* shown = shown_of(application);
    const auto found = shown->find(id);
    if (found == shown->end()) {
        return;
    }
    if (auto* view = static_cast<GtkWidget*>(g_weak_ref_get(&found->second.view));
        view != nullptr) {
        if (GtkRoot* root = gtk_widget_get_root(view); GTK_IS_WINDOW(root)) {
            gtk_window_present(GTK_WINDOW(root));
        }
        g_object_unref(view);
    }
    webkit_notification_clicked(found->second.notification.get());
}

void add_click_action(GApplication* application) {
    if (g_action_map_lookup_action(G_ACTION_MAP(application), click_action) != nullptr) {
        return;
    }
    const auto action = adopt(g_simple_action_new(click_action, G_VARIANT_TYPE_UINT64));
    connect_signal(action.get(), "activate", on_clicked, application);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action.get()));
}

void on_closed(WebKitNotification* notification, gpointer data) {
    auto* application = G_APPLICATION(data);
    const std::uint64_t id = webkit_notification_get_id(notification);
    g_application_withdraw_notification(application, desktop_id(id).c_str());
    forget(application, id);
}

gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                              gpointer /*data*/) {
    GApplication* application = g_application_get_default();
    if (application == nullptr) {
        return FALSE; // no application to show it under: WebKit's own way
    }
    try {
        add_click_action(application);
        const std::uint64_t id = webkit_notification_get_id(notification);
        const auto desktop = adopt(g_notification_new(webkit_notification_get_title(notification)));
        if (const char* body = webkit_notification_get_body(notification);
            body != nullptr && *body != '\0') {
            g_notification_set_body(desktop.get(), body);
        }
        const char* identifier = g_application_get_application_id(application);
        if (identifier != nullptr) {
            const auto icon = adopt(g_themed_icon_new(identifier));
            g_notification_set_icon(desktop.get(), icon.get());
        }
        const std::string action = std::string("app.") + click_action;
        g_notification_set_default_action_and_target_value(desktop.get(), action.c_str(),
                                                           g_variant_new_uint64(id));
        Shown& entry = (*shown_of(application))[id];
        entry.notification = retain(notification);
        g_weak_ref_init(&entry.view, view);
        connect_signal_to(notification, "closed", on_closed, application);
        g_application_send_notification(application, desktop_id(id).c_str(), desktop.get());
        return TRUE;
    } catch (...) {
        return FALSE;
    }
}

} // namespace

void set_notification_permission(WebKitWebContext* context, const Url& origin, bool allowed) {
    WebKitSecurityOrigin* security = webkit_security_origin_new_for_uri(origin.href().c_str());
    GList* list = g_list_append(nullptr, security);
    webkit_web_context_initialize_notification_permissions(context, allowed ? list : nullptr,
                                                           allowed ? nullptr : list);
    g_list_free(list);
    webkit_security_origin_unref(security);
}

void show_notifications_of(WebKitWebView* view) {
    connect_signal(view, "show-notification", on_show_notification, nullptr);
}

} // namespace orvante::shell::gtk
