// The web view: navigation and its documents, the initialization scripts, ExecuteScript, the
// resource filters.

#include <algorithm>
#include <utility>

#include "args.hpp"
#include "objects.hpp"
#include "simulated_runtime.hpp"
#include "text_rules.hpp"

namespace orvante::testing::webview2 {

namespace {

unsigned next_document() {
    static unsigned last = 0;
    return ++last;
}

UINT64 next_navigation() {
    static UINT64 last = 0;
    return ++last;
}

} // namespace

WebView::WebView(Ref<Environment> environment, std::shared_ptr<Scope> view, HWND parent,
                 std::string label)
    : Implementation("webview", std::move(label), std::move(view)),
      m_environment(std::move(environment)), m_parent(parent) {
    SimulatedRuntime::get().add_webview(this);
}

Ref<WebView> WebView::open_runtime_popup(WebView& opener) {
    static unsigned popups = 0;
    // Its own web contents in the opener's browser process; the program never sees it.
    auto popup =
        make<WebView>(Ref<Environment>(&opener.environment()),
                      std::make_shared<Scope>(Scope{opener.environment().browser(), false}),
                      nullptr, "popup" + std::to_string(++popups));
    popup->m_popup_opener = Ref<WebView>(&opener);
    return popup;
}

void WebView::given_as_new_window() {
    m_given = true;
    const auto misuse = [this](const char* message) {
        log_event("new_window_misuse", {{"object", name()}, {"message", message}});
    };
    // "AddScriptToExecuteOnDocumentCreated has to be called and completed before setting
    // NewWindow"
    if (std::ranges::any_of(m_scripts, [](const Script& script) { return !script.ready; })) {
        misuse("an initialization script was not completed before NewWindow was set");
    }
    m_scripts_when_given.emplace();
    for (const Script& script : m_scripts) {
        if (script.ready) {
            m_scripts_when_given->push_back(script.id);
        }
    }
    // "add_WebResourceRequested have to be called after setting NewWindow": the web contents
    // are replaced, and what was filtered before with them.
    if (!m_filters.empty() || m_events.has("WebResourceRequested")) {
        misuse("WebResourceRequested was set up before NewWindow was set");
        m_filters.clear();
    }
    if (!m_settings) {
        m_settings = make<Settings>(m_scope, m_environment->version());
    }
    m_settings_when_given = m_settings->fingerprint();
}

void WebView::check_settings_since_given() const {
    // "Changes to settings should be made before setting NewWindow"
    if (m_settings->fingerprint() != m_settings_when_given) {
        log_event("new_window_misuse",
                  {{"object", name()}, {"message", "settings changed after NewWindow was set"}});
    }
}

void WebView::load_new_window(std::wstring uri) {
    check_settings_since_given();
    queue_load(std::move(uri), true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
}

WebView::~WebView() {
    SimulatedRuntime::get().remove_webview(this);
}

const void* WebView::table() {
    using Table = TableOf<ICoreWebView2_27>;
    using Self = WebView;
    static const auto vtable =
        Vtable<ICoreWebView2_27>()
            .WV2_SLOT(get_Settings, Self::get_settings)
            .WV2_GETTER(Source, m_source)
            .WV2_SLOT(Navigate, Self::navigate)
            .WV2_SLOT(NavigateToString, Self::navigate_to_string)
            .WV2_EVENT(NavigationStarting)
            .WV2_EVENT(ContentLoading)
            .WV2_EVENT(SourceChanged)
            .WV2_EVENT(HistoryChanged)
            .WV2_EVENT(NavigationCompleted)
            .WV2_EVENT(FrameNavigationStarting)
            .WV2_EVENT(FrameNavigationCompleted)
            .WV2_EVENT(ScriptDialogOpening)
            .WV2_EVENT(PermissionRequested)
            .WV2_EVENT(ProcessFailed)
            .WV2_SLOT(AddScriptToExecuteOnDocumentCreated, Self::add_script)
            .WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated, Self::remove_script)
            .WV2_SLOT(ExecuteScript, Self::execute_script)
            .WV2_SLOT(Reload, Self::reload)
            .WV2_SLOT(PostWebMessageAsJson, Self::post_json)
            .WV2_SLOT(PostWebMessageAsString, Self::post_string)
            .WV2_EVENT(WebMessageReceived)
            .WV2_GETTER(BrowserProcessId, m_process_id)
            .WV2_SLOT(get_CanGoBack, Self::no_history)
            .WV2_SLOT(get_CanGoForward, Self::no_history)
            .WV2_SLOT(GoBack, Self::go_nowhere)
            .WV2_SLOT(GoForward, Self::go_nowhere)
            .WV2_SLOT(Stop, Self::stop)
            .WV2_EVENT(NewWindowRequested)
            .WV2_EVENT(DocumentTitleChanged)
            .WV2_GETTER(DocumentTitle, m_title)
            .WV2_SLOT(OpenDevToolsWindow, Self::open_window_of_its_own)
            .WV2_EVENT(ContainsFullScreenElementChanged)
            .WV2_GETTER(ContainsFullScreenElement, m_fullscreen)
            .WV2_EVENT(WebResourceRequested)
            .WV2_SLOT(AddWebResourceRequestedFilter, Self::add_filter)
            .WV2_SLOT(RemoveWebResourceRequestedFilter, Self::remove_filter)
            .WV2_EVENT(WindowCloseRequested)
            .WV2_EVENT(WebResourceResponseReceived)
            .WV2_EVENT(DOMContentLoaded)
            .WV2_SLOT(get_Environment, Self::get_environment)
            .WV2_EVENT(FrameCreated)
            .WV2_EVENT(DownloadStarting)
            .WV2_EVENT(ClientCertificateRequested)
            .WV2_SLOT(OpenTaskManagerWindow, Self::open_window_of_its_own)
            .WV2_EVENT(IsMutedChanged)
            .WV2_PROPERTY(IsMuted, m_muted)
            .WV2_EVENT(IsDocumentPlayingAudioChanged)
            .WV2_GETTER(IsDocumentPlayingAudio, m_false)
            .WV2_EVENT(IsDefaultDownloadDialogOpenChanged)
            .WV2_GETTER(IsDefaultDownloadDialogOpen, m_false)
            .WV2_SLOT(OpenDefaultDownloadDialog, Self::open_window_of_its_own)
            .WV2_SLOT(CloseDefaultDownloadDialog, Self::go_nowhere)
            .WV2_PROPERTY(DefaultDownloadDialogCornerAlignment, m_dialog_corner)
            .WV2_PROPERTY(DefaultDownloadDialogMargin, m_dialog_margin)
            .WV2_EVENT(BasicAuthenticationRequested)
            .WV2_EVENT(ContextMenuRequested)
            .WV2_EVENT(StatusBarTextChanged)
            .WV2_GETTER(StatusBarText, m_status_text)
            .WV2_SLOT(get_Profile, Self::get_profile)
            .WV2_EVENT(ServerCertificateErrorDetected)
            .WV2_EVENT(FaviconChanged)
            .WV2_GETTER(FaviconUri, m_favicon)
            .WV2_EVENT(LaunchingExternalUriScheme)
            .WV2_PROPERTY(MemoryUsageTargetLevel, m_memory_level)
            .WV2_GETTER(FrameId, m_frame_id)
            .WV2_SLOT(AddWebResourceRequestedFilterWithRequestSourceKinds,
                      Self::add_filter_with_kinds)
            .WV2_SLOT(RemoveWebResourceRequestedFilterWithRequestSourceKinds,
                      Self::remove_filter_with_kinds)
            .WV2_EVENT(NotificationReceived)
            .WV2_EVENT(SaveAsUIShowing)
            .WV2_EVENT(SaveFileSecurityCheckStarting)
            .WV2_EVENT(ScreenCaptureStarting);
    return vtable.get();
}

Face* WebView::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
        &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
        &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
        &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
        &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
        &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, &IID_ICoreWebView2_23, &IID_ICoreWebView2_24,
        &IID_ICoreWebView2_25, &IID_ICoreWebView2_26, &IID_ICoreWebView2_27,
    };
    return versioned_face(iid, versions, "webview", face());
}

