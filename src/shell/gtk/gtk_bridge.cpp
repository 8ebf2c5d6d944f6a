#include "shell/gtk/gtk_bridge.hpp"

#include "shell/bridge_script.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_platform.hpp"
#include "shell/gtk/gtk_window.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <libsoup/soup.h>
#include <string>
#include <string_view>
#include <utility>

namespace orvante::shell::gtk {

namespace {

constexpr const char* top_document_key = "orvante-top-document";

// While a load is under way the view reports the address it goes to, and the document shown
// may yet stay (the load fails, or ends as a download); from its commit on, it is the new one.
void on_top_document_load(WebKitWebView* view, WebKitLoadEvent event, gpointer /*data*/) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        g_object_set_data_full(G_OBJECT(view), top_document_key,
                               g_strdup(uri != nullptr ? uri : ""), g_free);
    }
}

// The address of the top document the view shows; empty before its first commit.
std::string_view top_document_address(WebKitWebView* view) {
    const auto* address =
        view != nullptr
            ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), top_document_key))
            : nullptr;
    return address != nullptr ? address : "";
}

// The process has one default web context, so one service answers its scheme at a time.
std::weak_ptr<GtkBridgeService>& active_service() {
    static std::weak_ptr<GtkBridgeService> service;
    return service;
}

using MaybeMonitor = std::optional<MonitorInfo>;

std::optional<NativePath> folder_path(const char* folder) {
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return NativePath(folder);
}

std::optional<NativePath> special_folder(GUserDirectory directory) {
    return folder_path(g_get_user_special_dir(directory));
}

MonitorInfo monitor_info(GdkMonitor* monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);
    const std::int64_t scale = gdk_monitor_get_scale_factor(monitor);
    const char* connector = gdk_monitor_get_connector(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    const char* name = connector != nullptr ? connector : model;
    return MonitorInfo{
        .name = name != nullptr ? std::optional<std::string>(name) : std::nullopt,
        .position = {geometry.x * scale, geometry.y * scale},
        .size = {geometry.width * scale, geometry.height * scale},
        .scale_factor = static_cast<double>(scale),
    };
}

bool is_wayland(GdkDisplay* display) {
    const GType wayland = g_type_from_name("GdkWaylandDisplay");
    return wayland != 0 && g_type_is_a(G_OBJECT_TYPE(display), wayland);
}

// The calling web view and its window, as GTK 4 sees them. GTK 4 has no window positions, no
// pointer position outside a window, no primary monitor and no always-on-top; the window
// manager's own frame is invisible to it, so the outer size is unknown too.
class GtkBridgeHost final : public BridgeHost {
public:
    GtkBridgeHost(WebKitWebView* view, GtkBridgeService& service)
        : m_view(view), m_service(service) {}

    std::string window_title() const override {
        const char* title = m_window != nullptr ? gtk_window_get_title(m_window) : nullptr;
        return title != nullptr ? title : "";
    }

    std::optional<PhysicalSize> inner_size() const override {
        GtkWidget* content = m_window != nullptr ? gtk_window_get_child(m_window) : nullptr;
        if (content == nullptr) {
            return std::nullopt;
        }
        return physical_size(content);
    }
    std::optional<PhysicalSize> outer_size() const override { return std::nullopt; }
    std::optional<PhysicalPosition> inner_position() const override { return std::nullopt; }
    std::optional<PhysicalPosition> outer_position() const override { return std::nullopt; }

    double scale_factor() const override { return static_cast<double>(scale()); }

    std::optional<bool> window_flag(WindowFlag flag) const override {
        if (m_window == nullptr) {
            return std::nullopt;
        }
        switch (flag) {
        case WindowFlag::fullscreen:
            return gtk_window_is_fullscreen(m_window) != FALSE;
        case WindowFlag::maximized:
            return gtk_window_is_maximized(m_window) != FALSE;
        case WindowFlag::minimized:
            return minimized();
        case WindowFlag::focused:
            return gtk_window_is_active(m_window) != FALSE;
        case WindowFlag::decorated:
            return gtk_window_get_decorated(m_window) != FALSE;
        case WindowFlag::resizable:
            return gtk_window_get_resizable(m_window) != FALSE;
        case WindowFlag::closable:
            return gtk_window_get_deletable(m_window) != FALSE;
        case WindowFlag::visible:
            return gtk_widget_get_visible(GTK_WIDGET(m_window)) != FALSE;
        case WindowFlag::enabled:
            return gtk_widget_get_sensitive(GTK_WIDGET(m_window)) != FALSE;
        case WindowFlag::maximizable:
        case WindowFlag::minimizable:
        case WindowFlag::always_on_top:
            return std::nullopt;
        }
        return std::nullopt;
    }

