/*
 * Adds a page script that hands clicks on download links to a hidden iframe, where a copy of the
 * link is clicked. script_for puts the origin of our own content in front, and the script returns
 * at once in frames of another origin. In the page, three ways lead to the same relay function: a
 * listener on the window, a replaced click() for links outside the document, and a replaced
 * dispatchEvent() for click events that cannot be cancelled. The set of relayed events keeps one
 * event from being handed over twice.
 */
#include "shell/gtk/download_links.hpp"

#include "shell/bridge_events.hpp"
#include "shell/json.hpp"

#include <string>
#include <string_view>

namespace orvante::shell::gtk {

namespace {

// Run at document start in every frame; ORIGIN is defined in front of it. The copy of the link is
// clicked inside the new frame before the page's handler returns, so a blob: address the page
// revokes right after its click is still held by that frame's navigation.
constexpr std::string_view relay_script = R"js(
  if (location.origin !== ORIGIN) {
    return;
  }
  // The frame's navigation becomes a download once WebKit has decided on it, a round trip to the
  // program; removing the frame before that would cancel it.
  const FRAME_LIFETIME_MS = 30000;
  const click = HTMLElement.prototype.click;
  const relayed = new WeakSet();
  // WebKit ignores the attribute for other origins and navigates instead: those are left alone.
  // A blob: address has the origin of the document that made it.
  const isDownloadLink = (node) => node instanceof HTMLAnchorElement &&
    node.hasAttribute('download') && node.href !== '' &&
    (node.origin === location.origin || node.protocol === 'data:');
  const relay = (event, link) => {
    if (relayed.has(event)) {
      return;
    }
    relayed.add(event);
    // The page's own handler took the click, or it cannot be taken back (an untrusted event
    // made without cancelable): the engine goes on as it would.
    if (event.defaultPrevented || !event.cancelable) {
      return;
    }
    event.preventDefault();
    const frame = document.createElement('iframe');
    frame.style.display = 'none';
    frame.setAttribute('aria-hidden', 'true');
    document.documentElement.appendChild(frame);
    const copy = frame.contentDocument.createElement('a');
    copy.href = link.href;
    copy.download = link.download;
    click.call(copy);
    setTimeout(() => frame.remove(), FRAME_LIFETIME_MS);
  };
  // Links in the document, a component's shadow tree included (the click reaches the window
  // retargeted to the component): after the page's own handlers on the link and its ancestors.
  addEventListener('click', (event) => {
    const link = event.composedPath().find(isDownloadLink);
    if (link !== undefined) {
      relay(event, link);
    }
  });
  // Links the page made and never inserted, as service pages do: their click reaches no window.
  HTMLElement.prototype.click = function () {
    if (!this.isConnected && isDownloadLink(this)) {
      this.addEventListener('click', (event) => relay(event, this), {once: true});
    }
    return click.call(this);
  };
  // A click event made without cancelable, as a widely used saving helper dispatches on a link it
  // never inserts, cannot be taken back: the link gets one alike that can be.
  const dispatch = EventTarget.prototype.dispatchEvent;
  EventTarget.prototype.dispatchEvent = function (event) {
    if (!(event instanceof MouseEvent) || event.type !== 'click' || event.cancelable ||
        !isDownloadLink(this)) {
      return dispatch.call(this, event);
    }
    const takeable = new MouseEvent('click', {
      bubbles: event.bubbles, cancelable: true, composed: event.composed, view: event.view,
      detail: event.detail, screenX: event.screenX, screenY: event.screenY,
      clientX: event.clientX, clientY: event.clientY, ctrlKey: event.ctrlKey,
      shiftKey: event.shiftKey, altKey: event.altKey, metaKey: event.metaKey,
      button: event.button, buttons: event.buttons, relatedTarget: event.relatedTarget,
    });
    // One that bubbles from a link in the document reaches the window's listener above.
    if (!this.isConnected || !takeable.bubbles) {
      this.addEventListener('click', (clicked) => relay(clicked, this), {once: true});
    }
    dispatch.call(this, takeable);
    return true; // what the page's own event, which nothing could cancel, would have answered
  };
)js";

// Wraps the script in a function that is called at once: its constants stay out of the page's
// global scope, and the early return at its top is legal there. ORIGIN has to be in the serialized
// form that location.origin uses, since the script compares the two as plain strings.
std::string script_for(const Url& own_content) {
    // JSON is valid JavaScript: the origin goes in without escaping of our own.
    return "(() => {\n  const ORIGIN = " + to_json(JsonValue(serialized_origin(own_content))) +
           ";" + std::string(relay_script) + "})();\n";
}

} // namespace

// Has to be called before the page loads, as a user script takes effect in documents that start
// after it was added.
void relay_download_links(WebKitUserContentManager* content, const Url& own_content) {
    // Injected in all frames, as a download link may sit in an iframe of our own origin, and at
    // document start, so that click and dispatchEvent are replaced before the page's scripts can
    // call them or keep the originals. The two null lists set no address filter; the origin check
    // inside the script does that work.
    WebKitUserScript* script = webkit_user_script_new(
        script_for(own_content).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager holds a reference of its own, so this gives up only ours.
    webkit_user_script_unref(script);
}

} // namespace orvante::shell::gtk
