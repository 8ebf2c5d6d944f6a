/*
 * Replaces English button texts of the engine's script dialogs with GTK's translations.
 * translate_script_dialogs watches the view's direct children, and a new script dialog among them
 * is walked by translate_buttons, which asks gtk_text for each label.
 */
#include "shell/gtk/engine_texts.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <string_view>

namespace orvante::shell::gtk {

namespace {

constexpr const char* children_key = "orvante-view-children";

void translate_buttons(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) {
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        // A button without a text label, such as one with an icon, gives null and is skipped; its
        // children are still visited.
        if (const char* translated = label != nullptr ? gtk_text(label) : nullptr) {
            gtk_button_set_label(GTK_BUTTON(widget), translated);
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        translate_buttons(child);
    }
}

// The engine puts each dialog into the view as a child of its own, built whole.
void on_children_changed(GListModel* children, guint position, guint /*removed*/, guint added,
                         gpointer /*data*/) {
    for (guint index = position; index < position + added; ++index) {
        const auto child = adopt(GTK_WIDGET(g_list_model_get_item(children, index)));
        if (std::string_view(G_OBJECT_TYPE_NAME(child.get())) == "WebKitScriptDialogImpl") {
            translate_buttons(child.get());
        }
    }
}

} // namespace

const char* gtk_text(const char* english) {
    const char* translated = g_dgettext("gtk40", english);
    // g_dgettext returns the text itself when it has no translation, so an equal text counts as
    // none.
    return std::string_view(translated) != english ? translated : nullptr;
}

void translate_script_dialogs(WebKitWebView* view) {
    GListModel* children = gtk_widget_observe_children(GTK_WIDGET(view));
    connect_signal(children, "items-changed", on_children_changed, nullptr);
    // The view keeps the list alive, without which no change would be reported.
    g_object_set_data_full(G_OBJECT(view), children_key, children, g_object_unref);
}

} // namespace orvante::shell::gtk