    // GTK draws the dark variant of a theme when the application prefers it or the theme is a
    // "-dark" one.
    std::optional<Theme> theme() const override {
        GtkSettings* settings = gtk_widget_get_settings(widget());
        if (settings == nullptr) {
            return std::nullopt;
        }
        gboolean prefer_dark = FALSE;
        char* raw_name = nullptr;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                     &raw_name, nullptr);
        const GCharPtr name(raw_name);
        const std::string_view theme_name = name ? name.get() : "";
        const bool dark_theme =
            theme_name.size() >= 5 &&
            g_ascii_strcasecmp(name.get() + theme_name.size() - 5, "-dark") == 0;
        return prefer_dark != FALSE || dark_theme ? Theme::dark : Theme::light;
    }

    std::optional<PhysicalPosition> cursor_position() const override { return std::nullopt; }

    std::optional<MaybeMonitor> current_monitor() const override {
        GdkSurface* surface = this->surface();
        GdkMonitor* monitor =
            surface != nullptr
                ? gdk_display_get_monitor_at_surface(gtk_widget_get_display(widget()), surface)
                : nullptr;
        if (monitor == nullptr) {
            return MaybeMonitor{};
        }
        return MaybeMonitor{monitor_info(monitor)};
    }

    std::optional<MaybeMonitor> primary_monitor() const override { return std::nullopt; }

    std::optional<std::vector<MonitorInfo>> available_monitors() const override {
        GListModel* monitors = gdk_display_get_monitors(gtk_widget_get_display(widget()));
        std::vector<MonitorInfo> list;
        for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
            const auto monitor =
                adopt(static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i)));
            list.push_back(monitor_info(monitor.get()));
        }
        return list;
    }

    void toggle_maximize() override {
        if (m_window == nullptr || gtk_window_get_resizable(m_window) == FALSE) {
            return;
        }
        if (gtk_window_is_maximized(m_window) != FALSE) {
            gtk_window_unmaximize(m_window);
        } else {
            gtk_window_maximize(m_window);
        }
    }

    PhysicalSize webview_size() const override {
        return m_view != nullptr ? physical_size(GTK_WIDGET(m_view)) : PhysicalSize{};
    }

    PhysicalPosition webview_position() const override {
        double x = 0;
        double y = 0;
        if (m_view != nullptr && m_window != nullptr &&
            gtk_widget_translate_coordinates(GTK_WIDGET(m_view), GTK_WIDGET(m_window), 0, 0, &x,
                                             &y) == FALSE) {
            return {};
        }
        return {static_cast<std::int64_t>(x) * scale(), static_cast<std::int64_t>(y) * scale()};
    }

    std::vector<std::string> window_labels() const override {
        GtkApplication* application =
            m_window != nullptr ? gtk_window_get_application(m_window) : nullptr;
        std::vector<std::string> labels;
        if (application == nullptr) {
            return labels;
        }
        for (GList* item = gtk_application_get_windows(application); item != nullptr;
             item = item->next) {
            const auto hooks = hooks_of(page_view_of(GTK_WINDOW(item->data)).get());
            if (hooks && std::find(labels.begin(), labels.end(), hooks->label) == labels.end()) {
                labels.push_back(hooks->label);
            }
        }
        // GTK lists the most recently focused window first; the order means nothing here.
        std::sort(labels.begin(), labels.end());
        return labels;
    }

    std::optional<NativePath> known_folder(KnownFolder folder) const override {
        g_reload_user_special_dirs_cache();
        switch (folder) {
        case KnownFolder::audio:
            return special_folder(G_USER_DIRECTORY_MUSIC);
        case KnownFolder::cache:
            return folder_path(g_get_user_cache_dir());
        case KnownFolder::config:
            return folder_path(g_get_user_config_dir());
        case KnownFolder::data:
        case KnownFolder::local_data:
            return folder_path(g_get_user_data_dir());
        case KnownFolder::desktop:
            return special_folder(G_USER_DIRECTORY_DESKTOP);
        case KnownFolder::document:
            return special_folder(G_USER_DIRECTORY_DOCUMENTS);
        case KnownFolder::download:
            return user_download_dir();
        case KnownFolder::font: {
            const auto data = folder_path(g_get_user_data_dir());
            return data ? std::optional<NativePath>(*data / "fonts") : std::nullopt;
        }
        case KnownFolder::home:
            return folder_path(g_get_home_dir());
        case KnownFolder::picture:
            return special_folder(G_USER_DIRECTORY_PICTURES);
        case KnownFolder::public_share:
            return special_folder(G_USER_DIRECTORY_PUBLIC_SHARE);
        case KnownFolder::runtime:
            // GLib falls back to the cache folder without XDG_RUNTIME_DIR; that is no runtime
            // folder.
            return folder_path(g_getenv("XDG_RUNTIME_DIR"));
        case KnownFolder::template_folder:
            return special_folder(G_USER_DIRECTORY_TEMPLATES);
        case KnownFolder::temp:
            return folder_path(g_get_tmp_dir());
        case KnownFolder::video:
            return special_folder(G_USER_DIRECTORY_VIDEOS);
        }
        return std::nullopt;
    }

    std::optional<NativePath> current_folder() const override {
        const GCharPtr folder(g_get_current_dir());
        return folder_path(folder.get());
    }

    WebviewId webview_id() const override { return m_service.webview_id(m_view); }

    bool deliver_event(WebviewId webview, const JsonValue& detail) override {
        WebKitWebView* view = m_service.find_webview(webview);
        if (view == nullptr) {
            return false;
        }
        const std::string script = event_delivery_script(
            serialized_origin(m_service.context().page_grant.own_content), detail);
        // Nothing to wait for: the page handles the event or not. With the task cancelled the
        // engine never turns the script's value into a JavaScript value of the UI process, so
        // it keeps no JavaScript context there for results nobody reads.
        const auto cancelled = adopt(g_cancellable_new());
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            cancelled.get(), nullptr, nullptr);
        g_cancellable_cancel(cancelled.get());
        return true;
    }

