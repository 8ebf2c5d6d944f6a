#include "shell/gtk/page_policy.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace orvante::shell::gtk {

namespace {

constexpr guint http_ok_first = 200;
constexpr guint http_ok_last = 299;
constexpr guint http_no_content = 204;
constexpr guint http_reset_content = 205;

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

// Everything else is left to WebKit's default handler: attachments become downloads, what it
// can show is shown.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
        is_unshowable_file(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_download(decision);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void follow_page_policy(WebKitWebView* view) {
    connect_signal(view, "decide-policy", on_decide_policy, nullptr);
}

} // namespace orvante::shell::gtk
