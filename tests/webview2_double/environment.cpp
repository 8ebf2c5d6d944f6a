// The environment, its profile, the controller and the web view's settings; the deferral and the
// event table they share.

#include <shlobj.h>

#include <array>
#include <knownfolders.h>
#include <map>
#include <shlwapi.h>

#include "args.hpp"
#include "objects.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace detail {
template <>
inline constexpr bool
    ints_are_numbers<&TableOf<ICoreWebView2Environment15>::CreateWebResourceResponse> = true;
} // namespace detail

namespace {

std::wstring downloads_folder() {
    wchar_t* raw = nullptr;
    std::wstring path;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &raw)) &&
        raw != nullptr) {
        path = raw;
    }
    ::CoTaskMemFree(raw);
    return path;
}

// Where the profile keeps its settings across sessions, as a JSON file of its own.
std::wstring preferences_file(const std::wstring& profile_path) {
    return profile_path + L"\\Preferences";
}

std::optional<JsonValue> read_preferences(const std::wstring& profile_path) {
    const HANDLE file =
        ::CreateFileW(preferences_file(profile_path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::string text(64 * 1024, '\0');
    DWORD read = 0;
    const BOOL done =
        ::ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
    ::CloseHandle(file);
    if (done == FALSE) {
        return std::nullopt;
    }
    text.resize(read);
    auto parsed = shell::parse_json(text);
    return parsed ? std::optional<JsonValue>(std::move(parsed.value())) : std::nullopt;
}

std::optional<std::wstring> persisted_download_folder(const JsonValue& preferences) {
    const JsonValue* download = preferences.find("download");
    const JsonValue* folder = download != nullptr ? download->find("default_directory") : nullptr;
    const std::string* path = folder != nullptr ? folder->if_string() : nullptr;
    return path != nullptr ? std::optional<std::wstring>(utf16(*path)) : std::nullopt;
}

// Written whole and renamed into place, so a reader never sees half a file.
void write_preferences(const std::wstring& profile_path, const JsonValue& preferences) {
    const std::wstring target = preferences_file(profile_path);
    const std::wstring temporary = target + L".new";
    (void)::SHCreateDirectoryExW(nullptr, profile_path.c_str(), nullptr);
    const std::string text = shell::to_json(preferences);
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        log_event("double_error", {{"message", "the profile's preferences could not be written"}});
        return;
    }
    DWORD written = 0;
    (void)::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
    (void)::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

constexpr std::array permission_kinds{
    "UNKNOWN_PERMISSION", "MICROPHONE",    "CAMERA",         "GEOLOCATION",
    "NOTIFICATIONS",      "OTHER_SENSORS", "CLIPBOARD_READ", "MULTIPLE_AUTOMATIC_DOWNLOADS",
    "FILE_READ_WRITE",    "AUTOPLAY",      "LOCAL_FONTS",    "MIDI_SYSTEM_EXCLUSIVE_MESSAGES",
    "WINDOW_MANAGEMENT",
};
constexpr std::array permission_states{"default", "allow", "deny"};

template <std::size_t N>
std::optional<int> position(const std::array<const char*, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// The saved permissions of a preferences file: [{"kind", "origin", "state"}].
std::map<std::pair<int, std::wstring>, COREWEBVIEW2_PERMISSION_STATE>
persisted_permissions(const JsonValue& preferences) {
    std::map<std::pair<int, std::wstring>, COREWEBVIEW2_PERMISSION_STATE> saved;
    const JsonValue* list = preferences.find("permissions");
    const JsonArray* entries = list != nullptr ? list->if_array() : nullptr;
    for (const JsonValue& entry : entries != nullptr ? *entries : JsonArray{}) {
        const auto text = [&entry](std::string_view key) -> std::string {
            const JsonValue* value = entry.find(key);
            const std::string* found = value != nullptr ? value->if_string() : nullptr;
            return found != nullptr ? *found : std::string();
        };
        const auto kind = position(permission_kinds, text("kind"));
        const auto state = position(permission_states, text("state"));
        if (kind && state && *state != 0) {
            saved[{*kind, utf16(text("origin"))}] =
                static_cast<COREWEBVIEW2_PERMISSION_STATE>(*state);
        }
    }
    return saved;
}

INT64 next_token() {
    static INT64 last = 0;
    return ++last;
}

} // namespace

namespace {
std::string_view running_callback; // UI thread only
} // namespace

CallbackScope::CallbackScope(std::string_view name) : m_previous(running_callback) {
    running_callback = name;
}

CallbackScope::~CallbackScope() {
    running_callback = m_previous;
}

std::string CallbackScope::current() {
    return std::string(running_callback);
}

void note_reentry(std::string_view name) {
    if (!running_callback.empty()) {
        log_event("reentrant_callback", {{"name", name}, {"inside", running_callback}});
    }
}

void log_callback(std::string_view name, const std::string& object, HRESULT result) {
    log_event("callback", {{"name", name}, {"object", object}, {"hr", hresult_hex(result)}});
}

HRESULT EventTable::add(std::string_view event, IUnknown* handler, EventRegistrationToken* token) {
    if (handler == nullptr) {
        return E_INVALIDARG;
    }
    token->value = next_token();
    m_entries.push_back(Entry{std::string(event), token->value, ComRef<IUnknown>(handler)});
    return S_OK;
}

HRESULT EventTable::remove(std::string_view event, EventRegistrationToken token) {
    // A token that is not (or no longer) registered is ignored, as WebView2 does.
    std::erase_if(m_entries, [&](const Entry& entry) {
        return entry.event == event && entry.token == token.value;
    });
    return S_OK;
}

bool EventTable::has(std::string_view event) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.event == event; });
}

