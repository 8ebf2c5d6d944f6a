#pragma once

// The WebView2 objects of the double. Each implements the highest version of its interface the
// SDK has (the lower versions are prefixes of it) and answers QueryInterface for the versions the
// scenario's runtime offers.

#include <WebView2.h>
#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "com.hpp"
#include "events.hpp"
#include "simulated_runtime.hpp"
#include "text_rules.hpp"
#include "vtable.hpp"

namespace orvante::testing::webview2 {

inline const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// What ends together: a browser process (every object of its environment) and, inside it, one
// web view (closed by its controller).
struct Scope {
    std::shared_ptr<Scope> parent;
    bool ended = false;

    bool alive() const {
        for (const Scope* scope = this; scope != nullptr; scope = scope->parent.get()) {
            if (scope->ended) {
                return false;
            }
        }
        return true;
    }
};

template <typename T> struct MemberTraits;
template <typename Class, typename T> struct MemberTraits<T Class::*> { using Type = T; };
template <auto Member> using MemberType = typename MemberTraits<decltype(Member)>::Type;

// How a field is seen through COM: strings as LPCWSTR in and CoTaskMemAlloc'd LPWSTR out.
template <typename T> struct Exposed {
    using In = T;
    using Out = T;
};
template <> struct Exposed<std::wstring> {
    using In = LPCWSTR;
    using Out = LPWSTR;
};

// The common part of the double's classes: the scope that makes calls fail, the events, and
// plain properties bound straight to fields.
template <typename Derived> class Implementation : public Object {
public:
    HRESULT availability() const override {
        return m_scope && !m_scope->alive() ? invalid_state : S_OK;
    }
    bool usable() const { return availability() == S_OK; }

    template <Name Event, typename Handler>
    HRESULT add_event(Handler* handler, EventRegistrationToken* token) {
        return m_events.add(Event.value, reinterpret_cast<IUnknown*>(handler), token);
    }
    template <Name Event> HRESULT remove_event(EventRegistrationToken token) {
        return m_events.remove(Event.value, token);
    }

    template <auto Member> HRESULT get_field(typename Exposed<MemberType<Member>>::Out* out) {
        const auto& value = static_cast<Derived*>(this)->*Member;
        if constexpr (std::is_same_v<MemberType<Member>, std::wstring>) {
            return co_string(value, out);
        } else {
            *out = value;
            return S_OK;
        }
    }
    template <auto Member> HRESULT put_field(typename Exposed<MemberType<Member>>::In value) {
        if constexpr (std::is_same_v<MemberType<Member>, std::wstring>) {
            if (value == nullptr) {
                return E_INVALIDARG;
            }
        }
        static_cast<Derived*>(this)->*Member = value;
        return S_OK;
    }

    EventTable& events() { return m_events; }
    Face* face() const { return primary_face(); }
    template <typename Interface> Interface* as() const {
        return as_interface<Interface>(primary_face());
    }

protected:
    Implementation(std::string_view kind, std::string label, std::shared_ptr<Scope> scope)
        : Object(kind, std::move(label)), m_scope(std::move(scope)) {
        add_face(Derived::table());
    }

    std::shared_ptr<Scope> m_scope;
    EventTable m_events;
};

// The face for `iid` when it is one of `versions` (lowest first) up to the highest the runtime
// offers for `kind`.
Face* versioned_face(REFIID iid, std::span<const IID* const> versions, std::string_view kind,
                     Face* face);

// Binds the add_ and remove_ slots of an event to the object's event table.
#define WV2_EVENT(event)                                                                           \
    template bind<&Table::add_##event,                                                             \
                  &Self::template add_event<#event, detail::FirstArgument<&Table::add_##event>>,   \
                  "add_" #event>()                                                                 \
        .template bind<&Table::remove_##event, &Self::template remove_event<#event>,               \
                       "remove_" #event>()
// Binds a property's get_ and put_ slots to a field.
#define WV2_PROPERTY(property, field)                                                              \
    template bind<&Table::get_##property, &Self::template get_field<&Self::field>,                 \
                  "get_" #property>()                                                              \
        .template bind<&Table::put_##property, &Self::template put_field<&Self::field>,            \
                       "put_" #property>()
#define WV2_GETTER(property, field)                                                                \
    template bind<&Table::get_##property, &Self::template get_field<&Self::field>,                 \
                  "get_" #property>()

class Profile;
class Settings;
class WebView;
class Controller;

class Deferral final : public Implementation<Deferral> {
public:
    explicit Deferral(std::function<void()> on_complete);
    static const void* table();
    Face* face_for(REFIID iid) override;

