#include "shell/gtk/page_drops.hpp"

#include "shell/gtk/gobject_ptr.hpp"
#include "shell/json.hpp"
#include "shell/url.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvante::shell::gtk {

namespace {

// The page's own scripts neither see nor change what is kept in this world.
constexpr const char* drop_world = "orvante-page-drops";

// Plays one step of a drag at (x, y) for the page, as the engine dispatches drag events: "over"
// and "drop" move the drag to the element under the pointer; "drop" ends it, with a drop event
// only where the page cancelled dragover. Answers whether the page took the drop.
constexpr const char* drag_script = R"js(
const { phase, x, y, files } = JSON.parse(step);
const drag = (globalThis.drag ??= { target: null });
const transfer = new DataTransfer();
for (const file of files) {
  const bytes = Uint8Array.from(atob(file.base64), (c) => c.charCodeAt(0));
  transfer.items.add(new File([bytes], file.name, { type: file.type }));
}
const fire = (target, type) => target.dispatchEvent(new DragEvent(type, {
  bubbles: true, cancelable: true, composed: true, clientX: x, clientY: y,
  dataTransfer: transfer }));
const left = () => {
  if (drag.target?.isConnected) fire(drag.target, 'dragleave');
  drag.target = null;
};
if (phase === 'leave') {
  left();
  return false;
}
const target = document.elementFromPoint(x, y) ?? document.documentElement;
if (target !== drag.target) {
  fire(target, 'dragenter');
  left();
  drag.target = target;
}
const taken = !fire(target, 'dragover');
if (phase === 'over') return taken;
if (!taken) {
  left();
  return false;
}
drag.target = null;
fire(target, 'drop');
return true;
)js";

// A file as the page gets it.
struct PageFile {
    std::string name;
    std::string type;
    std::string base64; // empty while the drag is only over the page
};

void call_drag_script(WebKitWebView* view, const char* phase, double x, double y,
                      const std::vector<PageFile>& files, GCancellable* cancellable,
                      GAsyncReadyCallback done, gpointer data) {
    JsonArray page_files;
    page_files.reserve(files.size());
    for (const PageFile& file : files) {
        page_files.push_back(
            JsonValue::object({{"name", file.name}, {"type", file.type}, {"base64", file.base64}}));
    }
    const std::string step = to_json(JsonValue::object(
        {{"phase", phase}, {"x", x}, {"y", y}, {"files", std::move(page_files)}}));
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "step", g_variant_new_string(step.c_str()));
    webkit_web_view_call_async_javascript_function(view, drag_script, -1,
                                                   g_variant_builder_end(&arguments), drop_world,
                                                   nullptr, cancellable, done, data);
}

// A step whose answer nothing waits for. Cancelled at once so that no result is turned into a
// value; steps still reach the page in the order they were sent.
void show_drag_step(WebKitWebView* view, const char* phase, double x, double y,
                    const std::vector<PageFile>& files) {
    const auto cancelled = adopt(g_cancellable_new());
    call_drag_script(view, phase, x, y, files, cancelled.get(), nullptr, nullptr);
    g_cancellable_cancel(cancelled.get());
}

std::string display_name(GFile* file) {
    const GCharPtr path(g_file_get_path(file));
    const GCharPtr name(g_filename_display_basename(path.get()));
    return name.get();
}

std::string mime_type(const std::string& name, const guchar* data, gsize size) {
    const GCharPtr content_type(g_content_type_guess(name.c_str(), data, size, nullptr));
    const GCharPtr type(g_content_type_get_mime_type(content_type.get()));
    return type != nullptr ? type.get() : "application/octet-stream";
}

// Placeholders with the files' names and types: what a page may know while the drag is over it.
std::vector<PageFile> described(const std::vector<GObjectPtr<GFile>>& files) {
    std::vector<PageFile> page_files;
    page_files.reserve(files.size());
    for (const auto& file : files) {
        std::string name = display_name(file.get());
        std::string type = mime_type(name, nullptr, 0);
        page_files.push_back(PageFile{std::move(name), std::move(type), {}});
    }
    return page_files;
}

// One drop handed to the page: its files read one after the other, then the drop step. Owns
// itself until the drop is finished; the view and the drop are held until then.
class FileDelivery {
public:
    static void start(WebKitWebView* view, GdkDrop* drop, double x, double y,
                      std::vector<GObjectPtr<GFile>> files) {
        // Released in on_answer, or in read_next when no file was left to read.
        auto* delivery = new FileDelivery(view, drop, x, y, std::move(files));
        delivery->read_next();
    }

private:
    FileDelivery(WebKitWebView* view, GdkDrop* drop, double x, double y,
                 std::vector<GObjectPtr<GFile>> files)
        : m_view(retain(view)), m_drop(retain(drop)), m_x(x), m_y(y), m_files(std::move(files)) {}

