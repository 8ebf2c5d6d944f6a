#pragma once

#include <webkit/webkit.h>

#include <chrono>

namespace orvante::shell::gtk {

// Keeps note of the downloads of `session` while they run, so that the program can end them.
void track_running_downloads(WebKitNetworkSession* session);

// Cancels every download of `session` that still runs and waits, at most `bound`, for each to
// report its end: WebKit removes a cancelled download's partial file and the empty file it
// holds the final name with, but only while the program is there to hear from its network
// process. Runs the default main context meanwhile. Main thread only.
void cancel_running_downloads(WebKitNetworkSession* session, std::chrono::milliseconds bound);

} // namespace orvante::shell::gtk