    HRESULT complete();

private:
    ~Deferral() override;
    std::function<void()> m_on_complete;
    bool m_completed = false;
};

// Event arguments that can be deferred: what follows the event waits for every deferral.
template <typename Derived> class DeferrableArgs : public Implementation<Derived> {
public:
    HRESULT get_deferral(ICoreWebView2Deferral** deferral) {
        ++m_open;
        auto made = make<Deferral>([this, keep = Ref<Derived>(static_cast<Derived*>(this))] {
            if (--m_open == 0 && m_then) {
                SimulatedRuntime::get().post(std::exchange(m_then, nullptr));
            }
        });
        *deferral = made->template give<ICoreWebView2Deferral>(made->face());
        return S_OK;
    }
    // Runs `then` now when no deferral is open, else once the last is completed.
    void then(std::function<void()> continuation) {
        if (m_open == 0) {
            continuation();
        } else {
            m_then = std::move(continuation);
        }
    }

protected:
    using Implementation<Derived>::Implementation;

private:
    int m_open = 0;
    std::function<void()> m_then;
};

// A custom scheme the program registered, as the engine enforces it.
struct SchemeRegistration {
    std::wstring scheme;
    std::vector<std::wstring> allowed_origins;

    // Whether a document of `origin` may send this scheme a request that carries an Origin.
    bool allows(std::wstring_view origin) const;
};

class Environment final : public Implementation<Environment> {
public:
    Environment(std::shared_ptr<Scope> browser, std::wstring version, std::wstring user_data);
    static const void* table();
    Face* face_for(REFIID iid) override;

    const std::shared_ptr<Scope>& browser() const { return m_scope; }
    Profile& profile() const { return *m_profile; }
    const std::wstring& version() const { return m_version; }
    // The browser process exits: every object of this environment is dead from now on.
    void end_browser();
    void set_custom_schemes(std::vector<SchemeRegistration> schemes) {
        m_schemes = std::move(schemes);
    }
    // The registration of the scheme of `uri`; null for a scheme not registered.
    const SchemeRegistration* custom_scheme(std::wstring_view uri) const;

    HRESULT create_controller(HWND parent,
                              ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler);
    HRESULT create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response);
    HRESULT create_request(LPCWSTR uri, LPCWSTR method, IStream* content, LPCWSTR headers,
                           ICoreWebView2WebResourceRequest** request);

private:
    ~Environment() override = default;

    bool m_made_controller = false; // the first one's parent is the program's window
    std::wstring m_version;
    std::wstring m_user_data;
    std::wstring m_failure_reports;
    Ref<Profile> m_profile;
    std::vector<SchemeRegistration> m_schemes;
};

class Settings final : public Implementation<Settings> {
public:
    Settings(std::shared_ptr<Scope> view, const std::wstring& version);
    static const void* table();
    Face* face_for(REFIID iid) override;

    // Every value, to tell whether any changed since.
    std::wstring fingerprint() const;
    bool web_messages_enabled() const { return m_web_message != FALSE; }

private:
    ~Settings() override = default;

    BOOL m_script = TRUE;
    BOOL m_web_message = TRUE;
    BOOL m_script_dialogs = TRUE;
    BOOL m_status_bar = TRUE;
    BOOL m_dev_tools = TRUE;
    BOOL m_context_menus = TRUE;
    BOOL m_host_objects = TRUE;
    BOOL m_zoom_control = TRUE;
    BOOL m_error_page = TRUE;
    std::wstring m_user_agent;
    BOOL m_accelerator_keys = TRUE;
    BOOL m_password_autosave = FALSE;
    BOOL m_general_autofill = TRUE;
    BOOL m_pinch_zoom = TRUE;
    BOOL m_swipe_navigation = TRUE;
    COREWEBVIEW2_PDF_TOOLBAR_ITEMS m_hidden_pdf_items = COREWEBVIEW2_PDF_TOOLBAR_ITEMS_NONE;
    BOOL m_reputation_checking = TRUE;
    BOOL m_non_client_region = FALSE;
};

class Profile final : public Implementation<Profile> {
public:
    // Starts with the download folder the profile's preferences file persisted, if any.
    Profile(std::shared_ptr<Scope> browser, std::wstring path);
    static const void* table();
    Face* face_for(REFIID iid) override;

