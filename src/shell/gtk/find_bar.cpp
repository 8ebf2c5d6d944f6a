#include "shell/gtk/find_bar.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_focus.hpp"

#include <array>
#include <string>

namespace orvante::shell::gtk {

namespace {

constexpr const char* find_bar_key = "orvante-find-bar";
// Counting stops here; the label then says "more than".
constexpr guint max_counted_matches = 999;
constexpr guint find_options =
    WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

class FindBar {
public:
    explicit FindBar(WebKitWebView* view)
        : m_view(view), m_finder(webkit_web_view_get_find_controller(view)) {}

    // Makes the bar's widgets and connects it to the controller, for as long as `box` lives.
    GtkWidget* build(GtkWidget* box);
    void open();
    void step(bool backwards);
    void close() { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), FALSE); }
    void search();
    void show_count(guint count);
    void show_failure();
    void finish();
    void page_focused();
    void page_clicked() { m_page_focus_kept = false; }

private:
    WebKitWebView* m_view;          // owns the controller; outlives the bar's box
    WebKitFindController* m_finder; // the view's own
    GtkWidget* m_bar = nullptr;     // the widgets belong to the box
    GtkWidget* m_entry = nullptr;
    GtkWidget* m_count = nullptr;
    bool m_searching = false; // the controller holds a search of the entry's text
    // The page's caret was noted when the bar took the focus, and is due back when the page
    // gets it again, unless a click in the page put it elsewhere meanwhile.
    bool m_page_focus_kept = false;
};

FindBar* find_bar_of(gpointer data) {
    return static_cast<FindBar*>(data);
}

void on_search_changed(GtkSearchEntry* /*entry*/, gpointer data) {
    find_bar_of(data)->search();
}

void on_activate(GtkSearchEntry* /*entry*/, gpointer data) {
    find_bar_of(data)->step(false);
}

void on_next_match(GtkSearchEntry* /*entry*/, gpointer data) {
    find_bar_of(data)->step(false);
}

void on_previous_match(GtkSearchEntry* /*entry*/, gpointer data) {
    find_bar_of(data)->step(true);
}

void on_stop_search(GtkSearchEntry* /*entry*/, gpointer data) {
    find_bar_of(data)->close();
}

void on_previous_clicked(GtkButton* /*button*/, gpointer data) {
    find_bar_of(data)->step(true);
}

void on_next_clicked(GtkButton* /*button*/, gpointer data) {
    find_bar_of(data)->step(false);
}

void on_search_mode(GObject* bar, GParamSpec* /*property*/, gpointer data) {
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)) == FALSE) {
        find_bar_of(data)->finish();
    }
}

// The controller's handlers get the box: they go when it goes, even if the view lives on.
FindBar* find_bar_in(gpointer box) {
    return find_bar_of(g_object_get_data(G_OBJECT(box), find_bar_key));
}

void on_counted_matches(WebKitFindController* /*finder*/, guint count, gpointer box) {
    find_bar_in(box)->show_count(count);
}

void on_failed_to_find(WebKitFindController* /*finder*/, gpointer box) {
    find_bar_in(box)->show_failure();
}

// Esc, the close button and Tab out of the bar all end here.
void on_view_focus_enter(GtkEventControllerFocus* /*controller*/, gpointer box) {
    find_bar_in(box)->page_focused();
}

void on_view_pressed(GtkGestureClick* /*gesture*/, gint /*presses*/, gdouble /*x*/, gdouble /*y*/,
                     gpointer box) {
    find_bar_in(box)->page_clicked();
}

// Shift+Enter in the entry: GtkText activates on Enter whatever the modifiers, so this is
// caught before it.
gboolean on_entry_key(GtkEventControllerKey* /*controller*/, guint key, guint /*code*/,
                      GdkModifierType state, gpointer data) {
    const bool enter = key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter;
    if (enter && (state & GDK_SHIFT_MASK) != 0) {
        find_bar_of(data)->step(true);
        return TRUE;
    }
    return FALSE;
}

// A screen reader would read an icon button by its image's type name, not its tooltip.
void name_for_readers(GtkWidget* widget, const char* name) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

