#pragma once

#include "shell/app_context.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

namespace orvante::shell::gtk {

// What the user answered to the pages' permission requests, for the rest of the run; shared by
// a window and its pop-ups.
class PermissionAnswers;
std::shared_ptr<PermissionAnswers> make_permission_answers(const AppContext& context);

// Decides the permission requests and queries of `view`: own content is asked in a bar above
// `content` (the returned box holds both, to be the window's child), once per kind for the run;
// every other origin is refused unasked.
GtkWidget* add_permission_prompts(WebKitWebView* view, GtkWidget* content,
                                  std::shared_ptr<PermissionAnswers> answers);

} // namespace orvante::shell::gtk
