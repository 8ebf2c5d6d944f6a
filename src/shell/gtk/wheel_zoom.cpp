#include "shell/gtk/wheel_zoom.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace orvante::shell::gtk {

namespace {

constexpr const char* zoom_key = "orvante-wheel-zoom";
constexpr const char* pointed_key = "orvante-wheel-zoom-view";
// The page's own scripts neither see nor replace what runs in this world.
constexpr const char* zoom_world = "orvante-wheel-zoom";
constexpr const char* zoom_channel = "orvanteZoom";

// Only the page knows whether it took the event: after its own listeners on the element, the
// document and the body, a Ctrl + wheel nobody prevented becomes a zoom step instead of a scroll.
// A page that listens on the window itself, after this, still sees the event. A wheel's notch is
// one step; a touchpad's smooth scrolling takes 50 pixels a step, not one per event.
constexpr const char* zoom_script = R"js((() => {
  const pixelsPerStep = 50;
  let travelled = 0;
  addEventListener('wheel', (event) => {
    if (!event.ctrlKey || event.defaultPrevented || event.deltaY === 0) {
      return;
    }
    event.preventDefault();
    const pixels = event.deltaMode === WheelEvent.DOM_DELTA_PIXEL
        ? event.deltaY : event.deltaY * pixelsPerStep;
    travelled = Math.sign(travelled) === Math.sign(pixels) ? travelled + pixels : pixels;
    if (Math.abs(travelled) >= pixelsPerStep) {
      travelled = 0;
      webkit.messageHandlers.orvanteZoom.postMessage(pixels < 0);
    }
  }, {passive: false});
})();)js";

// One per user content manager, which a window shares with its pop-ups: the message names no
// view, so the step goes to the view the last Ctrl + wheel went to.
struct WheelZoom {
    explicit WheelZoom(ZoomStep zoom_step) : step(zoom_step) { g_weak_ref_init(&pointed, nullptr); }
    ~WheelZoom() { g_weak_ref_clear(&pointed); }
    WheelZoom(const WheelZoom&) = delete;
    WheelZoom& operator=(const WheelZoom&) = delete;

    ZoomStep step;
    GWeakRef pointed{};
};

void on_zoom_message(WebKitUserContentManager* /*manager*/, JSCValue* larger, gpointer data) {
    auto* zoom = static_cast<WheelZoom*>(data);
    const auto view = adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&zoom->pointed)));
    if (view) {
        zoom->step(view.get(), jsc_value_to_boolean(larger) != FALSE);
    }
}

WheelZoom* zoom_of(WebKitUserContentManager* manager, ZoomStep step) {
    if (auto* zoom = static_cast<WheelZoom*>(g_object_get_data(G_OBJECT(manager), zoom_key))) {
        return zoom;
    }
    auto* zoom = new WheelZoom(step);
    g_object_set_data_full(G_OBJECT(manager), zoom_key, zoom,
                           [](gpointer data) { delete static_cast<WheelZoom*>(data); });
    WebKitUserScript* script = webkit_user_script_new_for_world(
        zoom_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, zoom_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(manager, zoom_channel, zoom_world);
    connect_signal(manager, "script-message-received::orvanteZoom", on_zoom_message, zoom);
    return zoom;
}

struct PointedView {
    WheelZoom* zoom; // lives as long as the content manager, which the view holds
    WebKitWebView* view;
};

// Sees the event before the page and leaves it to the page.
gboolean on_scroll(GtkEventControllerScroll* controller, double /*dx*/, double /*dy*/,
                   gpointer data) {
    const GdkModifierType state =
        gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    if ((state & GDK_CONTROL_MASK) != 0) {
        const auto* pointed = static_cast<const PointedView*>(data);
        g_weak_ref_set(&pointed->zoom->pointed, pointed->view);
    }
    return FALSE;
}

} // namespace

void add_wheel_zoom(GtkWindow* window, WebKitWebView* view, ZoomStep step) {
    WheelZoom* zoom = zoom_of(webkit_web_view_get_user_content_manager(view), step);
    GtkEventController* controller =
        gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    auto* pointed = new PointedView{zoom, view};
    g_object_set_data_full(G_OBJECT(controller), pointed_key, pointed,
                           [](gpointer data) { delete static_cast<PointedView*>(data); });
    connect_signal(controller, "scroll", on_scroll, pointed);
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

} // namespace orvante::shell::gtk