// The search bar's own close button: the one button under `bar` outside `content`.
GtkWidget* close_button_of(GtkWidget* bar, GtkWidget* content) {
    for (GtkWidget* child = gtk_widget_get_first_child(bar); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (child == content) {
            continue;
        }
        if (GTK_IS_BUTTON(child)) {
            return child;
        }
        if (GtkWidget* found = close_button_of(child, content)) {
            return found;
        }
    }
    return nullptr;
}

GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip,
                       void (*handler)(GtkButton*, gpointer), FindBar* bar) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    name_for_readers(button, name);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);
    connect_signal(button, "clicked", handler, bar);
    return button;
}

GtkWidget* FindBar::build(GtkWidget* box) {
    m_entry = gtk_search_entry_new();
    gtk_search_entry_set_search_delay(GTK_SEARCH_ENTRY(m_entry), 100);
    g_object_set(m_entry, "placeholder-text", "Buscar en la página", nullptr);
    name_for_readers(m_entry, "Buscar en la página");
    gtk_widget_set_size_request(m_entry, 280, -1);
    connect_signal(m_entry, "search-changed", on_search_changed, this);
    connect_signal(m_entry, "activate", on_activate, this);
    connect_signal(m_entry, "next-match", on_next_match, this);
    connect_signal(m_entry, "previous-match", on_previous_match, this);
    connect_signal(m_entry, "stop-search", on_stop_search, this);
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    connect_signal(keys, "key-pressed", on_entry_key, this);
    gtk_widget_add_controller(m_entry, keys);

    // Entry and arrows read as one control, as in GNOME's own find bars.
    GtkWidget* linked = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(linked, "linked");
    gtk_box_append(GTK_BOX(linked), m_entry);
    gtk_box_append(GTK_BOX(linked),
                   icon_button("go-up-symbolic", "Anterior", "Anterior (Mayús+Intro)",
                               on_previous_clicked, this));
    gtk_box_append(GTK_BOX(linked), icon_button("go-down-symbolic", "Siguiente",
                                                "Siguiente (Intro)", on_next_clicked, this));

    m_count = gtk_label_new(nullptr);
    gtk_widget_add_css_class(m_count, "dim-label");
    gtk_label_set_width_chars(GTK_LABEL(m_count), 18);
    gtk_label_set_xalign(GTK_LABEL(m_count), 0.0F);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_box_append(GTK_BOX(content), linked);
    gtk_box_append(GTK_BOX(content), m_count);

    m_bar = gtk_search_bar_new();
    gtk_search_bar_set_child(GTK_SEARCH_BAR(m_bar), content);
    // Not connected to the entry: the bar would empty it on closing, and F3 could not find the
    // last search again.
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(m_bar), TRUE);
    if (GtkWidget* close = close_button_of(m_bar, content)) {
        name_for_readers(close, "Cerrar");
        gtk_widget_set_tooltip_text(close, "Cerrar (Esc)");
    }
    connect_signal(m_bar, "notify::search-mode-enabled", on_search_mode, this);
    gtk_widget_set_visible(m_bar, FALSE);

    connect_signal_to(m_finder, "counted-matches", on_counted_matches, box);
    connect_signal_to(m_finder, "failed-to-find-text", on_failed_to_find, box);

    GtkEventController* focus = gtk_event_controller_focus_new();
    connect_signal_to(focus, "enter", on_view_focus_enter, box);
    gtk_widget_add_controller(GTK_WIDGET(m_view), focus);
    // Before the page's own handling, which takes the focus on a press; nothing is claimed.
    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    connect_signal_to(press, "pressed", on_view_pressed, box);
    gtk_widget_add_controller(GTK_WIDGET(m_view), GTK_EVENT_CONTROLLER(press));
    return m_bar;
}

void FindBar::open() {
    if (gtk_widget_is_focus(GTK_WIDGET(m_view)) != FALSE) {
        remember_page_focus(m_view);
        m_page_focus_kept = true;
    }
    gtk_widget_set_visible(m_bar, TRUE);
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(m_bar), TRUE);
    gtk_widget_grab_focus(m_entry);
    // Typing replaces the last search, as in a browser.
    gtk_editable_select_region(GTK_EDITABLE(m_entry), 0, -1);
}