bool EventTable::registered(INT64 token) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&](const Entry& entry) { return entry.token == token; });
}

Face* versioned_face(REFIID iid, std::span<const IID* const> versions, std::string_view kind,
                     Face* face) {
    const unsigned highest =
        SimulatedRuntime::get().highest(kind, static_cast<unsigned>(versions.size()));
    for (std::size_t i = 0; i < versions.size(); ++i) {
        if (IsEqualIID(iid, *versions[i])) {
            return i < highest ? face : nullptr;
        }
    }
    return nullptr;
}

// Deferral

Deferral::Deferral(std::function<void()> on_complete)
    : Implementation("deferral", {}, nullptr), m_on_complete(std::move(on_complete)) {
    SimulatedRuntime::get().deferral_opened();
}

Deferral::~Deferral() {
    if (!m_completed) {
        // Let go of without Complete: the event goes on, and the log says so.
        log_event("deferral_released_incomplete", {{"object", name()}});
        m_completed = true;
        SimulatedRuntime::get().deferral_closed();
        m_on_complete();
    }
}

const void* Deferral::table() {
    using Table = TableOf<ICoreWebView2Deferral>;
    using Self = Deferral;
    static const auto vtable = Vtable<ICoreWebView2Deferral>().WV2_SLOT(Complete, Self::complete);
    return vtable.get();
}

Face* Deferral::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2Deferral) ? face() : nullptr;
}

HRESULT Deferral::complete() {
    if (m_completed) {
        return invalid_state;
    }
    m_completed = true;
    SimulatedRuntime::get().deferral_closed();
    m_on_complete();
    return S_OK;
}

// Environment

Environment::Environment(std::shared_ptr<Scope> browser, std::wstring version,
                         std::wstring user_data)
    : Implementation("environment", {}, std::move(browser)), m_version(std::move(version)),
      m_user_data(std::move(user_data)), m_failure_reports(m_user_data + L"\\EBWebView\\Crashpad"),
      m_profile(make<Profile>(m_scope, m_user_data + L"\\EBWebView\\Default")) {}

const void* Environment::table() {
    using Table = TableOf<ICoreWebView2Environment15>;
    using Self = Environment;
    static const auto vtable = Vtable<ICoreWebView2Environment15>()
                                   .WV2_SLOT(CreateCoreWebView2Controller, Self::create_controller)
                                   .WV2_SLOT(CreateWebResourceResponse, Self::create_response)
                                   .WV2_GETTER(BrowserVersionString, m_version)
                                   .WV2_EVENT(NewBrowserVersionAvailable)
                                   .WV2_SLOT(CreateWebResourceRequest, Self::create_request)
                                   .WV2_EVENT(BrowserProcessExited)
                                   .WV2_GETTER(UserDataFolder, m_user_data)
                                   .WV2_EVENT(ProcessInfosChanged)
                                   .WV2_GETTER(FailureReportFolderPath, m_failure_reports);
    return vtable.get();
}