void WebView::close() {
    m_events.clear();
    m_pending.reset();
    m_held.reset();
    m_frames.clear();
}

void WebView::queue_load(std::wstring uri, bool user_initiated, COREWEBVIEW2_NAVIGATION_KIND kind) {
    SimulatedRuntime::get().post([self = Ref(this), uri = std::move(uri), user_initiated, kind] {
        if (!self->usable()) {
            return;
        }
        if (self->m_held) {
            // The double's choice: the question on screen keeps the page; another navigation
            // meanwhile is dropped.
            log_event("navigation_dropped", {{"object", self->name()}, {"uri", utf8(uri)}});
            return;
        }
        if (self->m_unload_handler) {
            self->hold_for_unload(HeldNavigation{uri, user_initiated, kind, std::nullopt});
            return;
        }
        self->load_now(uri, user_initiated, kind);
    });
}

void WebView::load_now(const std::wstring& uri, bool user_initiated,
                       COREWEBVIEW2_NAVIGATION_KIND kind) {
    start_navigation(uri, user_initiated, kind);
    if (m_pending) {
        go_on_after_start(m_pending->id);
    }
}

// The rest of a navigation that started: commit and completion, each its own callback message,
// or the failure the scenario gave its address.
void WebView::go_on_after_start(UINT64 id) {
    const auto same = [self = Ref(this), id] {
        return self->usable() && self->m_pending && self->m_pending->id == id;
    };
    if (const auto status = scenario_failure(m_pending->uri)) {
        SimulatedRuntime::get().post([self = Ref(this), same, status = *status] {
            if (same()) {
                self->complete_navigation(false, status, true);
            }
        });
        return;
    }
    SimulatedRuntime::get().post([self = Ref(this), same] {
        if (!same()) {
            return;
        }
        self->commit_navigation();
        SimulatedRuntime::get().post([self, same] {
            if (same()) {
                self->complete_navigation(true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
            }
        });
    });
}

std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> WebView::scenario_failure(const std::wstring& uri) {
    const NavigationFailure* failure = SimulatedRuntime::get().next_navigation_failure(utf8(uri));
    if (failure == nullptr) {
        return std::nullopt;
    }
    const auto status = web_error_status(failure->error);
    if (!status) {
        log_event("scenario_error",
                  {{"message", "navigation_failure: unknown error \"" + failure->error + "\""}});
        return std::nullopt;
    }
    return static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*status);
}