void FindBar::step(bool backwards) {
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(m_bar)) == FALSE) {
        open();
    }
    const char* text = gtk_editable_get_text(GTK_EDITABLE(m_entry));
    if (text == nullptr || *text == '\0') {
        return;
    }
    if (!m_searching) {
        search(); // the bar was reopened on its old text: start over
        return;
    }
    if (backwards) {
        webkit_find_controller_search_previous(m_finder);
    } else {
        webkit_find_controller_search_next(m_finder);
    }
}

void FindBar::search() {
    const char* text = gtk_editable_get_text(GTK_EDITABLE(m_entry));
    gtk_widget_remove_css_class(m_entry, "error");
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(m_finder);
        gtk_label_set_text(GTK_LABEL(m_count), "");
        m_searching = false;
        return;
    }
    m_searching = true;
    webkit_find_controller_search(m_finder, text, find_options, max_counted_matches);
    webkit_find_controller_count_matches(m_finder, text, find_options, max_counted_matches);
}

void FindBar::page_focused() {
    if (m_page_focus_kept) {
        m_page_focus_kept = false;
        restore_page_focus(m_view);
    }
}

void FindBar::show_count(guint count) {
    if (!m_searching) {
        return; // a count that arrives after the bar was closed
    }
    std::string text;
    if (count == 0) {
        text = "Sin coincidencias";
    } else if (count == 1) {
        text = "1 coincidencia";
    } else if (count > max_counted_matches) {
        text = "Más de " + std::to_string(max_counted_matches) + " coincidencias";
    } else {
        text = std::to_string(count) + " coincidencias";
    }
    if (count == 0) {
        gtk_widget_add_css_class(m_entry, "error");
    }
    gtk_label_set_text(GTK_LABEL(m_count), text.c_str());
}

void FindBar::show_failure() {
    if (!m_searching) {
        return;
    }
    gtk_widget_add_css_class(m_entry, "error");
    gtk_label_set_text(GTK_LABEL(m_count), "Sin coincidencias");
}

void FindBar::finish() {
    // Hidden, not only folded: a folded bar still asks for its width, and a pop-up the page
    // opened narrower than that would be widened.
    gtk_widget_set_visible(m_bar, FALSE);
    webkit_find_controller_search_finish(m_finder);
    m_searching = false;
    gtk_label_set_text(GTK_LABEL(m_count), "");
    gtk_widget_remove_css_class(m_entry, "error");
    gtk_widget_grab_focus(GTK_WIDGET(m_view));
}

enum class Key { open, next, previous };

struct KeyBinding {
    const char* keys; // GtkShortcutTrigger syntax, alternatives separated by '|'
    Key key;
};

constexpr auto key_bindings = std::to_array<KeyBinding>({
    {"<Control>f", Key::open},
    {"F3|<Control>g", Key::next},
    {"<Shift>F3|<Control><Shift>g", Key::previous},
});

void add_shortcuts(GtkWindow* window, FindBar* bar) {
    GtkEventController* controller = gtk_shortcut_controller_new();
    // After the page, as in a browser: a page that prevents the key keeps it; one that does not
    // has it handed on to the web view's parents by the engine.
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_BUBBLE);
    for (const KeyBinding& binding : key_bindings) {
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(binding.keys);
        if (trigger == nullptr) {
            continue;
        }
        struct Target {
            FindBar* bar;
            Key key;
        };
        GtkShortcutAction* action = gtk_callback_action_new(
            [](GtkWidget* /*widget*/, GVariant* /*arguments*/, gpointer data) -> gboolean {
                const auto* target = static_cast<const Target*>(data);
                if (target->key == Key::open) {
                    target->bar->open();
                } else {
                    target->bar->step(target->key == Key::previous);
                }
                return TRUE;
            },
            new Target{bar, binding.key}, [](gpointer data) { delete static_cast<Target*>(data); });
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
                                             gtk_shortcut_new(trigger, action));
    }
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

} // namespace

GtkWidget* add_find_bar(GtkWindow* window, WebKitWebView* view) {
    auto* bar = new FindBar(view);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The box owns the bar's state; the window's shortcuts and the widgets go before it does.
    g_object_set_data_full(G_OBJECT(box), find_bar_key, bar,
                           [](gpointer data) { delete find_bar_of(data); });
    gtk_box_append(GTK_BOX(box), bar->build(box));
    gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
    keep_tab_on_page(view);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(view));
    add_shortcuts(window, bar);
    return box;
}

} // namespace orvante::shell::gtk
