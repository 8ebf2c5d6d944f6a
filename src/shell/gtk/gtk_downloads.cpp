#include "shell/gtk/gtk_downloads.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_platform.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/launcher_progress.hpp"
#include "shell/gtk/popup_lifetime.hpp"
#include "shell/gtk/running_downloads.hpp"
#include "shell/url.hpp"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace orvante::shell::gtk {

namespace {

constexpr const char* download_key = "orvante-download";
constexpr const char* progress_key = "orvante-launcher-progress";
constexpr std::string_view in_progress_suffix = ".wkdownload";
constexpr std::string_view pdf_viewer_scheme = "webkit-pdfjs-viewer";

struct DownloadState {
    std::uint64_t id = 0;
    std::string uri;
    std::shared_ptr<GtkWindowHooks> hooks; // those of the view that started the download
    bool failed = false;
    std::shared_ptr<LauncherProgress> progress; // none without a session bus
    bool writing = false;                       // a destination was given: its bytes show
};

std::uint64_t next_download_id() {
    static std::uint64_t last = 0; // only touched on the main thread
    return ++last;
}

void release_state(gpointer data) {
    delete static_cast<DownloadState*>(data);
}

void release_progress(gpointer data) {
    delete static_cast<std::shared_ptr<LauncherProgress>*>(data);
}

// The announced length; WebKit says 0 when there is none.
std::optional<std::uint64_t> announced_length(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const guint64 length =
        response != nullptr ? webkit_uri_response_get_content_length(response) : 0;
    if (length == 0 || length == G_MAXUINT64) {
        return std::nullopt;
    }
    return length;
}

void report_bytes(WebKitDownload* download, const DownloadState& state) {
    if (state.progress && state.writing) {
        state.progress->update(state.id, webkit_download_get_received_data_length(download),
                               announced_length(download));
    }
}

// Hooks swallow their failures by design, and no exception may cross into GLib: a hook that
// throws is treated as one that gave no answer.
std::optional<bool> call_hook(const GtkWindowHooks& hooks, DownloadEvent& event) {
    try {
        LabelledWebview webview(hooks.label);
        return hooks.on_download(webview, event);
    } catch (...) {
        return std::nullopt;
    }
}

// A name taken from outside WebKit, which cleans its own: it must stay one file name, and its
// native form must be the whole of it.
std::optional<std::string> as_file_name(std::string name) {
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

// The built-in PDF viewer saves the document it shows through a blob: address of its own
// scheme, which WebKit names "document.pdf" whatever the document. Its own name is that of the
// response the view shows: the Content-Disposition file name, else the address's last segment.
std::optional<std::string> pdf_viewer_document_name(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const auto address = Url::parse(uri != nullptr ? uri : "");
    if (!address || address->scheme() != "blob") {
        return std::nullopt;
    }
    const auto creator = Url::parse(address->path());
    if (!creator || creator->scheme() != pdf_viewer_scheme) {
        return std::nullopt;
    }
    WebKitWebView* view = webkit_download_get_web_view(download);
    WebKitWebResource* document =
        view != nullptr ? webkit_web_view_get_main_resource(view) : nullptr;
    WebKitURIResponse* response =
        document != nullptr ? webkit_web_resource_get_response(document) : nullptr;
    // A PDF shown in an inner frame is not the view's document: WebKit's name stays.
    if (response == nullptr ||
        g_strcmp0(webkit_uri_response_get_mime_type(response), "application/pdf") != 0) {
        return std::nullopt;
    }
    if (const char* named = webkit_uri_response_get_suggested_filename(response);
        named != nullptr && *named != '\0') {
        return as_file_name(named);
    }
    const char* shown = webkit_uri_response_get_uri(response);
    const auto shown_address = Url::parse(shown != nullptr ? shown : "");
    return shown_address ? as_file_name(last_path_segment(*shown_address)) : std::nullopt;
}

// What WebKit would name the file, in the user's Downloads folder.
NativePath proposed_destination(const char* suggested_name) {
    NativePath name = path_from_utf8(suggested_name != nullptr ? suggested_name : "");
    const auto folder = user_download_dir();
    if (!folder) {
        return name;
    }
    // With no name, the folder itself: a path whose file name is empty.
    return name.empty() ? *folder / "" : *folder / name;
}

gboolean decide_destination(WebKitDownload* download, const char* suggested_name,
                            DownloadState& state) {
    if (!state.hooks) {
        state.hooks = hooks_of(webkit_download_get_web_view(download));
    }
    if (!state.hooks || !state.hooks->on_download) {
        return FALSE; // WebKit's own choice of destination
    }
    const std::optional<std::string> document_name = pdf_viewer_document_name(download);
    DownloadEvent event = DownloadRequested{
        state.id, state.uri,
        proposed_destination(document_name ? document_name->c_str() : suggested_name)};
    const std::optional<bool> go_on = call_hook(*state.hooks, event);
    const auto& request = std::get<DownloadRequested>(event);
    const NativePath& destination = request.destination;
    // Without an answer there is no destination known to be free, and an existing file handed to
    // WebKit would be deleted; a path that is not a file in a folder cannot be written either.
    if (!go_on.value_or(false) || !destination.is_absolute() || !destination.has_filename()) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // WebKit fails when the folder is missing; WebView2 creates it, so do the same. If this
    // fails, WebKit's own failure reports it through "failed".
    std::error_code ignored;
    std::filesystem::create_directories(destination.parent_path(), ignored);
    // Off, WebKit deletes what is at the destination and fails; on, it writes over it: only the
    // empty file the hook made to hold the name may be written over.
    webkit_download_set_allow_overwrite(download, request.write_over ? TRUE : FALSE);
    webkit_download_set_destination(download, destination.c_str());
    state.writing = true;
    report_bytes(download, state);
    return TRUE;
}

// Each signal handler below keeps the shell's own exceptions (allocation failures) out of GLib.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
    try {
        return decide_destination(download, suggested_name, *static_cast<DownloadState*>(data));
    } catch (...) {
        webkit_download_cancel(download); // no destination known to be free
        return TRUE;
    }
}

void on_received_data(WebKitDownload* download, guint64 /*length*/, gpointer data) {
    try {
        report_bytes(download, *static_cast<DownloadState*>(data));
    } catch (...) {
    }
}

void on_failed(WebKitDownload* /*download*/, GError* /*error*/, gpointer data) {
    // "finished" always follows and reports the outcome.
    static_cast<DownloadState*>(data)->failed = true;
}

// A server that closes the connection early, after announcing the length, ends the transfer
// as if it were complete; WebKit then reports success for a truncated file.
bool cut_short(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) {
        return false;
    }
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0 || announced == G_MAXUINT64) {
        return false;
    }
    // An encoded body is announced in encoded bytes and received decoded: not comparable.
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        headers != nullptr) {
        const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
        if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) {
            return false;
        }
    }
    return webkit_download_get_received_data_length(download) != announced;
}