void WebView::hold_for_unload(HeldNavigation held) {
    if (!m_unload_handler->question_first) {
        start_navigation(held.uri, held.user_initiated, held.kind);
        if (!m_pending) {
            return; // cancelled: the page is not asked
        }
        held.announced = m_pending->id;
    }
    log_event(m_unload_handler->hangs ? "unload_handler_hangs" : "unload_question",
              {{"object", name()}, {"uri", utf8(held.uri)}});
    m_held = std::move(held);
}

bool WebView::release_unload(bool leave) {
    if (!m_held || !m_unload_handler) {
        return false;
    }
    const HeldNavigation held = *std::exchange(m_held, std::nullopt);
    const COREWEBVIEW2_WEB_ERROR_STATUS stay_status = m_unload_handler->stay_status;
    const bool announced = held.announced && m_pending && m_pending->id == *held.announced;
    if (leave) {
        m_unload_handler.reset();
        if (announced) {
            go_on_after_start(*held.announced);
        } else {
            load_now(held.uri, held.user_initiated, held.kind);
        }
        return true;
    }
    // Staying cancels the navigation: it completes, failed, and the document stays.
    if (announced) {
        complete_navigation(false, stay_status);
        return true;
    }
    Navigation never_started;
    never_started.id = next_navigation();
    never_started.uri = held.uri;
    finish_navigation(std::move(never_started), false, stay_status);
    return true;
}