Face* Environment::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2Environment,   &IID_ICoreWebView2Environment2,
        &IID_ICoreWebView2Environment3,  &IID_ICoreWebView2Environment4,
        &IID_ICoreWebView2Environment5,  &IID_ICoreWebView2Environment6,
        &IID_ICoreWebView2Environment7,  &IID_ICoreWebView2Environment8,
        &IID_ICoreWebView2Environment9,  &IID_ICoreWebView2Environment10,
        &IID_ICoreWebView2Environment11, &IID_ICoreWebView2Environment12,
        &IID_ICoreWebView2Environment13, &IID_ICoreWebView2Environment14,
        &IID_ICoreWebView2Environment15,
    };
    return versioned_face(iid, versions, "environment", face());
}

void Environment::end_browser() {
    m_scope->ended = true;
    const auto exited = make<BrowserProcessExitedArgs>();
    m_events.raise<ICoreWebView2BrowserProcessExitedEventHandler>(
        "BrowserProcessExited", name(), as<ICoreWebView2Environment>(),
        exited->as<ICoreWebView2BrowserProcessExitedEventArgs>());
}

HRESULT
Environment::create_controller(HWND parent,
                               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (handler == nullptr) {
        return E_INVALIDARG;
    }
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    const std::string completed = "CreateCoreWebView2ControllerCompleted";
    auto done = ComRef(handler);
    if (const FailureRule* failure = runtime.next_failure("CreateCoreWebView2Controller")) {
        if (failure->never) {
            withhold_completion("CreateCoreWebView2Controller",
                                ComRef<IUnknown>(reinterpret_cast<IUnknown*>(handler)));
            return S_OK;
        }
        if (failure->sync) {
            return failure->result;
        }
        runtime.post([done, completed, object = name(), result = failure->result] {
            invoke(done.get(), completed, object, result,
                   static_cast<ICoreWebView2Controller*>(nullptr));
        });
        return S_OK;
    }
    if (::IsWindow(parent) == FALSE) {
        return E_INVALIDARG;
    }
    // Later controllers of the same environment are the program's other windows (pop-ups).
    if (!m_made_controller) {
        m_made_controller = true;
        runtime.set_program_window(parent);
    }
    runtime.post([self = Ref(this), done, completed, parent] {
        if (!self->usable()) {
            invoke(done.get(), completed, self->name(), invalid_state,
                   static_cast<ICoreWebView2Controller*>(nullptr));
            return;
        }
        const auto controller = make<Controller>(self, parent);
        invoke(done.get(), completed, self->name(), S_OK,
               controller->as<ICoreWebView2Controller>());
    });
    return S_OK;
}

HRESULT Environment::create_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                     ICoreWebView2WebResourceResponse** response) {
    if (status < 100 || status > 999) {
        return E_INVALIDARG;
    }
    const auto made = make<Response>(ComRef(content), status, reason != nullptr ? reason : L"",
                                     headers_from_block(headers != nullptr ? headers : L""));
    *response = made->give<ICoreWebView2WebResourceResponse>(made->face());
    return S_OK;
}

HRESULT Environment::create_request(LPCWSTR uri, LPCWSTR method, IStream* content, LPCWSTR headers,
                                    ICoreWebView2WebResourceRequest** request) {
    if (uri == nullptr || method == nullptr) {
        return E_INVALIDARG;
    }
    const auto made = make<Request>(std::string(), uri, method, ComRef(content),
                                    headers_from_block(headers != nullptr ? headers : L""));
    *request = made->give<ICoreWebView2WebResourceRequest>(made->face());
    return S_OK;
}

// Profile

Profile::Profile(std::shared_ptr<Scope> browser, std::wstring path)
    : Implementation("profile", {}, std::move(browser)), m_path(std::move(path)),
      m_download_folder(downloads_folder()) {
    const JsonValue preferences = read_preferences(m_path).value_or(JsonValue());
    // "The default download folder path is persisted in the user data folder across sessions."
    if (auto persisted = persisted_download_folder(preferences)) {
        m_download_folder = std::move(*persisted);
        m_download_folder_set = true;
        log_event("profile_loaded",
                  {{"object", name()}, {"download_folder", utf8(m_download_folder)}});
    }
    m_permissions = persisted_permissions(preferences);
    // What an earlier run left in the profile, once, as the first profile of the run opens.
    static bool earlier_run = true;
    const auto& earlier = SimulatedRuntime::get().setup().saved_permissions;
    if (std::exchange(earlier_run, false) && !earlier.empty()) {
        for (const SavedPermission& saved : earlier) {
            const auto kind = position(permission_kinds, saved.kind);
            const auto state = position(permission_states, saved.state);
            if (kind && state) {
                m_permissions[{*kind, utf16(saved.origin)}] =
                    static_cast<COREWEBVIEW2_PERMISSION_STATE>(*state);
            }
        }
        persist();
    }
}