    // The folder downloads go to, and whether the program set it.
    const std::wstring& download_folder() const { return m_download_folder; }
    bool download_folder_set() const { return m_download_folder_set; }

    HRESULT put_download_folder(LPCWSTR path);
    // The state kept for `kind` and the serialized `origin`; DEFAULT when none.
    COREWEBVIEW2_PERMISSION_STATE saved_permission(COREWEBVIEW2_PERMISSION_KIND kind,
                                                   const std::wstring& origin) const;
    // Kept across runs; DEFAULT erases it. Event permission_saved.
    void save_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& origin,
                         COREWEBVIEW2_PERMISSION_STATE state);
    HRESULT set_permission_state(COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin,
                                 COREWEBVIEW2_PERMISSION_STATE state,
                                 ICoreWebView2SetPermissionStateCompletedHandler* handler);

private:
    ~Profile() override = default;
    // Writes the preferences file: the download folder and the saved permissions.
    void persist() const;

    std::wstring m_name = L"Default";
    BOOL m_in_private = FALSE;
    std::wstring m_path;
    std::wstring m_download_folder;
    bool m_download_folder_set = false;
    COREWEBVIEW2_PREFERRED_COLOR_SCHEME m_color_scheme = COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO;
    COREWEBVIEW2_TRACKING_PREVENTION_LEVEL m_tracking =
        COREWEBVIEW2_TRACKING_PREVENTION_LEVEL_BALANCED;
    BOOL m_password_autosave = FALSE;
    BOOL m_general_autofill = TRUE;
    std::map<std::pair<int, std::wstring>, COREWEBVIEW2_PERMISSION_STATE> m_permissions;
};

class Controller final : public Implementation<Controller> {
public:
    Controller(Ref<Environment> environment, HWND parent);
    static const void* table();
    Face* face_for(REFIID iid) override;

    WebView& webview() const { return *m_webview; }

    HRESULT put_zoom(double zoom);
    HRESULT put_bounds(RECT bounds);
    HRESULT put_visible(BOOL visible);
    HRESULT set_bounds_and_zoom(RECT bounds, double zoom);
    HRESULT move_focus(COREWEBVIEW2_MOVE_FOCUS_REASON reason);
    HRESULT notify_parent_moved();
    HRESULT close();
    HRESULT get_webview(ICoreWebView2** webview);

private:
    ~Controller() override = default;

    Ref<Environment> m_environment;
    Ref<WebView> m_webview;
    HWND m_parent;
    BOOL m_visible = TRUE;
    RECT m_bounds{};
    double m_zoom = 1.0;
    COREWEBVIEW2_COLOR m_background{255, 255, 255, 255};
    double m_rasterization_scale = 1.0;
    BOOL m_detect_scale_changes = TRUE;
    COREWEBVIEW2_BOUNDS_MODE m_bounds_mode = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
    BOOL m_external_drop = TRUE;
};

// A web message as the page's window.chrome.webview.postMessage or the host's PostWebMessage
// gives it: its JSON text, and the string itself when it is one.
struct WebMessage {
    std::wstring json;
    std::optional<std::wstring> text;

    // The log record's members: "text", or "json" as a value.
    JsonObject fields() const;
};

// The host's PostWebMessageAsJson (`as_json`) or PostWebMessageAsString of `message`, read as
// the page will get it into `parsed`: E_INVALIDARG for a null message or a text that is not
// JSON, E_ACCESSDENIED when the document loaded with IsWebMessageEnabled FALSE (`enabled`: the
// setting "is used when loading a new HTML document").
HRESULT check_post(LPCWSTR message, bool as_json, bool enabled, WebMessage& parsed);

// A page posting the same message `times` times on the channel of `object` (a web view's top
// document or a frame's): `post` posts it once and says whether a handler heard it, `stopped`
// says why no more can come. What the host posts back to that channel meanwhile is summed up in
// event repeat_done (repeat.hpp).
void page_posts_repeatedly(const std::string& object, const std::string& id, std::size_t times,
                           std::function<bool()> post, std::function<const char*()> stopped);

// An iframe of a web view's current document: its name, its navigations, its own iframes, and
// its end.
class Frame final : public Implementation<Frame> {
public:
    Frame(std::shared_ptr<Scope> view, const std::string& name, Frame* parent,
          bool web_messages_enabled);
    static const void* table();
    Face* face_for(REFIID iid) override;