void WebView::start_navigation(std::wstring uri, bool user_initiated,
                               COREWEBVIEW2_NAVIGATION_KIND kind) {
    // A navigation that starts while another is pending replaces it: NavigationStarting of the
    // new one comes first, NavigationCompleted of the old one after it.
    std::optional<Navigation> superseded = std::exchange(m_pending, std::nullopt);
    if (superseded) {
        SimulatedRuntime::get().post([self = Ref(this), old = std::move(*superseded)]() mutable {
            if (self->usable()) {
                self->finish_navigation(std::move(old), false,
                                        COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            }
        });
    }
    Navigation navigation;
    navigation.id = next_navigation();
    navigation.uri = std::move(uri);
    navigation.user_initiated = user_initiated;
    navigation.kind = kind;
    navigation.document = next_document();
    if (m_scripts_when_given) {
        navigation.in_effect = *std::exchange(m_scripts_when_given, std::nullopt);
    } else {
        // Only a navigation started after a script was ready is a future navigation to it.
        for (const Script& script : m_scripts) {
            if (script.ready) {
                navigation.in_effect.push_back(script.id);
            }
        }
    }
    m_pending = std::move(navigation);
    const UINT64 id = m_pending->id;
    log_event("navigation_started", {{"object", name()},
                                     {"navigation", id},
                                     {"uri", utf8(m_pending->uri)},
                                     {"document", m_pending->document}});
    const auto args = make<NavigationStartingArgs>(m_pending->uri, user_initiated, id, kind);
    m_events.raise<ICoreWebView2NavigationStartingEventHandler>(
        "NavigationStarting", name(), as<ICoreWebView2>(),
        args->as<ICoreWebView2NavigationStartingEventArgs>());
    if (args->cancelled() && m_pending && m_pending->id == id) {
        Navigation cancelled = std::move(*m_pending);
        m_pending.reset();
        log_event("navigation_cancelled", {{"object", name()}, {"navigation", id}});
        if (!SimulatedRuntime::get().setup().cancelled_navigations_complete) {
            finish_pending_scripts(cancelled, m_document);
            return;
        }
        SimulatedRuntime::get().post([self = Ref(this), old = std::move(cancelled)]() mutable {
            if (self->usable()) {
                self->finish_navigation(std::move(old), false,
                                        COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            }
        });
    }
}

void WebView::commit_navigation() {
    if (!m_pending) {
        return;
    }
    Navigation& navigation = *m_pending;
    navigation.committed = true;
    const UINT64 id = navigation.id;
    // The old document's iframes end with it, and its fullscreen element.
    for (const Ref<Frame>& frame : std::exchange(m_frames, {})) {
        frame->destroy();
    }
    end_fullscreen_document();
    m_source = navigation.uri;
    m_document = navigation.document;
    m_document_alive = true;
    take_web_message_setting();
    m_unload_handler.reset(); // the handler was the old document's
    const auto source = make<SourceChangedArgs>(true);
    m_events.raise<ICoreWebView2SourceChangedEventHandler>(
        "SourceChanged", name(), as<ICoreWebView2>(),
        source->as<ICoreWebView2SourceChangedEventArgs>());
    const auto loading = make<ContentLoadingArgs>(id);
    m_events.raise<ICoreWebView2ContentLoadingEventHandler>(
        "ContentLoading", name(), as<ICoreWebView2>(),
        loading->as<ICoreWebView2ContentLoadingEventArgs>());
    m_events.raise<ICoreWebView2HistoryChangedEventHandler>(
        "HistoryChanged", name(), as<ICoreWebView2>(), static_cast<IUnknown*>(nullptr));
    JsonArray scripts;
    for (const Script& script : m_scripts) {
        if (std::ranges::find(navigation.in_effect, script.id) != navigation.in_effect.end()) {
            scripts.emplace_back(utf8(script.id));
        }
    }
    log_event("document_created", {{"object", name()},
                                   {"document", m_document},
                                   {"navigation", id},
                                   {"uri", utf8(m_source)},
                                   {"scripts", std::move(scripts)}});
    const auto loaded = make<DomContentLoadedArgs>(id);
    m_events.raise<ICoreWebView2DOMContentLoadedEventHandler>(
        "DOMContentLoaded", name(), as<ICoreWebView2>(),
        loaded->as<ICoreWebView2DOMContentLoadedEventArgs>());
    // A handler may have started another navigation meanwhile.
    if (m_pending && m_pending->id == id) {
        finish_pending_scripts(*m_pending, m_document);
    }
}

void WebView::complete_navigation(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                  bool error_page, std::optional<int> http_status) {
    if (!m_pending) {
        return;
    }
    Navigation navigation = std::move(*m_pending);
    m_pending.reset();
    if (error_page && !success && !navigation.committed) {
        show_error_page(navigation);
    }
    finish_navigation(std::move(navigation), success, status, http_status);
}

void WebView::show_error_page(Navigation& navigation) {
    // The error page replaces the old document; no initialization script is said to run in it.
    navigation.committed = true;
    m_source = navigation.uri;
    m_document = navigation.document;
    m_document_alive = true;
    take_web_message_setting();
    const auto loading = make<ContentLoadingArgs>(navigation.id, true);
    m_events.raise<ICoreWebView2ContentLoadingEventHandler>(
        "ContentLoading", name(), as<ICoreWebView2>(),
        loading->as<ICoreWebView2ContentLoadingEventArgs>());
    log_event("document_created", {{"object", name()},
                                   {"document", m_document},
                                   {"navigation", navigation.id},
                                   {"uri", utf8(m_source)},
                                   {"scripts", JsonArray{}},
                                   {"error_page", true}});
    finish_pending_scripts(navigation, m_document);
}

void WebView::finish_navigation(Navigation navigation, bool success,
                                COREWEBVIEW2_WEB_ERROR_STATUS status,
                                std::optional<int> http_status) {
    if (!navigation.committed) {
        // No new document: what waited for it runs in the old one.
        finish_pending_scripts(navigation, m_document);
    }
    log_event("navigation_completed",
              {{"object", name()}, {"navigation", navigation.id}, {"success", success}});
    const auto args = make<NavigationCompletedArgs>(navigation.id, success, status,
                                                    http_status.value_or(success ? 200 : 0));
    m_events.raise<ICoreWebView2NavigationCompletedEventHandler>(
        "NavigationCompleted", name(), as<ICoreWebView2>(),
        args->as<ICoreWebView2NavigationCompletedEventArgs>());
}

void WebView::finish_pending_scripts(Navigation& navigation, unsigned document) {
    for (PendingScript& script : navigation.scripts) {
        SimulatedRuntime::get().post([self = Ref(this), script = std::move(script), document] {
            self->run_script(script, document);
        });
    }
    navigation.scripts.clear();
}

void WebView::run_script(const PendingScript& script, unsigned document) {
    if (!usable()) {
        return;
    }
    const bool alive = m_document_alive && document == m_document;
    log_event("script_run", {{"object", name()},
                             {"document", alive ? JsonValue(document) : JsonValue(nullptr)},
                             {"script", utf8(script.source)}});
    // No document to run in (its renderer is gone): the script fails.
    invoke(script.handler.get(), "ExecuteScriptCompleted", name(), alive ? S_OK : E_FAIL,
           alive ? L"null" : static_cast<LPCWSTR>(nullptr));
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Filter& filter) {
        return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
                filter.context == context) &&
               (static_cast<unsigned>(filter.kinds) & static_cast<unsigned>(source)) != 0 &&
               wildcard_match(filter.uri, uri);
    });
}

