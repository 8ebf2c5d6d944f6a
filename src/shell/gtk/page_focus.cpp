#include "shell/gtk/page_focus.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace orvante::shell::gtk {

namespace {

// The page's own scripts neither see nor change what is kept in this world.
constexpr const char* focus_world = "orvante-page-focus";

// Into frames of the same origin; another origin's frame keeps its focus to itself
// (contentDocument is null). Only where typing inserts text: elsewhere the match stays selected,
// as a browser leaves it, to be copied.
constexpr const char* remember_script = R"js((() => {
  let doc = document;
  let element = doc.activeElement;
  while (element && element.contentDocument) {
    doc = element.contentDocument;
    element = doc.activeElement;
  }
  const field = element && (element.localName === 'input' || element.localName === 'textarea');
  if (!element || !(field || element.isContentEditable)) {
    window.orvantePageFocus = null;
    return;
  }
  let caret = null;
  try {
    if (field && element.selectionStart !== null) {
      caret = [element.selectionStart, element.selectionEnd, element.selectionDirection];
    }
  } catch (error) {
    // an input without a caret of its own (a checkbox): the focus alone comes back
  }
  const selection = doc.getSelection();
  const ranges = [];
  for (let i = 0; selection && i < selection.rangeCount; ++i) {
    ranges.push(selection.getRangeAt(i).cloneRange());
  }
  window.orvantePageFocus = {doc, element, caret, ranges};
})();)js";

constexpr const char* restore_script = R"js((() => {
  const kept = window.orvantePageFocus;
  window.orvantePageFocus = null;
  if (!kept || !kept.element.isConnected) {
    return;
  }
  kept.element.focus({preventScroll: true});
  if (kept.caret) {
    kept.element.setSelectionRange(...kept.caret);
    return;
  }
  const selection = kept.doc.getSelection();
  if (selection) {
    selection.removeAllRanges();
    kept.ranges.forEach((range) => selection.addRange(range));
  }
})();)js";

void run_in_focus_world(WebKitWebView* view, const char* script) {
    // Nothing to wait for; cancelled at once so no result is turned into a value here. Scripts
    // and the keys typed after them reach the page in the order they were sent.
    const auto cancelled = adopt(g_cancellable_new());
    webkit_web_view_evaluate_javascript(view, script, -1, focus_world, nullptr, cancelled.get(),
                                        nullptr, nullptr);
    g_cancellable_cancel(cancelled.get());
}

} // namespace

void remember_page_focus(WebKitWebView* view) {
    run_in_focus_world(view, remember_script);
}

void restore_page_focus(WebKitWebView* view) {
    run_in_focus_world(view, restore_script);
}

void keep_tab_on_page(WebKitWebView* view) {
    // The engine parents a text view of its own to the web view, only to translate key
    // bindings; focus moving backwards lands on it, the last child, and from then on every key
    // goes there and none to the page.
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TEXT_VIEW(child)) {
            gtk_widget_set_can_focus(child, FALSE);
        }
    }
}

} // namespace orvante::shell::gtk
