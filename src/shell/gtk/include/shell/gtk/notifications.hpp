#pragma once

#include "shell/url.hpp"

#include <webkit/webkit.h>

namespace orvante::shell::gtk {

// Makes `origin`'s Notification.permission read "granted" or "denied" in `context`'s pages.
void set_notification_permission(WebKitWebContext* context, const Url& origin, bool allowed);

// Shows `view`'s web notifications as desktop notifications of the application (its name and
// icon); clicking one brings the window forward and tells the page.
void show_notifications_of(WebKitWebView* view);

} // namespace orvante::shell::gtk