private:
    GtkWidget* widget() const {
        return m_window != nullptr ? GTK_WIDGET(m_window) : GTK_WIDGET(m_view);
    }

    GdkSurface* surface() const {
        return m_window != nullptr ? gtk_native_get_surface(GTK_NATIVE(m_window)) : nullptr;
    }

    std::int64_t scale() const { return gtk_widget_get_scale_factor(widget()); }

    PhysicalSize physical_size(GtkWidget* area) const {
        return {gtk_widget_get_width(area) * scale(), gtk_widget_get_height(area) * scale()};
    }

    // Wayland does not tell clients that they are minimized.
    std::optional<bool> minimized() const {
        GdkSurface* surface = this->surface();
        if (surface == nullptr || GDK_IS_TOPLEVEL(surface) == FALSE ||
            is_wayland(gtk_widget_get_display(widget()))) {
            return std::nullopt;
        }
        return (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    }

    static GtkWindow* window_of(WebKitWebView* view) {
        GtkRoot* root = view != nullptr ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
        return root != nullptr && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    }

    WebKitWebView* m_view;
    GtkWindow* m_window = window_of(m_view);
    GtkBridgeService& m_service;
};

struct Response {
    guint status = 200;
    std::string body;
    bool preflight = false;
};

Response error_response(guint status, std::string_view text) {
    return Response{status, to_json(JsonValue::object({{"error", text}})), false};
}

// Reads at most one byte past the limit, so the bridge can tell an oversized body apart. Fails
// with the stream's error.
Status read_body(WebKitURISchemeRequest* request, std::string& body) {
    const auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
    if (!stream) {
        return Status::ok();
    }
    std::array<char, std::size_t{16} * 1024> chunk{};
    while (body.size() <= max_bridge_message_bytes) {
        GError* raw_error = nullptr;
        const gssize read =
            g_input_stream_read(stream.get(), chunk.data(), chunk.size(), nullptr, &raw_error);
        if (read < 0) {
            const GErrorPtr error(raw_error);
            return Status::failure(std::string("the message could not be read: ") +
                                   (error ? error->message : "unknown error"));
        }
        if (read == 0) {
            break;
        }
        const std::size_t room = max_bridge_message_bytes + 1 - body.size();
        body.append(chunk.data(), std::min(static_cast<std::size_t>(read), room));
    }
    return Status::ok();
}

