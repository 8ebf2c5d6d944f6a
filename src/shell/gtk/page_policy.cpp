#include "shell/gtk/page_policy.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_window.hpp"

namespace orvante::shell::gtk {

namespace {

constexpr guint http_ok_first = 200;
constexpr guint http_ok_last = 299;
constexpr guint http_no_content = 204;
constexpr guint http_reset_content = 205;
constexpr guint middle_button = 2;
// The page's own scripts neither see nor replace what runs in this world.
constexpr const char* links_world = "orvante-links";

// A body the page asked for and the engine has no way to show. 204 and 205 leave the page as it
// is; other codes than success are the server's error answers, never a file the user wanted.
bool is_unshowable_file(WebKitResponsePolicyDecision* decision) {
    if (webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE) {
        return false;
    }
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
    return status >= http_ok_first && status <= http_ok_last && status != http_no_content &&
           status != http_reset_content;
}

// WebKit follows a middle-button click on a link in place. A browser opens it as a new window:
// so does the page's own window.open, which the new-window policy decides in `create`.
bool is_middle_click_on_link(WebKitNavigationAction* action) {
    return webkit_navigation_action_get_navigation_type(action) ==
               WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
           webkit_navigation_action_get_mouse_button(action) == middle_button;
}

void open_as_new_window(WebKitWebView* view, const char* uri) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "address", g_variant_new_string(uri));
    webkit_web_view_call_async_javascript_function(
        view, "window.open(address, '_blank', 'noopener');", -1, g_variant_builder_end(&arguments),
        links_world, nullptr, nullptr, nullptr, nullptr);
}

// Whether the window's navigation policy keeps the page where it is. An address that does not
// parse, or a window without a policy, is left to WebKit.
bool stays(WebKitWebView* view, const char* uri) {
    const std::shared_ptr<GtkWindowHooks> hooks = hooks_of(view);
    const auto url = Url::parse(uri);
    if (!url || !hooks || !hooks->on_navigation) {
        return false;
    }
    return hooks->on_navigation(*url) == NavigationResponse::stay;
}

bool keeps_page(WebKitWebView* view, WebKitNavigationPolicyDecision* decision) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr) {
        return false;
    }
    if (is_middle_click_on_link(action)) {
        open_as_new_window(view, uri);
        return true;
    }
    return stays(view, uri);
}

// Everything else is left to WebKit's default handler: attachments become downloads, what it
// can show is shown, a link aimed at a new window goes on to `create`.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        is_unshowable_file(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    bool keep = true;
    // Hooks swallow their failures by design; no exception may reach GLib. A failure, the
    // hook's or the shell's own (out of memory), lets the page go nowhere.
    try {
        keep = keeps_page(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    } catch (...) {
        keep = true;
    }
    if (!keep) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

void follow_page_policy(WebKitWebView* view) {
    connect_signal(view, "decide-policy", on_decide_policy, nullptr);
}

} // namespace orvante::shell::gtk
