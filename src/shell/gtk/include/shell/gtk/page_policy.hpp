#pragma once

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// What `view` does with its navigations and responses beyond WebKit's defaults: a response it
// cannot show, sent without "Content-Disposition: attachment", becomes a download, as WebView2
// has it; WebKit would drop it without a word.
void follow_page_policy(WebKitWebView* view);

} // namespace orvante::shell::gtk
