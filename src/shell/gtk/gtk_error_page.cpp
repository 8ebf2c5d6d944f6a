#include "shell/gtk/gtk_error_page.hpp"

#include "shell/error_page.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <optional>
#include <string>
#include <utility>

namespace orvante::shell::gtk {

namespace {

constexpr const char* state_key = "orvante-error-pages";

// What one web view's error pages keep between loads.
struct ErrorPages {
    unsigned failures = 0;            // failed loads in a row, for the retry's backoff
    bool alternate_requested = false; // the error page was asked for; its load not started yet
    bool loading_alternate = false;   // the load under way is the error page's
    bool load_failed = false;         // the load under way failed
};

ErrorPages* pages_of(WebKitWebView* view) {
    return static_cast<ErrorPages*>(g_object_get_data(G_OBJECT(view), state_key));
}

void release_pages(gpointer data) {
    delete static_cast<ErrorPages*>(data);
}

// The failures the user is told about. A cancelled load (another one started, the user
// stopped it) and a policy's end of one (a response that became a download) are no error; a
// file or scheme the engine cannot open keeps the engine's own page.
std::optional<LoadFailure> failure_of(const GError* error) {
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_FAILED ||
            error->code == WEBKIT_NETWORK_ERROR_TRANSPORT) {
            return LoadFailure::no_connection;
        }
        return std::nullopt;
    }
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE) {
        return std::nullopt;
    }
    if (error->domain == G_RESOLVER_ERROR) {
        return LoadFailure::name_not_resolved;
    }
    if (error->domain == G_TLS_ERROR) {
        return LoadFailure::certificate;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) != FALSE) {
        return LoadFailure::no_answer;
    }
    // The rest are the network's (a refused or reset connection, an unreachable host), or the
    // HTTP layer's for an answer it could not read.
    return error->domain == G_IO_ERROR ? LoadFailure::no_connection : LoadFailure::no_answer;
}

// The failing address stays the page's address, so the engine's reload (F5) asks for it again;
// with no base address the page is of an opaque origin, not the service's.
void show_error_page(WebKitWebView* view, LoadFailure failure, const char* uri) {
    ErrorPages* pages = pages_of(view);
    if (pages == nullptr || uri == nullptr) {
        return;
    }
    ++pages->failures;
    pages->load_failed = true;
    pages->alternate_requested = true;
    const std::string page = error_page_html(failure, uri, retry_delay(pages->failures));
    webkit_web_view_load_alternate_html(view, page.c_str(), uri, nullptr);
}

// A failure after the page was committed leaves what it showed: the engine's behaviour.
bool before_commit(WebKitLoadEvent event) {
    return event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED;
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                        gpointer /*data*/) {
    const std::optional<LoadFailure> failure =
        error != nullptr && before_commit(event) ? failure_of(error) : std::nullopt;
    if (!failure) {
        return FALSE;
    }
    try {
        show_error_page(view, *failure, uri);
    } catch (...) {
        return FALSE; // out of memory: the engine's own page
    }
    return TRUE;
}

// No exception is made for the certificate: the same address is only tried again.
gboolean on_tls_errors(WebKitWebView* view, gchar* uri, GTlsCertificate* /*certificate*/,
                       GTlsCertificateFlags /*errors*/, gpointer /*data*/) {
    try {
        show_error_page(view, LoadFailure::certificate, uri);
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
    ErrorPages* pages = pages_of(view);
    if (pages == nullptr) {
        return;
    }
    if (event == WEBKIT_LOAD_STARTED) {
        pages->loading_alternate = std::exchange(pages->alternate_requested, false);
        pages->load_failed = false;
    } else if (event == WEBKIT_LOAD_FINISHED && !pages->loading_alternate && !pages->load_failed) {
        pages->failures = 0; // a page of the service, or whatever the user opened, was shown
    }
}

} // namespace

void show_error_pages(WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), state_key, new ErrorPages{}, release_pages);
    connect_signal(view, "load-failed", on_load_failed, nullptr);
    connect_signal(view, "load-failed-with-tls-errors", on_tls_errors, nullptr);
    connect_signal(view, "load-changed", on_load_changed, nullptr);
}

} // namespace orvante::shell::gtk
