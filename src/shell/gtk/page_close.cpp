#include "shell/gtk/page_close.hpp"

#include "shell/gtk/gobject_ptr.hpp"

namespace orvante::shell::gtk {

namespace {

constexpr const char* close_key = "orvante-page-close";
// How long a page may take to answer while no question of its is on screen. WebKitGTK 2.50
// gives up on a silent page by itself much sooner, but documents no such limit.
constexpr guint answer_bound_milliseconds = 4000;
// Where the shell's own probe runs, apart from the page's scripts.
constexpr const char* probe_world = "orvante-page-close";

// A user's close of one web view's window, from the request to the page's answer; the view
// owns it.
class PageClose {
public:
    explicit PageClose(WebKitWebView* view) : m_view(view) {
        connect_signal(view, "close", on_page_close, this);
        connect_signal(view, "script-dialog", on_script_dialog, this);
        connect_signal(view, "web-process-terminated", on_process_gone, this);
    }
    ~PageClose() { stop_bound(); }
    PageClose(const PageClose&) = delete;
    PageClose& operator=(const PageClose&) = delete;

    void request(CloseWindow close) {
        m_close = close;
        if (m_state != State::idle) {
            return; // under way: asking again would queue a second question behind the first
        }
        m_state = State::asking;
        start_bound();
        // Emits "close" at once when there is no page to ask.
        webkit_web_view_try_close(m_view);
    }

private:
    enum class State {
        idle,
        asking,     // the page has not answered
        questioned, // the page asked the user, who confirms or stays
    };

    // The bound runs while the page is asked and no question of its is on screen.
    void start_bound() {
        if (m_bound == 0 && m_questions == 0) {
            m_bound = g_timeout_add(answer_bound_milliseconds, on_bound_passed, this);
        }
    }

    void stop_bound() {
        if (m_bound != 0) {
            g_source_remove(m_bound);
            m_bound = 0;
        }
    }

    // The page let its window go, or can no longer say.
    void finish() {
        if (m_state == State::idle) {
            return;
        }
        m_state = State::idle;
        stop_bound();
        m_close(m_view); // may destroy the view, and this with it
    }

    // While the engine's question is on screen the page's process waits for the answer, and
    // runs nothing else: a script sent now comes back once the user has answered. A "leave"
    // has closed the window by then; a "stay" is told by nothing else.
    void watch_question() {
        ++m_questions;
        webkit_web_view_evaluate_javascript(m_view, "0", -1, probe_world, nullptr, nullptr,
                                            on_question_answered, this);
    }

    static void on_question_answered(GObject* view, GAsyncResult* result, gpointer data) {
        GError* failure = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                         result, &failure)) {
            g_object_unref(value);
        }
        if (failure != nullptr) {
            g_error_free(failure); // a process that went has answered as well
        }
        auto& close = *static_cast<PageClose*>(data);
        --close.m_questions;
        if (close.m_state == State::questioned) {
            close.m_state = State::idle; // the user stayed
        } else if (close.m_state == State::asking) {
            close.start_bound(); // the page turns to this close only now
        }
    }

    static void on_page_close(WebKitWebView* /*view*/, gpointer data) {
        // A page's own window.close() outside a user's close is no concern of this.
        static_cast<PageClose*>(data)->finish();
    }

    static gboolean on_script_dialog(WebKitWebView* /*view*/, WebKitScriptDialog* dialog,
                                     gpointer data) {
        auto& close = *static_cast<PageClose*>(data);
        if (webkit_script_dialog_get_dialog_type(dialog) ==
            WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
            // Asked for this close or for a navigation: either way it waits for the user.
            if (close.m_state == State::asking) {
                close.m_state = State::questioned;
            }
            close.stop_bound();
            close.watch_question();
        }
        return FALSE; // the engine's own question is shown
    }

    static void on_process_gone(WebKitWebView* /*view*/, WebKitWebProcessTerminationReason /*why*/,
                                gpointer data) {
        static_cast<PageClose*>(data)->finish();
    }

    static gboolean on_bound_passed(gpointer data) {
        auto& close = *static_cast<PageClose*>(data);
        close.m_bound = 0;
        close.finish();
        return G_SOURCE_REMOVE;
    }

    WebKitWebView* m_view;
    CloseWindow m_close = nullptr;
    State m_state = State::idle;
    int m_questions = 0; // the engine's questions on screen
    guint m_bound = 0;
};

void release_close(gpointer data) {
    delete static_cast<PageClose*>(data);
}

} // namespace

void close_when_page_agrees(WebKitWebView* view, CloseWindow close) {
    auto* page_close = static_cast<PageClose*>(g_object_get_data(G_OBJECT(view), close_key));
    if (page_close == nullptr) {
        try {
            page_close = new PageClose(view);
        } catch (...) {
            close(view); // out of memory: the window goes without asking
            return;
        }
        g_object_set_data_full(G_OBJECT(view), close_key, page_close, release_close);
    }
    page_close->request(close);
}

} // namespace orvante::shell::gtk