    void read_next() {
        if (m_next < m_files.size()) {
            g_file_load_contents_async(m_files[m_next].get(), nullptr, on_read, this);
            return;
        }
        if (m_read.empty()) {
            finish(false);
            return;
        }
        call_drag_script(m_view.get(), "drop", m_x, m_y, m_read, nullptr, on_answer, this);
    }

    static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
        auto* delivery = static_cast<FileDelivery*>(data);
        char* contents = nullptr;
        gsize size = 0;
        GError* error = nullptr;
        if (g_file_load_contents_finish(G_FILE(source), result, &contents, &size, nullptr,
                                        &error) != FALSE) {
            const GCharPtr owned(contents);
            const auto* bytes = reinterpret_cast<const guchar*>(contents);
            std::string name = display_name(G_FILE(source));
            std::string type = mime_type(name, bytes, size);
            const GCharPtr base64(g_base64_encode(bytes, size));
            delivery->m_read.push_back(PageFile{std::move(name), std::move(type), base64.get()});
        } else {
            // A folder or a file the user may not read is left out, as a browser leaves it.
            g_error_free(error);
        }
        ++delivery->m_next;
        delivery->read_next();
    }

    static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
        auto* delivery = static_cast<FileDelivery*>(data);
        GError* error = nullptr;
        JSCValue* answer = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        bool taken = false;
        if (answer != nullptr) {
            taken = jsc_value_to_boolean(answer) != FALSE;
            g_object_unref(answer);
        } else {
            // The page went away or threw: the drop was not taken.
            g_error_free(error);
        }
        delivery->finish(taken);
    }

    void finish(bool taken) {
        gdk_drop_finish(m_drop.get(), taken ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0));
        delete this;
    }

    GObjectPtr<WebKitWebView> m_view;
    GObjectPtr<GdkDrop> m_drop;
    double m_x;
    double m_y;
    std::vector<GObjectPtr<GFile>> m_files;
    std::size_t m_next = 0;
    std::vector<PageFile> m_read;
};

// What the shell knows of the drag over one web view. A drag is the shell's once its content
// has been read as a list of local files; until then, and for anything else, it is the engine's.
struct PageDrag {
    WebKitWebView* view = nullptr; // which owns this drag and its drop target
    GObjectPtr<GCancellable> reading;
    bool read = false;
    std::vector<GObjectPtr<GFile>> files;
    std::vector<PageFile> described;
    // Every address the drag carries, files or not.
    std::vector<std::string> addresses;
    // The addresses of the last drop left to the engine, which goes to the first of them when
    // no element takes it: the one navigation the shell refuses.
    std::vector<std::string> left_to_engine;
    // A drop that came before its content was read; handed over once it is.
    GObjectPtr<GdkDrop> early_drop;
    double early_x = 0;
    double early_y = 0;

    ~PageDrag() { forget(); }

    bool taken() const { return read && !files.empty(); }

    void forget() {
        if (reading) {
            g_cancellable_cancel(reading.get());
        }
        reading.reset();
        read = false;
        files.clear();
        described.clear();
        addresses.clear();
        early_drop.reset();
    }
};

using PageDragRef = std::shared_ptr<PageDrag>;

bool offers_files(GdkDrop* drop) {
    GdkContentFormats* formats = gdk_drop_get_formats(drop);
    return gdk_content_formats_contain_gtype(formats, GDK_TYPE_FILE_LIST) != FALSE ||
           gdk_content_formats_contain_mime_type(formats, "text/uri-list") != FALSE ||
           gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.files") !=
               FALSE ||
           gdk_content_formats_contain_mime_type(formats, "application/vnd.portal.filetransfer") !=
               FALSE;
}

std::vector<GObjectPtr<GFile>> entries(const GValue* value) {
    std::vector<GObjectPtr<GFile>> files;
    for (auto* item = static_cast<GSList*>(g_value_get_boxed(value)); item != nullptr;
         item = item->next) {
        files.push_back(retain(G_FILE(item->data)));
    }
    return files;
}

// Local files are the shell's only when every entry is one; a list with a link or a remote
// file stays the engine's.
bool all_local(const std::vector<GObjectPtr<GFile>>& files) {
    for (const auto& file : files) {
        if (g_file_is_native(file.get()) == FALSE) {
            return false;
        }
    }
    return true;
}

// The address as the engine writes it, so that the two spellings compare.
std::string canonical_address(const char* uri) {
    const auto url = Url::parse(uri != nullptr ? uri : "");
    return url ? url->href() : std::string();
}

void read_entries(PageDrag& drag, const GValue* value) {
    std::vector<GObjectPtr<GFile>> files = entries(value);
    for (const auto& file : files) {
        const GCharPtr uri(g_file_get_uri(file.get()));
        drag.addresses.push_back(canonical_address(uri.get()));
    }
    if (all_local(files)) {
        drag.files = std::move(files);
        drag.described = described(drag.files);
    }
}

