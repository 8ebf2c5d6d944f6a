#include "shell/gtk/gtk_clipboard.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace orvante::shell::gtk {

namespace {

// One list of files in the forms other programs read it in.
struct FileListForms {
    std::string uri_list;     // text/uri-list: each URI ended by CRLF (RFC 2483)
    std::string copied_files; // x-special/gnome-copied-files: "copy", then a URI a line
    std::string paths;        // text: the paths, one a line, as file managers offer them
};

FileListForms forms_of(const std::vector<NativePath>& files) {
    FileListForms forms{.uri_list = {}, .copied_files = "copy", .paths = {}};
    for (const NativePath& file : files) {
        const GObjectPtr<GFile> location = adopt(g_file_new_for_path(file.c_str()));
        const GCharPtr uri(g_file_get_uri(location.get()));
        const GCharPtr path(g_filename_display_name(file.c_str())); // text must be UTF-8
        forms.uri_list.append(uri.get()).append("\r\n");
        forms.copied_files.append("\n").append(uri.get());
        forms.paths.append(forms.paths.empty() ? "" : "\n").append(path.get());
    }
    return forms;
}

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

// A new provider of `data` as `mime_type`; it keeps a copy of the bytes.
GdkContentProvider* provider_for(const char* mime_type, const std::string& data) {
    const std::unique_ptr<GBytes, GBytesUnref> bytes(g_bytes_new(data.data(), data.size()));
    return gdk_content_provider_new_for_bytes(mime_type, bytes.get());
}

// GNOME Files and Thunar paste only x-special/gnome-copied-files; KDE and most others read
// text/uri-list. A copy, never a cut, so KDE's cut marker is not offered.
void set_clipboard_files(const std::vector<NativePath>& files) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return;
    }
    const FileListForms forms = forms_of(files);
    std::array<GdkContentProvider*, 3> providers = {
        provider_for("text/uri-list", forms.uri_list),
        provider_for("x-special/gnome-copied-files", forms.copied_files),
        provider_for("text/plain;charset=utf-8", forms.paths),
    };
    // The union takes the three; GDK offers the text also as UTF8_STRING and STRING on X11.
    const GObjectPtr<GdkContentProvider> content =
        adopt(gdk_content_provider_new_union(providers.data(), providers.size()));
    gdk_clipboard_set_content(gdk_display_get_clipboard(display), content.get());
}

// Shared by the waiting thread and the idle source, so either may be the last to let go.
struct ClipboardTask {
    std::vector<NativePath> files;
    std::mutex lock;
    std::condition_variable ran;
    bool done = false;
};

gboolean run_clipboard_task(gpointer data) {
    auto& task = **static_cast<std::shared_ptr<ClipboardTask>*>(data);
    set_clipboard_files(task.files);
    {
        const std::lock_guard guard(task.lock);
        task.done = true;
    }
    task.ran.notify_all();
    return G_SOURCE_REMOVE;
}

void release_clipboard_task(gpointer data) {
    delete static_cast<std::shared_ptr<ClipboardTask>*>(data);
}

} // namespace

void publish_to_clipboard(const std::vector<NativePath>& files) {
    if (g_main_context_is_owner(g_main_context_default()) != FALSE) {
        set_clipboard_files(files); // already on the main thread: waiting here would deadlock
        return;
    }
    // Always through an idle source: g_main_context_invoke would run GTK on this thread whenever
    // the main thread does not hold the context at that moment (for instance after its loop).
    auto task = std::make_shared<ClipboardTask>();
    task->files = files;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_clipboard_task,
                    new std::shared_ptr<ClipboardTask>(task), release_clipboard_task);
    // If the main loop has ended the task never runs and this thread waits for good; workers
    // are never joined, so that holds up nothing.
    std::unique_lock guard(task->lock);
    task->ran.wait(guard, [&task] { return task->done; });
}

} // namespace orvante::shell::gtk
