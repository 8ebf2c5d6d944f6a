#include "shell/gtk/shortcuts.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/wheel_zoom.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvante::shell::gtk {

namespace {

// The zoom steps browsers offer, so that Ctrl + and Ctrl - feel the same as there.
constexpr auto zoom_levels = std::to_array<double>(
    {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0, 4.0, 5.0});

double next_zoom(double current, bool larger) {
    constexpr double epsilon = 0.001;
    if (larger) {
        const auto* next = std::ranges::find_if(
            zoom_levels, [&](double level) { return level > current + epsilon; });
        return next != zoom_levels.end() ? *next : zoom_levels.back();
    }
    const auto previous =
        std::ranges::find_if(zoom_levels.rbegin(), zoom_levels.rend(),
                             [&](double level) { return level < current - epsilon; });
    return previous != zoom_levels.rend() ? *previous : zoom_levels.front();
}

enum class ShortcutAction { reload, zoom_in, zoom_out, zoom_reset, back, forward, print, nothing };

struct Binding {
    const char* keys; // GtkShortcutTrigger syntax, alternatives separated by '|'
    ShortcutAction command;
    // Capture: the shell's before the page sees it. Bubble: the page's first, as in a browser;
    // the shell gets it only when the page did not prevent it (the engine hands a key it did
    // not handle on to the web view's parents).
    GtkPropagationPhase phase;
};

constexpr auto bindings = std::to_array<Binding>({
    {"F5|<Control>r", ShortcutAction::reload, GTK_PHASE_CAPTURE},
    {"<Control>plus|<Control>equal|<Control>KP_Add", ShortcutAction::zoom_in, GTK_PHASE_CAPTURE},
    {"<Control>minus|<Control>KP_Subtract", ShortcutAction::zoom_out, GTK_PHASE_CAPTURE},
    {"<Control>0|<Control>KP_0", ShortcutAction::zoom_reset, GTK_PHASE_CAPTURE},
    {"<Alt>Left", ShortcutAction::back, GTK_PHASE_CAPTURE},
    {"<Alt>Right", ShortcutAction::forward, GTK_PHASE_CAPTURE},
    {"<Control>p", ShortcutAction::print, GTK_PHASE_BUBBLE},
    // GTK's Inspector edits the window's widgets: off, as the web inspector is. Its keys end
    // here, after the page and before GtkWindow's own bindings, which run after every
    // controller added to the window.
    {"<Control><Shift>i|<Control><Shift>d", ShortcutAction::nothing, GTK_PHASE_BUBBLE},
});

void run(WebKitWebView* view, ShortcutAction command) {
    switch (command) {
    case ShortcutAction::reload:
        webkit_web_view_reload(view);
        break;
    case ShortcutAction::zoom_in:
    case ShortcutAction::zoom_out:
        webkit_web_view_set_zoom_level(view, next_zoom(webkit_web_view_get_zoom_level(view),
                                                       command == ShortcutAction::zoom_in));
        break;
    case ShortcutAction::zoom_reset:
        webkit_web_view_set_zoom_level(view, 1.0);
        break;
    case ShortcutAction::back:
        webkit_web_view_go_back(view);
        break;
    case ShortcutAction::forward:
        webkit_web_view_go_forward(view);
        break;
    case ShortcutAction::print: {
        const auto operation = adopt(webkit_print_operation_new(view));
        GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
        webkit_print_operation_run_dialog(operation.get(),
                                          GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
        break;
    }
    case ShortcutAction::nothing:
        break;
    }
}

void add_shortcuts(GtkWindow* window, WebKitWebView* view, GtkPropagationPhase phase) {
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(controller, phase);
    for (const Binding& binding : bindings) {
        if (binding.phase != phase) {
            continue;
        }
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(binding.keys);
        if (trigger == nullptr) {
            continue;
        }
        struct Target {
            WebKitWebView* view;
            ShortcutAction command;
        };
        GtkShortcutAction* action = gtk_callback_action_new(
            [](GtkWidget* /*widget*/, GVariant* /*arguments*/, gpointer data) -> gboolean {
                const auto* target = static_cast<const Target*>(data);
                run(target->view, target->command);
                return TRUE;
            },
            new Target{view, binding.command},
            [](gpointer data) { delete static_cast<Target*>(data); });
        gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(controller),
                                             gtk_shortcut_new(trigger, action));
    }
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
    add_wheel_zoom(window, view, [](WebKitWebView* zoomed, bool larger) {
        run(zoomed, larger ? ShortcutAction::zoom_in : ShortcutAction::zoom_out);
    });
}

} // namespace

void add_browser_shortcuts(GtkWindow* window, WebKitWebView* view) {
    add_shortcuts(window, view, GTK_PHASE_CAPTURE);
    add_shortcuts(window, view, GTK_PHASE_BUBBLE);
}

} // namespace orvante::shell::gtk
