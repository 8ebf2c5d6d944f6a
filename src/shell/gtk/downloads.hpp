#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Routes every download of `session` through the download hook of the view that started it.
// Returns the handler id of the session's "download-started" connection.
gulong watch_downloads(WebKitNetworkSession* session);

} // namespace orvante::shell::gtk
