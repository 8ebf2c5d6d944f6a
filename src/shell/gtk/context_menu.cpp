/*
 * Notes on a web view which address the user picked for a new window in its context menu, and
 * gives the emoji entry GTK's own translation. on_context_menu runs when the engine is about to
 * show the menu and hooks the entries concerned; activating one stores its address on the view
 * under menu_window_key. take_menu_new_window later compares that note with an address and clears
 * it, so one pick answers at most one call.
 */
#include "shell/gtk/context_menu.hpp"

#include "shell/gtk/engine_texts.hpp"
#include "shell/gtk/gobject_ptr.hpp"

namespace orvante::shell::gtk {

namespace {

constexpr const char* menu_window_key = "orvante-menu-new-window";

// Belongs to one signal connection: uri is a copy of its own, the view is only borrowed.
struct MenuPick {
    WebKitWebView* view; // the menu's, which outlives it
    char* uri;
};

void on_new_window_item(GSimpleAction* /*action*/, GVariant* /*parameter*/, gpointer data) {
    const auto* pick = static_cast<const MenuPick*>(data);
    // Setting the key again frees the earlier note, so the last pick counts.
    g_object_set_data_full(G_OBJECT(pick->view), menu_window_key, g_strdup(pick->uri), g_free);
}

void note_new_window_pick(WebKitWebView* view, WebKitContextMenuItem* item, const char* uri) {
    GAction* action = webkit_context_menu_item_get_gaction(item);
    if (uri == nullptr || !G_IS_SIMPLE_ACTION(action)) {
        return;
    }
    // The closure owns the MenuPick: GLib runs the lambda below when the connection ends, with the
    // action at the latest, which frees both the string and the struct.
    g_signal_connect_data(
        action, "activate", reinterpret_cast<GCallback>(on_new_window_item),
        new MenuPick{view, g_strdup(uri)},
        [](gpointer data, GClosure* /*closure*/) {
            auto* pick = static_cast<MenuPick*>(data);
            g_free(pick->uri);
            delete pick;
        },
        static_cast<GConnectFlags>(0));
}

void relabel_from_gtk(WebKitContextMenu* menu, WebKitContextMenuItem* item, guint position,
                      WebKitContextMenuAction action, const char* gtk_english) {
    const char* translated = gtk_text(gtk_english);
    if (translated == nullptr) {
        return;
    }
    // WebKit offers no way to change an item's label, so a new item of the same stock action takes
    // its place. With the item at 4 removed, its follower slides to 4, and inserting at 4 pushes
    // it back to 5.
    webkit_context_menu_remove(menu, item);
    webkit_context_menu_insert(
        menu, webkit_context_menu_item_new_from_stock_action_with_label(action, translated),
        static_cast<gint>(position));
}

gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         gpointer /*data*/) {
    for (guint position = 0; position < webkit_context_menu_get_n_items(menu); ++position) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, position);
        switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            note_new_window_pick(view, item, webkit_hit_test_result_get_link_uri(hit));
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            note_new_window_pick(view, item, webkit_hit_test_result_get_image_uri(hit));
            break;
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            relabel_from_gtk(menu, item, position, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
                             "Insert _Emoji");
            break;
        default:
            break;
        }
    }
    return FALSE; // the engine shows the menu
}

} // namespace

void follow_context_menu(WebKitWebView* view) {
    connect_signal(view, "context-menu", on_context_menu, nullptr);
}

bool take_menu_new_window(WebKitWebView* view, const char* uri) {
    const auto* noted =
        static_cast<const char*>(g_object_get_data(G_OBJECT(view), menu_window_key));
    const bool picked = noted != nullptr && uri != nullptr && g_strcmp0(noted, uri) == 0;
    // Cleared whether it matched or not, so a stale pick does not count for a later window. The
    // comparison has to come first: clearing frees the string `noted` points to.
    g_object_set_data(G_OBJECT(view), menu_window_key, nullptr);
    return picked;
}

} // namespace orvante::shell::gtk
