#pragma once

#include "shell/app.hpp"

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// The longest name a new file in `folder` may have: its file system's NAME_MAX, less when the
// whole path would pass PATH_MAX, less the suffix of WebKit's name for the file in progress.
// Asked of the nearest folder that exists, since the Downloads folder is made for a download
// when it is missing.
FileNameRules file_name_rules_in(const NativePath& folder);

// Routes every download of `session` through the download hook of the view that started it.
// Returns the handler id of the session's "download-started" connection.
gulong watch_downloads(WebKitNetworkSession* session);

} // namespace orvante::shell::gtk