void Profile::persist() const {
    JsonObject preferences;
    if (m_download_folder_set) {
        preferences.emplace_back(
            "download", JsonValue::object({{"default_directory", utf8(m_download_folder)}}));
    }
    JsonArray permissions;
    for (const auto& [key, state] : m_permissions) {
        permissions.push_back(
            JsonValue::object({{"kind", permission_kinds[static_cast<std::size_t>(key.first)]},
                               {"origin", utf8(key.second)},
                               {"state", permission_states[static_cast<std::size_t>(state)]}}));
    }
    preferences.emplace_back("permissions", std::move(permissions));
    write_preferences(m_path, JsonValue(std::move(preferences)));
}

COREWEBVIEW2_PERMISSION_STATE Profile::saved_permission(COREWEBVIEW2_PERMISSION_KIND kind,
                                                        const std::wstring& origin) const {
    const auto found = m_permissions.find({static_cast<int>(kind), origin});
    return found != m_permissions.end() ? found->second : COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
}

void Profile::save_permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::wstring& origin,
                              COREWEBVIEW2_PERMISSION_STATE state) {
    // "Setting the state to Default will erase any state saved in the profile"
    if (state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
        m_permissions.erase({static_cast<int>(kind), origin});
    } else {
        m_permissions[{static_cast<int>(kind), origin}] = state;
    }
    persist();
    log_event("permission_saved", {{"object", name()},
                                   {"kind", permission_kinds[static_cast<std::size_t>(kind)]},
                                   {"origin", utf8(origin)},
                                   {"state", permission_states[static_cast<std::size_t>(state)]}});
}

HRESULT Profile::set_permission_state(COREWEBVIEW2_PERMISSION_KIND kind, LPCWSTR origin,
                                      COREWEBVIEW2_PERMISSION_STATE state,
                                      ICoreWebView2SetPermissionStateCompletedHandler* handler) {
    // "The origin should have a valid scheme and host ... otherwise the method fails.
    // Additional URI parts like path and fragment are ignored."
    const std::wstring given = origin != nullptr ? origin : L"";
    const std::size_t scheme = given.find(L"://");
    if (scheme == std::wstring::npos || scheme == 0 || given.size() == scheme + 3 ||
        static_cast<std::size_t>(kind) >= permission_kinds.size() ||
        static_cast<std::size_t>(state) >= permission_states.size()) {
        return E_INVALIDARG;
    }
    save_permission(kind, given.substr(0, given.find_first_of(L"/?#", scheme + 3)), state);
    SimulatedRuntime::get().post([self = Ref(this), done = ComRef(handler)] {
        if (done && self->usable()) {
            invoke(done.get(), "SetPermissionStateCompleted", self->name(), S_OK);
        }
    });
    return S_OK;
}

const void* Profile::table() {
    using Table = TableOf<ICoreWebView2Profile8>;
    using Self = Profile;
    static const auto vtable =
        Vtable<ICoreWebView2Profile8>()
            .WV2_GETTER(ProfileName, m_name)
            .WV2_GETTER(IsInPrivateModeEnabled, m_in_private)
            .WV2_GETTER(ProfilePath, m_path)
            .WV2_GETTER(DefaultDownloadFolderPath, m_download_folder)
            .WV2_SLOT(put_DefaultDownloadFolderPath, Self::put_download_folder)
            .WV2_PROPERTY(PreferredColorScheme, m_color_scheme)
            .WV2_PROPERTY(PreferredTrackingPreventionLevel, m_tracking)
            .WV2_PROPERTY(IsPasswordAutosaveEnabled, m_password_autosave)
            .WV2_PROPERTY(IsGeneralAutofillEnabled, m_general_autofill)
            .WV2_SLOT(SetPermissionState, Self::set_permission_state)
            .WV2_EVENT(Deleted);
    return vtable.get();
}

Face* Profile::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2Profile,  &IID_ICoreWebView2Profile2, &IID_ICoreWebView2Profile3,
        &IID_ICoreWebView2Profile4, &IID_ICoreWebView2Profile5, &IID_ICoreWebView2Profile6,
        &IID_ICoreWebView2Profile7, &IID_ICoreWebView2Profile8,
    };
    return versioned_face(iid, versions, "profile", face());
}