    Frame* parent() const { return m_parent; }
    // NavigationStarting of the frame (ICoreWebView2Frame2); false when a handler cancelled it.
    bool start_navigation(const std::wstring& uri, bool user_initiated = false);
    // Its document's address, once a navigation of the frame went on.
    const std::wstring& source() const { return m_source; }
    void navigated_to(std::wstring uri) { m_source = std::move(uri); }
    // Its document's window.chrome.webview.postMessage (web_message step); whether a handler of
    // the host's heard it.
    bool page_posts(const WebMessage& message, const std::wstring& source);
    // Raises Destroyed, once.
    void destroy();
    bool gone() const { return !usable() || m_destroyed != FALSE; }
    HRESULT is_destroyed(BOOL* destroyed);
    HRESULT post_json(LPCWSTR message);
    HRESULT post_string(LPCWSTR message);

private:
    ~Frame() override = default;
    HRESULT post(LPCWSTR message, bool as_json);

    std::wstring m_name;
    std::wstring m_source = L"about:blank";
    Frame* m_parent; // the frame it is in; null for one of the main frame
    bool m_web_messages_enabled;
    BOOL m_destroyed = FALSE;
    UINT32 m_id;
};

class WebView final : public Implementation<WebView> {
public:
    WebView(Ref<Environment> environment, std::shared_ptr<Scope> view, HWND parent,
            std::string label = {});
    static const void* table();
    Face* face_for(REFIID iid) override;

    Environment& environment() const { return *m_environment; }
    HWND parent() const { return m_parent; }
    // WebView2's own pop-up, opened by `opener`: a web view of the runtime, without the program's
    // handlers; null for the program's web views.
    WebView* popup_opener() const { return m_popup_opener.get(); }
    static Ref<WebView> open_runtime_popup(WebView& opener);
    // Whether it may still be given as a NewWindow: neither navigated nor given before.
    bool fresh() const { return m_document == 0 && !m_pending && !m_given; }
    // Given as a NewWindow: what the program set up before stays; checks the documented order.
    void given_as_new_window();
    // The runtime navigates it for the new window.
    void load_new_window(std::wstring uri);
    // The runtime is about to navigate it: settings changed since it was given are a misuse.
    void check_settings_since_given() const;
    // The controller closes the web view: handlers are let go of, every call fails.
    void close();
    // The address of its document (about:blank before the first).
    const std::wstring& source() const { return m_source; }
    // What ends when its controller is closed.
    const std::shared_ptr<Scope>& view_scope() const { return m_scope; }
    // The top document's window.chrome.webview.postMessage (web_message step); whether a handler
    // of the host's heard it.
    bool page_posts(const WebMessage& message, const std::wstring& source);

