#include "shell/gtk/running_downloads.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <algorithm>
#include <vector>

namespace orvante::shell::gtk {

namespace {

constexpr const char* running_key = "orvante-running-downloads";

// The downloads of one session that have not reported their end yet; each is held until then.
class RunningDownloads {
public:
    RunningDownloads() = default;
    ~RunningDownloads() {
        for (const auto& download : m_downloads) {
            g_signal_handlers_disconnect_by_data(download.get(), this);
        }
    }
    RunningDownloads(const RunningDownloads&) = delete;
    RunningDownloads& operator=(const RunningDownloads&) = delete;

    void add(WebKitDownload* download) {
        m_downloads.push_back(retain(download));
        connect_signal(download, "finished", on_finished, this);
    }

    bool empty() const { return m_downloads.empty(); }

    void cancel_all() {
        // Cancelling reports "finished" at once or later; either way it changes the list.
        std::vector<WebKitDownload*> running;
        for (const auto& download : m_downloads) {
            running.push_back(download.get());
        }
        for (WebKitDownload* download : running) {
            webkit_download_cancel(download);
        }
    }

private:
    static void on_finished(WebKitDownload* download, gpointer data) {
        auto& downloads = static_cast<RunningDownloads*>(data)->m_downloads;
        g_signal_handlers_disconnect_by_data(download, data);
        const auto found = std::ranges::find(downloads, download, &GObjectPtr<WebKitDownload>::get);
        if (found != downloads.end()) {
            downloads.erase(found); // may release the last reference
        }
    }

    std::vector<GObjectPtr<WebKitDownload>> m_downloads;
};

void release_running(gpointer data) {
    delete static_cast<RunningDownloads*>(data);
}

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer data) {
    try {
        static_cast<RunningDownloads*>(data)->add(download);
    } catch (...) {
        // Out of memory: this one is not cancelled at the end, and WebKit leaves its files.
    }
}

gboolean on_bound_passed(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

void track_running_downloads(WebKitNetworkSession* session) {
    auto* running = new RunningDownloads();
    g_object_set_data_full(G_OBJECT(session), running_key, running, release_running);
    connect_signal(session, "download-started", on_download_started, running);
}

void cancel_running_downloads(WebKitNetworkSession* session, std::chrono::milliseconds bound) {
    auto* running =
        static_cast<RunningDownloads*>(g_object_get_data(G_OBJECT(session), running_key));
    if (running == nullptr || running->empty()) {
        return;
    }
    running->cancel_all();
    bool passed = false;
    const guint timer = g_timeout_add(static_cast<guint>(bound.count()), on_bound_passed, &passed);
    while (!running->empty() && !passed) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!passed) {
        g_source_remove(timer);
    }
}

} // namespace orvante::shell::gtk