// Writes the response; allocates nothing of C++'s, so it cannot throw. The CORS headers are the
// Fetch Standard's HTTP responses: https://fetch.whatwg.org/#http-responses
void finish(WebKitURISchemeRequest* request, guint status, std::string_view body,
            const char* origin, bool preflight) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    const auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    const auto response =
        adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), status, soup_status_get_phrase(status));
    if (!preflight) {
        webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Any origin may read the answer: the bridge has already decided what it gets to read.
    if (origin != nullptr) {
        soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin);
        soup_message_headers_append(headers, "Vary", "Origin");
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (preflight) {
        soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
        soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
        soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

const char* origin_header(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    return headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
}

void on_bridge_request(WebKitURISchemeRequest* request, gpointer /*data*/) {
    const char* origin = origin_header(request);
    Response response;
    try {
        const std::shared_ptr<GtkBridgeService> service = active_service().lock();
        if (service) {
            service->answer(request);
            return;
        }
        response = error_response(503, "the shell is shutting down");
    } catch (...) {
        // Nothing may reach GLib; the page still gets an answer it can read.
        finish(request, 500, R"({"error":"the shell failed to answer"})", origin, false);
        return;
    }
    finish(request, response.status, response.body, origin, false);
}

} // namespace

void offer_bridge(WebKitUserContentManager* content) {
    const std::string source = bridge_page_script(BridgeTransport::fetch);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void follow_top_document(WebKitWebView* view) {
    connect_signal(view, "load-changed", on_top_document_load, nullptr);
}

std::shared_ptr<GtkBridgeService> GtkBridgeService::install(const AppContext& context) {
    auto service = std::make_shared<GtkBridgeService>(context);
    active_service() = service;
    static bool registered = false;
    if (!registered) {
        const std::string scheme(bridge_scheme);
        WebKitWebContext* web_context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_bridge_request,
                                               nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
        // Fetchable from the page's origin, and not mixed content for an https page.
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        registered = true;
    }
    return service;
}

GtkBridgeService::~GtkBridgeService() {
    for (const auto& entry : m_views) {
        g_signal_handler_disconnect(entry->view, entry->load_handler);
        g_object_weak_unref(G_OBJECT(entry->view), on_view_finalized, entry.get());
    }
}

void GtkBridgeService::answer(WebKitURISchemeRequest* request) {
    const char* origin = origin_header(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* content_type =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Type") : nullptr;
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const std::shared_ptr<GtkWindowHooks> hooks = hooks_of(view);
    GtkBridgeHost host(view, *this);
    // The engine sets Origin, for iframes too. Own content framed by another site's page is
    // nobody's, as on Windows, where it cannot reach the top document that carries its calls.
    const bool own_top = shows_own_content(view);
    // The body is read only for a caller the grant lets through: WebKitGTK 2.50 crashes
    // reading one that holds a Blob or File, and no header tells.
    const BridgeResponse response = m_bridge.answer(
        host,
        BridgeRequest{
            .method = method != nullptr ? method : "",
            .path = path != nullptr ? path : "",
            .origin = origin != nullptr && own_top ? std::optional<std::string_view>(origin)
                                                   : std::nullopt,
            .content_type = content_type != nullptr ? content_type : "",
            .window_label = hooks ? std::string_view(hooks->label) : std::string_view(),
        },
        [request](std::string& body) { return read_body(request, body); });
    finish(request, static_cast<guint>(response.status), response.body, origin, response.preflight);
}

bool GtkBridgeService::shows_own_content(WebKitWebView* view) const {
    const auto url = Url::parse(top_document_address(view));
    return url && is_own_content(m_context.page_grant, *url);
}

WebviewId GtkBridgeService::webview_id(WebKitWebView* view) {
    if (view == nullptr) {
        return 0;
    }
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [view](const auto& entry) { return entry->view == view; });
    if (found != m_views.end()) {
        return (*found)->id;
    }
    auto entry = std::make_unique<WatchedView>(WatchedView{this, view, m_next_id++, 0});
    g_object_weak_ref(G_OBJECT(view), on_view_finalized, entry.get());
    entry->load_handler = connect_signal(view, "load-changed", on_load_changed, entry.get());
    m_views.push_back(std::move(entry));
    return m_views.back()->id;
}

WebKitWebView* GtkBridgeService::find_webview(WebviewId id) const {
    const auto found = std::find_if(m_views.begin(), m_views.end(),
                                    [id](const auto& entry) { return entry->id == id; });
    return found != m_views.end() ? (*found)->view : nullptr;
}

void GtkBridgeService::on_view_finalized(gpointer data, GObject* /*view*/) {
    auto* entry = static_cast<WatchedView*>(data);
    entry->service->forget(entry);
}

void GtkBridgeService::on_load_changed(WebKitWebView* /*view*/, WebKitLoadEvent event,
                                       gpointer data) {
    // Another document: the old one's listeners end with it.
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* entry = static_cast<WatchedView*>(data);
        entry->service->m_bridge.forget_webview(entry->id);
    }
}

void GtkBridgeService::forget(WatchedView* entry) {
    m_bridge.forget_webview(entry->id);
    std::erase_if(m_views, [entry](const auto& item) { return item.get() == entry; });
}

} // namespace orvante::shell::gtk