    // Navigation, in the phases a step can drive one by one.
    void start_navigation(std::wstring uri, bool user_initiated, COREWEBVIEW2_NAVIGATION_KIND kind);
    void commit_navigation();
    // A failed one may show an error page: a document of its own, with ContentLoading's
    // IsErrorPage set.
    // `http_status`: what the server answered (HttpStatusCode); by default 200 for a success,
    // 0 for a failure.
    void complete_navigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                             bool error_page = false, std::optional<int> http_status = {});
    bool navigation_pending() const { return m_pending.has_value(); }
    // The current document's beforeunload handler (PROTOCOL.md, step `beforeunload`): a
    // navigation away waits for the runtime's question, or for a handler that hangs.
    struct UnloadHandler {
        bool hangs = false;
        // Whether the question comes before NavigationStarting (WebView2Feedback #635) or after.
        bool question_first = true;
        COREWEBVIEW2_WEB_ERROR_STATUS stay_status =
            COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
    };
    void set_unload_handler(UnloadHandler handler) { m_unload_handler = handler; }
    // The navigation held by the handler goes on (the user chose to leave, or the runtime stopped
    // waiting for a hanging handler) or ends where it is (the user chose to stay); false when no
    // navigation is held.
    bool release_unload(bool leave);
    // A navigation started, committed and completed, each phase its own callback message.
    void queue_load(std::wstring uri, bool user_initiated, COREWEBVIEW2_NAVIGATION_KIND kind);
    // The renderer exits: the document is gone until the next navigation.
    void end_renderer();
    // The renderer stops answering: ProcessFailed (RENDER_PROCESS_UNRESPONSIVE) now and every
    // `every_ms` until it answers again, after `reports` reports (none: never by itself) or once
    // the program replaces the page.
    void hang(std::optional<unsigned> reports, unsigned every_ms);
    // An element of the page enters or leaves fullscreen: ContainsFullScreenElementChanged.
    void set_fullscreen(bool element);
    // The document of the fullscreen element ended: the element is gone, announced or not
    // (setup `fullscreen_end`).
    void end_fullscreen_document();
    bool holds_for_unload() const { return m_held.has_value(); }
    bool unload_handler_hangs() const { return m_unload_handler && m_unload_handler->hangs; }
    // Iframes of the current document: FrameCreated, and Destroyed when one goes or a new
    // document replaces this one.
    void add_frame(const std::string& name, const std::string& parent, const std::wstring& uri);
    bool destroy_frame(const std::string& name);
    // The iframe named `name` (its Name, without "frame#"), null when there is none.
    Frame* frame_named(const std::string& name) const;

    // Whether a request of this kind reaches WebResourceRequested.
    bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source) const;

    HRESULT get_settings(ICoreWebView2Settings** settings);
    HRESULT navigate(LPCWSTR uri);
    HRESULT navigate_to_string(LPCWSTR html);
    HRESULT add_script(LPCWSTR script,
                       ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler);
    HRESULT remove_script(LPCWSTR id);
    HRESULT execute_script(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler);
    HRESULT reload();
    HRESULT stop();
    HRESULT post_json(LPCWSTR message);
    HRESULT post_string(LPCWSTR message);
    HRESULT no_history(BOOL* value);
    HRESULT go_nowhere();
    HRESULT open_window_of_its_own();
    HRESULT add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    HRESULT remove_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
    HRESULT add_filter_with_kinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds);
    HRESULT remove_filter_with_kinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                     COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds);
    HRESULT get_environment(ICoreWebView2Environment** environment);
    HRESULT get_profile(ICoreWebView2Profile** profile);

private:
    ~WebView() override;

    struct Script {
        std::wstring id;
        std::wstring source;
        bool ready = false; // its completion handler was delivered
    };
    struct PendingScript {
        std::wstring source;
        ComRef<ICoreWebView2ExecuteScriptCompletedHandler> handler;
    };
    struct Navigation {
        UINT64 id = 0;
        std::wstring uri;
        bool user_initiated = false;
        COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
        unsigned document = 0; // reserved when NavigationStarting is raised
        bool committed = false;
        std::vector<std::wstring> in_effect; // the initialization scripts ready when it started
        std::vector<PendingScript> scripts;  // run once the new document exists
    };
    struct Filter {
        std::wstring uri;
        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds;
    };

    // A navigation the page's beforeunload handler holds.
    struct HeldNavigation {
        std::wstring uri;
        bool user_initiated = false;
        COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
        std::optional<UINT64> announced; // its NavigationStarting came first
    };

    void report_unresponsive(unsigned hang, unsigned report, std::optional<unsigned> reports,
                             unsigned every_ms);
    // The program replaced a hung page (`how`: "reload", "navigation"): its renderer answers.
    void recover_from_hang(const char* how);
    void run_script(const PendingScript& script, unsigned document);
    void load_now(const std::wstring& uri, bool user_initiated, COREWEBVIEW2_NAVIGATION_KIND kind);
    void go_on_after_start(UINT64 id);
    void hold_for_unload(HeldNavigation held);
    void finish_pending_scripts(Navigation& navigation, unsigned document);
    void show_error_page(Navigation& navigation);
    // The scenario's navigation_failure for a navigation to `uri`, counted; none: it loads.
    std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> scenario_failure(const std::wstring& uri);
    void finish_navigation(Navigation navigation, bool success,
                           COREWEBVIEW2_WEB_ERROR_STATUS status,
                           std::optional<int> http_status = {});
    // A new document's chrome.webview follows the settings of the time.
    void take_web_message_setting();
    HRESULT post(LPCWSTR message, bool as_json);

    Ref<Environment> m_environment;
    Ref<Settings> m_settings;
    HWND m_parent;
    Ref<WebView> m_popup_opener;
    bool m_given = false;
    std::wstring m_settings_when_given;
    // The scripts whose completion was reported when it became a new window: its first
    // document runs those, whatever completes before the runtime navigates it.
    std::optional<std::vector<std::wstring>> m_scripts_when_given;
    std::wstring m_source = L"about:blank";
    std::wstring m_title;
    std::wstring m_status_text;
    std::wstring m_favicon;
    unsigned m_document = 0;
    bool m_document_alive = true;
    bool m_web_messages_enabled = true; // of the current document
    unsigned m_hangs = 0;               // counted, so that a report of an ended hang is not raised
    unsigned m_hang = 0;                // the current one, 0 while the renderer answers
    unsigned m_hang_reports = 0;        // raised in the current one
    BOOL m_fullscreen = FALSE;
    std::vector<Script> m_scripts;
    unsigned m_last_script = 0;
    std::optional<Navigation> m_pending;
    std::optional<UnloadHandler> m_unload_handler;
    std::optional<HeldNavigation> m_held;
    std::vector<Filter> m_filters;
    std::vector<Ref<Frame>> m_frames;
    BOOL m_muted = FALSE;
    BOOL m_false = FALSE;
    UINT32 m_process_id = 4242;
    UINT32 m_frame_id = 1;
    COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL m_memory_level =
        COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
    COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT m_dialog_corner =
        COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT_TOP_RIGHT;
    POINT m_dialog_margin{};
};

