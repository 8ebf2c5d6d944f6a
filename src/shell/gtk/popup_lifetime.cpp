#include "shell/gtk/popup_lifetime.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/page_close.hpp"

#include <memory>

namespace orvante::shell::gtk {

namespace {

constexpr const char* life_key = "orvante-popup-life";
constexpr const char* hold_key = "orvante-popup-hold";
// How long a closed pop-up waits for a navigation or an announced download to show itself.
constexpr guint wait_milliseconds = 10000;

// One pop-up window from its creation to its end; the window owns it.
class PopupLife {
public:
    PopupLife(GtkWindow* window, WebKitWebView* view) : m_window(window), m_view(view) {}
    ~PopupLife() { stop_sources(); }
    PopupLife(const PopupLife&) = delete;
    PopupLife& operator=(const PopupLife&) = delete;

    // Off the screen at once; the window goes once nothing it holds can still be lost. A page
    // that closed itself has had its loads stopped, so the navigation it had just asked for is
    // made again, unseen.
    void close(bool load_again) {
        if (m_window == nullptr) {
            return;
        }
        gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
        if (load_again && m_navigation && webkit_web_view_is_loading(m_view) == FALSE) {
            const GObjectPtr<WebKitURIRequest> request = std::move(m_navigation);
            webkit_web_view_load_request(m_view, request.get());
        }
        if (!m_closing) {
            m_closing = true;
            m_wait = g_timeout_add(wait_milliseconds, on_wait_over, this);
        }
        settle_later();
    }

    // A navigation the user asked for in the page; a frame's own loads are no concern of ours.
    void note_navigation(WebKitNavigationAction* action) {
        if (webkit_navigation_action_is_user_gesture(action) == FALSE) {
            return;
        }
        if (WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            request != nullptr) {
            const char* method = webkit_uri_request_get_http_method(request);
            // A form's body cannot be sent again: only what a link or a script's address asks.
            m_navigation = method == nullptr || g_str_equal(method, "GET") != FALSE
                               ? retain(request)
                               : nullptr;
        }
    }

    void note_load(WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED) {
            m_has_page = true;
            m_navigation.reset();
        }
        settle_later();
    }

    void note_load_failure(const GError* error) {
        if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) != FALSE) {
            m_download_announced = true; // the response is becoming a download
            m_navigation.reset();
        } else if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ==
                   FALSE) {
            m_navigation.reset(); // a cancelled one is what a page that closes itself leaves
        }
        settle_later();
    }

    void download_started() {
        m_download_announced = false;
        m_navigation.reset();
        ++m_downloads;
        if (!m_has_page) {
            close(false); // its only content became a download
        }
    }

    void download_placed() {
        --m_downloads;
        settle_later();
    }

    WebKitWebView* view() const { return m_view; }

    // The window is being destroyed, by us or with the main window.
    void window_gone() {
        stop_sources();
        m_window = nullptr;
        m_view = nullptr;
    }

