#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// The main window's page that cannot be loaded (no connection, a name that does not resolve, a
// certificate that is not valid) is replaced by the program's own error page, which tries the
// same address again. Cancelled loads and loads that became downloads are left alone.
void show_error_pages(WebKitWebView* view);

} // namespace orvante::shell::gtk