// The headers of a CreateWebResourceResponse header block; lines that are not headers are
// logged (header_refused) and left out.
HeaderList headers_from_block(std::wstring_view block);

// Request headers (ICoreWebView2HttpRequestHeaders) and response headers
// (ICoreWebView2HttpResponseHeaders): one list of name-value pairs, names compared without case.
template <bool ForResponse>
class HttpHeaders final : public Implementation<HttpHeaders<ForResponse>> {
public:
    explicit HttpHeaders(HeaderList headers);
    static const void* table();
    Face* face_for(REFIID iid) override;

    const HeaderList& list() const { return m_headers; }

    HRESULT get_header(LPCWSTR name, LPWSTR* value);
    HRESULT get_headers(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator);
    HRESULT contains(LPCWSTR name, BOOL* contains);
    HRESULT set_header(LPCWSTR name, LPCWSTR value);
    HRESULT remove_header(LPCWSTR name);
    HRESULT get_iterator(ICoreWebView2HttpHeadersCollectionIterator** iterator);
    HRESULT append_header(LPCWSTR name, LPCWSTR value);

private:
    ~HttpHeaders() override = default;
    HeaderList m_headers;
};
using RequestHeaders = HttpHeaders<false>;
using ResponseHeaders = HttpHeaders<true>;

class HeaderIterator final : public Implementation<HeaderIterator> {
public:
    explicit HeaderIterator(HeaderList headers);
    static const void* table();
    Face* face_for(REFIID iid) override;

    HRESULT get_current(LPWSTR* name, LPWSTR* value);
    HRESULT get_has_current(BOOL* has);
    HRESULT move_next(BOOL* has_next);

private:
    ~HeaderIterator() override = default;
    HeaderList m_headers;
    std::size_t m_index = 0;
};

class Request final : public Implementation<Request> {
public:
    Request(std::string label, std::wstring uri, std::wstring method, ComRef<IStream> content,
            HeaderList headers);
    static const void* table();
    Face* face_for(REFIID iid) override;

    HRESULT put_uri(LPCWSTR uri);
    HRESULT put_method(LPCWSTR method);
    HRESULT get_content(IStream** content);
    HRESULT put_content(IStream* content);
    HRESULT get_headers(ICoreWebView2HttpRequestHeaders** headers);

private:
    ~Request() override = default;
    std::wstring m_uri;
    std::wstring m_method;
    ComRef<IStream> m_content;
    Ref<RequestHeaders> m_headers;
};

class Response final : public Implementation<Response> {
public:
    Response(ComRef<IStream> content, int status, std::wstring reason, HeaderList headers);
    static const void* table();
    Face* face_for(REFIID iid) override;

    // What the event's `response` record says of it; reads the content stream.
    JsonValue describe();

    HRESULT get_content(IStream** content);
    HRESULT put_content(IStream* content);
    HRESULT get_headers(ICoreWebView2HttpResponseHeaders** headers);

private:
    ~Response() override = default;
    ComRef<IStream> m_content;
    int m_status;
    std::wstring m_reason;
    Ref<ResponseHeaders> m_headers;
};

} // namespace orvante::testing::webview2