void on_finished(WebKitDownload* download, gpointer data) {
    auto& state = *static_cast<DownloadState*>(data);
    if (!state.failed && cut_short(download)) {
        state.failed = true;
        // Like the partial files WebKit removes on its own failures: the file is new, at a
        // destination chosen free and reserved for this download.
        if (const char* destination = webkit_download_get_destination(download);
            destination != nullptr) {
            (void)g_unlink(destination);
        }
    }
    if (state.progress && state.writing) {
        try {
            state.progress->finish(state.id, !state.failed);
        } catch (...) {
        }
    }
    if (!state.hooks || !state.hooks->on_download) {
        return;
    }
    try {
        std::optional<NativePath> path;
        if (const char* destination = webkit_download_get_destination(download);
            destination != nullptr) {
            path = NativePath(destination);
        }
        DownloadEvent event = DownloadFinished{state.id, state.uri, std::move(path), !state.failed};
        (void)call_hook(*state.hooks, event);
    } catch (...) {
    }
}

void on_download_started(WebKitNetworkSession* /*session*/, WebKitDownload* download,
                         gpointer data) {
    std::unique_ptr<DownloadState> owned;
    try {
        owned = std::make_unique<DownloadState>();
        owned->id = next_download_id();
        if (WebKitURIRequest* request = webkit_download_get_request(download); request != nullptr) {
            if (const char* uri = webkit_uri_request_get_uri(request); uri != nullptr) {
                owned->uri = uri;
            }
        }
        owned->hooks = hooks_of(webkit_download_get_web_view(download));
        owned->progress = *static_cast<std::shared_ptr<LauncherProgress>*>(data);
    } catch (...) {
        // Left alone, WebKit would pick a destination itself, and it may be an existing file.
        webkit_download_cancel(download);
        return;
    }
    DownloadState* state = owned.release();
    // The state lives as long as the download object, which outlives its signals.
    g_object_set_data_full(G_OBJECT(download), download_key, state, release_state);
    connect_signal(download, "decide-destination", on_decide_destination, state);
    connect_signal(download, "received-data", on_received_data, state);
    connect_signal(download, "failed", on_failed, state);
    connect_signal(download, "finished", on_finished, state);
}

} // namespace

FileNameRules file_name_rules_in(const NativePath& folder) {
    FileNameRules rules{NameSystem::posix, std::nullopt};
    NativePath existing = folder;
    long name_max = -1;
    for (;;) {
        errno = 0;
        name_max = ::pathconf(existing.c_str(), _PC_NAME_MAX);
        if (name_max > 0 || errno == 0 || !existing.has_relative_path()) {
            break; // a limit, no limit at all, or nothing left to ask
        }
        existing = existing.parent_path();
    }
    if (name_max <= 0) {
        return rules; // no limit known: names are used as they are
    }
    auto longest = static_cast<std::size_t>(name_max);
    if (const long path_max = ::pathconf(existing.c_str(), _PC_PATH_MAX); path_max > 0) {
        // PATH_MAX counts the terminating NUL; the name follows the folder and a separator.
        const std::size_t used = (folder / "").native().size() + 1;
        const auto whole = static_cast<std::size_t>(path_max);
        longest = std::min(longest, whole > used ? whole - used : 0);
    }
    // WebKit writes the file as NAME.wkdownload until it has finished.
    rules.longest_name =
        longest > in_progress_suffix.size() ? longest - in_progress_suffix.size() : 0;
    return rules;
}

gulong watch_downloads(WebKitNetworkSession* session) {
    // The session holds the dock's progress; each download shares it until it ends.
    auto* progress =
        new std::shared_ptr<LauncherProgress>(LauncherProgress::for_default_application());
    g_object_set_data_full(G_OBJECT(session), progress_key, progress, release_progress);
    track_running_downloads(session);
    keep_popups_for_downloads(session);
    return connect_signal(session, "download-started", on_download_started, progress);
}

} // namespace orvante::shell::gtk
