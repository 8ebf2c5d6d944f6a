#include "shell/gtk/gtk_clipboard.hpp"

#include "shell/gtk/gobject_ptr.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace orvante::shell::gtk {

namespace {

void set_clipboard_files(const std::vector<NativePath>& files) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        return;
    }
    GSList* list = nullptr;
    for (const NativePath& file : files) {
        list = g_slist_prepend(list, g_file_new_for_path(file.c_str()));
    }
    list = g_slist_reverse(list); // oldest first, as given
    // Both the list and the GdkFileList stay ours: the clipboard keeps a copy of the boxed value.
    GdkFileList* file_list = gdk_file_list_new_from_list(list);
    gdk_clipboard_set(gdk_display_get_clipboard(display), GDK_TYPE_FILE_LIST, file_list);
    g_boxed_free(GDK_TYPE_FILE_LIST, file_list);
    g_slist_free_full(list, g_object_unref);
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