HRESULT WebView::get_settings(ICoreWebView2Settings** settings) {
    if (!m_settings) {
        m_settings = make<Settings>(m_scope, m_environment->version());
    }
    *settings = m_settings->give<ICoreWebView2Settings>(m_settings->face());
    return S_OK;
}

HRESULT WebView::navigate(LPCWSTR uri) {
    if (uri == nullptr || !has_scheme(uri)) {
        return E_INVALIDARG;
    }
    recover_from_hang("navigation");
    queue_load(uri, false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    return S_OK;
}

HRESULT WebView::navigate_to_string(LPCWSTR html) {
    if (html == nullptr) {
        return E_INVALIDARG;
    }
    queue_load(L"about:blank", false, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    return S_OK;
}

HRESULT
WebView::add_script(LPCWSTR script,
                    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    const std::wstring id = std::to_wstring(++m_last_script);
    m_scripts.push_back(Script{id, script, false});
    // In effect for the documents created after its completion handler is delivered.
    SimulatedRuntime::get().post([self = Ref(this), id, done = ComRef(handler)] {
        if (!self->usable()) {
            return;
        }
        for (Script& added : self->m_scripts) {
            if (added.id == id) {
                added.ready = true;
            }
        }
        invoke(done.get(), "AddScriptToExecuteOnDocumentCreatedCompleted", self->name(), S_OK,
               id.c_str());
    });
    return S_OK;
}

HRESULT WebView::remove_script(LPCWSTR id) {
    if (id == nullptr) {
        return E_INVALIDARG;
    }
    std::erase_if(m_scripts, [&](const Script& script) { return script.id == id; });
    return S_OK;
}

HRESULT WebView::execute_script(LPCWSTR script,
                                ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (script == nullptr) {
        return E_INVALIDARG;
    }
    PendingScript pending{script, ComRef(handler)};
    // After NavigationStarting the script runs in the document that navigation creates.
    if (m_pending && !m_pending->committed) {
        m_pending->scripts.push_back(std::move(pending));
        return S_OK;
    }
    SimulatedRuntime::get().post([self = Ref(this), pending = std::move(pending),
                                  document = m_document] { self->run_script(pending, document); });
    return S_OK;
}

HRESULT WebView::reload() {
    recover_from_hang("reload");
    queue_load(m_source, false, COREWEBVIEW2_NAVIGATION_KIND_RELOAD);
    return S_OK;
}

void WebView::hang(std::optional<unsigned> reports, unsigned every_ms) {
    m_hang = ++m_hangs;
    m_hang_reports = 0;
    report_unresponsive(m_hang, 1, reports, every_ms);
}

void WebView::report_unresponsive(unsigned hang, unsigned report, std::optional<unsigned> reports,
                                  unsigned every_ms) {
    if (!usable() || m_hang != hang) {
        return;
    }
    if (reports && report > *reports) {
        m_hang = 0;
        log_event("renderer_responsive",
                  {{"object", name()}, {"after", "by_itself"}, {"reports", m_hang_reports}});
        return;
    }
    ++m_hang_reports;
    const auto args =
        make<ProcessFailedArgs>(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    m_events.raise<ICoreWebView2ProcessFailedEventHandler>(
        "ProcessFailed", name(), as<ICoreWebView2>(),
        args->as<ICoreWebView2ProcessFailedEventArgs>());
    SimulatedRuntime::get().post_after(
        every_ms, [self = Ref(this), hang, report, reports, every_ms] {
            self->report_unresponsive(hang, report + 1, reports, every_ms);
        });
}

void WebView::recover_from_hang(const char* how) {
    if (m_hang == 0) {
        return;
    }
    m_hang = 0;
    log_event("renderer_responsive",
              {{"object", name()}, {"after", how}, {"reports", m_hang_reports}});
}

void WebView::end_renderer() {
    m_document_alive = false;
    m_unload_handler.reset(); // its handler, and any question it put up, went with it
    m_held.reset();
    end_fullscreen_document();
}

void WebView::end_fullscreen_document() {
    if (SimulatedRuntime::get().setup().fullscreen_end_raised) {
        set_fullscreen(false);
    } else {
        m_fullscreen = FALSE;
    }
}

void WebView::set_fullscreen(bool element) {
    const BOOL contains = element ? TRUE : FALSE;
    if (contains == m_fullscreen) {
        return;
    }
    m_fullscreen = contains;
    m_events.raise<ICoreWebView2ContainsFullScreenElementChangedEventHandler>(
        "ContainsFullScreenElementChanged", name(), as<ICoreWebView2>(),
        static_cast<IUnknown*>(nullptr));
}

HRESULT WebView::stop() {
    if (m_pending && !m_pending->committed) {
        SimulatedRuntime::get().post([self = Ref(this), id = m_pending->id] {
            if (self->m_pending && self->m_pending->id == id) {
                self->complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            }
        });
    }
    return S_OK;
}

HRESULT WebView::no_history(BOOL* value) {
    *value = FALSE;
    return S_OK;
}

HRESULT WebView::go_nowhere() {
    return S_OK;
}

HRESULT WebView::open_window_of_its_own() {
    return S_OK;
}

HRESULT WebView::add_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // The older filter sees the document's own requests only (Microsoft: it "does not behave as
    // expected for iframes").
    return add_filter_with_kinds(uri, context,
                                 COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT WebView::remove_filter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    return remove_filter_with_kinds(uri, context,
                                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
}

HRESULT WebView::add_filter_with_kinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                       COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    if (uri == nullptr || kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE) {
        return E_INVALIDARG;
    }
    m_filters.push_back(Filter{uri, context, kinds});
    return S_OK;
}

HRESULT WebView::remove_filter_with_kinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) {
    if (uri == nullptr) {
        return E_INVALIDARG;
    }
    // A filter added twice is removed once per call; one never added is an error.
    const auto found = std::find_if(m_filters.begin(), m_filters.end(), [&](const Filter& filter) {
        return filter.uri == uri && filter.context == context && filter.kinds == kinds;
    });
    if (found == m_filters.end()) {
        return E_INVALIDARG;
    }
    m_filters.erase(found);
    return S_OK;
}

HRESULT WebView::get_environment(ICoreWebView2Environment** environment) {
    *environment = m_environment->give<ICoreWebView2Environment>(m_environment->face());
    return S_OK;
}

HRESULT WebView::get_profile(ICoreWebView2Profile** profile) {
    Profile& shared = m_environment->profile();
    *profile = shared.give<ICoreWebView2Profile>(shared.face());
    return S_OK;
}

} // namespace orvante::testing::webview2