HRESULT Profile::put_download_folder(LPCWSTR path) {
    // "An absolute path to a folder"; anything else is E_INVALIDARG and changes nothing.
    if (path == nullptr || *path == L'\0' || ::PathIsRelativeW(path) != FALSE) {
        return E_INVALIDARG;
    }
    m_download_folder = path;
    m_download_folder_set = true;
    persist();
    return S_OK;
}

// Settings

Settings::Settings(std::shared_ptr<Scope> view, const std::wstring& version)
    : Implementation("settings", {}, std::move(view)),
      m_user_agent(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                   L"Gecko) Chrome/" +
                   version.substr(0, version.find(L'.')) + L".0.0.0 Safari/537.36 Edg/" + version) {
}

const void* Settings::table() {
    using Table = TableOf<ICoreWebView2Settings9>;
    using Self = Settings;
    static const auto vtable =
        Vtable<ICoreWebView2Settings9>()
            .WV2_PROPERTY(IsScriptEnabled, m_script)
            .WV2_PROPERTY(IsWebMessageEnabled, m_web_message)
            .WV2_PROPERTY(AreDefaultScriptDialogsEnabled, m_script_dialogs)
            .WV2_PROPERTY(IsStatusBarEnabled, m_status_bar)
            .WV2_PROPERTY(AreDevToolsEnabled, m_dev_tools)
            .WV2_PROPERTY(AreDefaultContextMenusEnabled, m_context_menus)
            .WV2_PROPERTY(AreHostObjectsAllowed, m_host_objects)
            .WV2_PROPERTY(IsZoomControlEnabled, m_zoom_control)
            .WV2_PROPERTY(IsBuiltInErrorPageEnabled, m_error_page)
            .WV2_PROPERTY(UserAgent, m_user_agent)
            .WV2_PROPERTY(AreBrowserAcceleratorKeysEnabled, m_accelerator_keys)
            .WV2_PROPERTY(IsPasswordAutosaveEnabled, m_password_autosave)
            .WV2_PROPERTY(IsGeneralAutofillEnabled, m_general_autofill)
            .WV2_PROPERTY(IsPinchZoomEnabled, m_pinch_zoom)
            .WV2_PROPERTY(IsSwipeNavigationEnabled, m_swipe_navigation)
            .WV2_PROPERTY(HiddenPdfToolbarItems, m_hidden_pdf_items)
            .WV2_PROPERTY(IsReputationCheckingRequired, m_reputation_checking)
            .WV2_PROPERTY(IsNonClientRegionSupportEnabled, m_non_client_region);
    return vtable.get();
}

Face* Settings::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2Settings,  &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
        &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
        &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9,
    };
    return versioned_face(iid, versions, "settings", face());
}

std::wstring Settings::fingerprint() const {
    std::wstring values;
    for (const BOOL flag :
         {m_script, m_web_message, m_script_dialogs, m_status_bar, m_dev_tools, m_context_menus,
          m_host_objects, m_zoom_control, m_error_page, m_accelerator_keys, m_password_autosave,
          m_general_autofill, m_pinch_zoom, m_swipe_navigation, m_reputation_checking,
          m_non_client_region}) {
        values += flag != FALSE ? L'1' : L'0';
    }
    return values + std::to_wstring(m_hidden_pdf_items) + L"|" + m_user_agent;
}

// Controller

Controller::Controller(Ref<Environment> environment, HWND parent)
    : Implementation("controller", {},
                     std::make_shared<Scope>(Scope{environment->browser(), false})),
      m_environment(std::move(environment)),
      m_webview(make<WebView>(m_environment, m_scope, parent)), m_parent(parent) {}