private:
    bool busy() const {
        return m_navigation || m_download_announced || m_downloads > 0 ||
               webkit_web_view_is_loading(m_view) != FALSE;
    }

    // Decided from the main loop, once the engine's signals of the moment have all come:
    // an interrupted load's download is announced just after it.
    void settle_later() {
        if (m_closing && m_window != nullptr && m_settle == 0) {
            m_settle = g_idle_add(on_settle, this);
        }
    }

    static gboolean on_settle(gpointer data) {
        auto& life = *static_cast<PopupLife*>(data);
        life.m_settle = 0;
        if (!life.busy()) {
            gtk_window_destroy(life.m_window); // this life ends with the window
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_wait_over(gpointer data) {
        auto& life = *static_cast<PopupLife*>(data);
        life.m_wait = 0;
        life.m_navigation.reset();
        life.m_download_announced = false;
        life.settle_later();
        return G_SOURCE_REMOVE;
    }

    void stop_sources() {
        for (guint* source : {&m_settle, &m_wait}) {
            if (*source != 0) {
                g_source_remove(*source);
                *source = 0;
            }
        }
    }

    GtkWindow* m_window; // the owner; none once it is being destroyed
    WebKitWebView* m_view;
    bool m_has_page = false; // a document of its own has been shown
    bool m_closing = false;
    bool m_download_announced = false;
    GObjectPtr<WebKitURIRequest> m_navigation; // asked for, not yet shown or become a download
    int m_downloads = 0;                       // started here, not yet given their destination
    guint m_settle = 0;
    guint m_wait = 0;
};

using SharedLife = std::shared_ptr<PopupLife>;

void release_life(gpointer data) {
    delete static_cast<SharedLife*>(data);
}

// A pop-up's life, found from its web view while the view is in its window.
SharedLife* stored_life(WebKitWebView* view) {
    GtkRoot* root = view != nullptr ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
    return root != nullptr ? static_cast<SharedLife*>(g_object_get_data(G_OBJECT(root), life_key))
                           : nullptr;
}

PopupLife* life_of(WebKitWebView* view) {
    SharedLife* life = stored_life(view);
    return life != nullptr ? life->get() : nullptr;
}

// The signal handlers below touch only the pop-up's own state: nothing in them can throw.

void on_page_close(WebKitWebView* view, gpointer /*data*/) {
    if (PopupLife* life = life_of(view)) {
        life->close(true);
    }
}

void close_unseen(WebKitWebView* view) {
    if (PopupLife* life = life_of(view)) {
        // A page that agreed has had on_page_close close it already; closing twice is nothing.
        life->close(false);
    }
}

gboolean on_close_request(GtkWindow* /*window*/, gpointer data) {
    // Once its page lets it go, the window goes as soon as it has nothing left to lose.
    close_when_page_agrees(static_cast<PopupLife*>(data)->view(), close_unseen);
    return TRUE;
}

void on_window_destroy(GtkWidget* /*window*/, gpointer data) {
    static_cast<PopupLife*>(data)->window_gone();
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer /*data*/) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (PopupLife* life = life_of(view)) {
            life->note_navigation(webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        }
    }
    return FALSE; // only watched: the decision is made elsewhere
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
    if (PopupLife* life = life_of(view)) {
        life->note_load(event);
    }
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent /*event*/, gchar* /*uri*/,
                        GError* error, gpointer /*data*/) {
    if (PopupLife* life = life_of(view)) {
        life->note_load_failure(error);
    }
    return FALSE;
}

// Held by a pop-up's download until it has its destination; the pop-up waits for its holds.
class DownloadHold {
public:
    explicit DownloadHold(std::weak_ptr<PopupLife> life) : m_life(std::move(life)) {
        if (const auto life_now = m_life.lock()) {
            life_now->download_started();
        }
    }
    ~DownloadHold() {
        if (const auto life = m_life.lock()) {
            life->download_placed();
        }
    }
    DownloadHold(const DownloadHold&) = delete;
    DownloadHold& operator=(const DownloadHold&) = delete;

private:
    std::weak_ptr<PopupLife> m_life;
};

void release_hold(gpointer data) {
    delete static_cast<DownloadHold*>(data);
}

void end_hold(WebKitDownload* download) {
    g_object_set_data(G_OBJECT(download), hold_key, nullptr);
}

void on_created_destination(WebKitDownload* download, gchar* /*destination*/, gpointer /*data*/) {
    end_hold(download);
}

void on_download_finished(WebKitDownload* download, gpointer /*data*/) {
    end_hold(download);
}

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer /*data*/) {
    SharedLife* life = stored_life(webkit_download_get_web_view(download));
    if (life == nullptr) {
        return; // the main window's, or a pop-up already gone
    }
    try {
        g_object_set_data_full(G_OBJECT(download), hold_key, new DownloadHold(*life), release_hold);
    } catch (...) {
        return; // out of memory: the pop-up does not wait for this one
    }
    connect_signal(download, "created-destination", on_created_destination, nullptr);
    connect_signal(download, "finished", on_download_finished, nullptr);
}

} // namespace

void manage_popup(GtkWindow* window, WebKitWebView* view) {
    auto* life = new SharedLife(std::make_shared<PopupLife>(window, view));
    g_object_set_data_full(G_OBJECT(window), life_key, life, release_life);
    connect_signal(window, "close-request", on_close_request, life->get());
    connect_signal(window, "destroy", on_window_destroy, life->get());
    connect_signal(view, "close", on_page_close, nullptr);
    connect_signal(view, "decide-policy", on_decide_policy, nullptr);
    connect_signal(view, "load-changed", on_load_changed, nullptr);
    connect_signal(view, "load-failed", on_load_failed, nullptr);
}

void keep_popups_for_downloads(WebKitNetworkSession* session) {
    connect_signal(session, "download-started", on_download_started, nullptr);
}

} // namespace orvante::shell::gtk
