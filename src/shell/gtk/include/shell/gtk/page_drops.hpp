#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Files a file manager drags onto the page reach it as files. The engine hands a page only the
// files' addresses, and on a drop outside a drop zone goes to the local file in place of the
// service. The shell takes such a drag itself: it shows the page the drag as the engine would
// (dragenter, dragover, dragleave at the pointer's element) and, where the page takes the
// drop, a drop event whose dataTransfer holds the files and their bytes. Other drags (links,
// text) stay the engine's, except that a link dropped where nothing takes it no longer
// replaces the page.
void take_file_drops(WebKitWebView* view);

} // namespace orvante::shell::gtk