const void* Controller::table() {
    using Table = TableOf<ICoreWebView2Controller4>;
    using Self = Controller;
    static const auto vtable =
        Vtable<ICoreWebView2Controller4>()
            .WV2_GETTER(IsVisible, m_visible)
            .WV2_SLOT(put_IsVisible, Self::put_visible)
            .WV2_GETTER(Bounds, m_bounds)
            .WV2_SLOT(put_Bounds, Self::put_bounds)
            .WV2_GETTER(ZoomFactor, m_zoom)
            .WV2_SLOT(put_ZoomFactor, Self::put_zoom)
            .WV2_EVENT(ZoomFactorChanged)
            .WV2_SLOT(SetBoundsAndZoomFactor, Self::set_bounds_and_zoom)
            .WV2_SLOT(MoveFocus, Self::move_focus)
            .WV2_EVENT(MoveFocusRequested)
            .WV2_EVENT(GotFocus)
            .WV2_EVENT(LostFocus)
            .WV2_EVENT(AcceleratorKeyPressed)
            .WV2_PROPERTY(ParentWindow, m_parent)
            .WV2_SLOT(NotifyParentWindowPositionChanged, Self::notify_parent_moved)
            .WV2_SLOT(Close, Self::close)
            .WV2_SLOT(get_CoreWebView2, Self::get_webview)
            .WV2_PROPERTY(DefaultBackgroundColor, m_background)
            .WV2_PROPERTY(RasterizationScale, m_rasterization_scale)
            .WV2_PROPERTY(ShouldDetectMonitorScaleChanges, m_detect_scale_changes)
            .WV2_EVENT(RasterizationScaleChanged)
            .WV2_PROPERTY(BoundsMode, m_bounds_mode)
            .WV2_PROPERTY(AllowExternalDrop, m_external_drop);
    return vtable.get();
}

Face* Controller::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2Controller,
        &IID_ICoreWebView2Controller2,
        &IID_ICoreWebView2Controller3,
        &IID_ICoreWebView2Controller4,
    };
    return versioned_face(iid, versions, "controller", face());
}

HRESULT Controller::put_zoom(double zoom) {
    if (zoom <= 0) {
        return E_INVALIDARG;
    }
    if (zoom != m_zoom) {
        m_zoom = zoom;
        // ZoomFactorChanged follows a change, from the message loop.
        SimulatedRuntime::get().post([self = Ref(this)] {
            if (self->usable()) {
                self->m_events.raise<ICoreWebView2ZoomFactorChangedEventHandler>(
                    "ZoomFactorChanged", self->name(), self->as<ICoreWebView2Controller>(),
                    static_cast<IUnknown*>(nullptr));
            }
        });
    }
    return S_OK;
}

// What the page sees of its web view's bounds: a `resize` event when the viewport's size changes.
HRESULT Controller::put_bounds(RECT bounds) {
    const LONG width = bounds.right - bounds.left;
    const LONG height = bounds.bottom - bounds.top;
    if (width != m_bounds.right - m_bounds.left || height != m_bounds.bottom - m_bounds.top) {
        log_event("page_resize",
                  {{"object", m_webview->name()}, {"width", width}, {"height", height}});
    }
    m_bounds = bounds;
    return S_OK;
}

// What the page sees of IsVisible: document.visibilityState and a `visibilitychange` event.
HRESULT Controller::put_visible(BOOL visible) {
    const BOOL shown = visible != FALSE ? TRUE : FALSE;
    if (shown != m_visible) {
        log_event("page_visibility", {{"object", m_webview->name()},
                                      {"state", shown != FALSE ? "visible" : "hidden"}});
    }
    m_visible = shown;
    return S_OK;
}

HRESULT Controller::set_bounds_and_zoom(RECT bounds, double zoom) {
    if (zoom <= 0) {
        return E_INVALIDARG;
    }
    (void)put_bounds(bounds);
    return put_zoom(zoom);
}

HRESULT Controller::move_focus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (reason < COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ||
        reason > COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS) {
        return E_INVALIDARG;
    }
    // The web view takes the focus: GotFocus follows, from the message loop.
    SimulatedRuntime::get().post([self = Ref(this)] {
        if (self->usable()) {
            self->m_events.raise<ICoreWebView2FocusChangedEventHandler>(
                "GotFocus", self->name(), self->as<ICoreWebView2Controller>(),
                static_cast<IUnknown*>(nullptr));
        }
    });
    return S_OK;
}

HRESULT Controller::notify_parent_moved() {
    return S_OK;
}

HRESULT Controller::close() {
    // Synchronous, and every handler is let go of (Microsoft's documentation of Close).
    m_scope->ended = true;
    m_events.clear();
    m_webview->close();
    // A download started in it goes on in the browser process, unheard.
    for (const auto& [id, download] : SimulatedRuntime::get().downloads()) {
        download->view_closed(m_scope);
    }
    return S_OK;
}

HRESULT Controller::get_webview(ICoreWebView2** webview) {
    *webview = m_webview->give<ICoreWebView2>(m_webview->face());
    return S_OK;
}

} // namespace orvante::testing::webview2