void on_files_read(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::weak_ptr<PageDrag>> weak(
        static_cast<std::weak_ptr<PageDrag>*>(data));
    GError* error = nullptr;
    const GValue* value = gdk_drop_read_value_finish(GDK_DROP(source), result, &error);
    const PageDragRef drag = weak->lock();
    if (value == nullptr) {
        // Cancelled when the drag left or another came; otherwise the content is no file list.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) != FALSE;
        g_error_free(error);
        if (cancelled) {
            return;
        }
    }
    if (!drag) {
        return;
    }
    drag->read = true;
    drag->reading.reset();
    if (value != nullptr) {
        read_entries(*drag, value);
    }
    if (drag->early_drop) {
        GObjectPtr<GdkDrop> drop = std::move(drag->early_drop);
        if (drag->taken()) {
            FileDelivery::start(drag->view, drop.get(), drag->early_x, drag->early_y,
                                std::move(drag->files));
        } else {
            // Too late for the engine, which never saw this drop: nothing is dropped.
            gdk_drop_finish(drop.get(), static_cast<GdkDragAction>(0));
        }
        drag->forget();
    }
}

PageDrag& drag_of(gpointer data) {
    return **static_cast<PageDragRef*>(data);
}

gboolean on_accept(GtkDropTargetAsync* /*target*/, GdkDrop* drop, gpointer /*data*/) {
    return offers_files(drop) ? TRUE : FALSE;
}

GdkDragAction on_motion(GtkDropTargetAsync* /*target*/, GdkDrop* /*drop*/, double x, double y,
                        gpointer data) {
    PageDrag& drag = drag_of(data);
    if (!drag.taken()) {
        return static_cast<GdkDragAction>(0); // the engine's, or not known yet
    }
    show_drag_step(drag.view, "over", x, y, drag.described);
    return GDK_ACTION_COPY;
}

GdkDragAction on_enter(GtkDropTargetAsync* target, GdkDrop* drop, double x, double y,
                       gpointer data) {
    PageDrag& drag = drag_of(data);
    drag.forget();
    drag.reading = adopt(g_cancellable_new());
    gdk_drop_read_value_async(drop, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, drag.reading.get(),
                              on_files_read,
                              new std::weak_ptr<PageDrag>(*static_cast<PageDragRef*>(data)));
    return on_motion(target, drop, x, y, data);
}

void on_leave(GtkDropTargetAsync* /*target*/, GdkDrop* /*drop*/, gpointer data) {
    PageDrag& drag = drag_of(data);
    if (drag.early_drop) {
        return; // dropped: the content is still being read for it
    }
    if (drag.taken()) {
        show_drag_step(drag.view, "leave", 0, 0, drag.described);
    }
    drag.forget();
}

gboolean on_drop(GtkDropTargetAsync* /*target*/, GdkDrop* drop, double x, double y, gpointer data) {
    PageDrag& drag = drag_of(data);
    if (drag.taken()) {
        FileDelivery::start(drag.view, drop, x, y, std::move(drag.files));
        drag.forget();
        return TRUE;
    }
    if (!drag.read && drag.reading) {
        // Let go before its content was read: it may be files, which the engine must not get.
        drag.early_drop = retain(drop);
        drag.early_x = x;
        drag.early_y = y;
        return TRUE;
    }
    drag.left_to_engine = std::move(drag.addresses);
    drag.forget();
    return FALSE;
}

// A drop outside the zones of a page never replaces the service: the navigation the engine
// starts for the address dropped is refused. The page's own navigations are decided as before.
gboolean on_decide_policy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    PageDrag& drag = drag_of(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || drag.left_to_engine.empty()) {
        return FALSE;
    }
    // Only the first navigation after the drop can be the engine's for it.
    const std::vector<std::string> dropped = std::exchange(drag.left_to_engine, {});
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_OTHER) {
        return FALSE; // a link the user clicked, a form, a reload: the page's
    }
    const std::string address =
        canonical_address(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    for (const std::string& entry : dropped) {
        if (!address.empty() && entry == address) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void release_drag(gpointer data) {
    delete static_cast<PageDragRef*>(data);
}

} // namespace

void take_file_drops(WebKitWebView* view) {
    // Which drags are files is decided in on_accept, from the formats each one offers.
    GtkDropTargetAsync* target = gtk_drop_target_async_new(nullptr, GDK_ACTION_COPY);
    // Before the engine's own drop target on the same widget, which would take the drag.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    auto* drag = new PageDragRef(std::make_shared<PageDrag>());
    (*drag)->view = view;
    // Kept by the view, which outlives its controllers and is the last to emit a signal here.
    g_object_set_data_full(G_OBJECT(view), "orvante-page-drag", drag, release_drag);
    connect_signal(target, "accept", on_accept, drag);
    connect_signal(target, "drag-enter", on_enter, drag);
    connect_signal(target, "drag-motion", on_motion, drag);
    connect_signal(target, "drag-leave", on_leave, drag);
    connect_signal(target, "drop", on_drop, drag);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(target));
    connect_signal(view, "decide-policy", on_decide_policy, drag);
}

} // namespace orvante::shell::gtk
