#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Changes `view`'s zoom by one step, larger or smaller.
using ZoomStep = void (*)(WebKitWebView* view, bool larger);

// Ctrl + wheel over `view`, in `window`, zooms by `step`, unless the page takes the wheel event
// for itself (a map, a canvas): it sees the event first, and its preventDefault keeps it.
void add_wheel_zoom(GtkWindow* window, WebKitWebView* view, ZoomStep step);

} // namespace orvante::shell::gtk
