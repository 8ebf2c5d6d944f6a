#pragma once

#include "shell/url.hpp"

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Has every download link that a document of `own_content`'s origin activates (<a download>,
// clicked by the user or by the page's script) start from a hidden frame of its own. WebKit keeps
// one pending navigation per frame, so of several such clicks in one go only the last would
// become a download. Other sites and foreign frames keep the engine's own behaviour.
void relay_download_links(WebKitUserContentManager* content, const Url& own_content);

} // namespace orvante::shell::gtk
