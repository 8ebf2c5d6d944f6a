// Event arguments.

#include "args.hpp"

#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace detail {
template <>
inline constexpr bool
    ints_are_numbers<&TableOf<ICoreWebView2ProcessFailedEventArgs3>::get_ExitCode> = true;
template <>
inline constexpr bool
    ints_are_numbers<&TableOf<ICoreWebView2NavigationCompletedEventArgs2>::get_HttpStatusCode> =
        true;
} // namespace detail

NavigationStartingArgs::NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id,
                                               COREWEBVIEW2_NAVIGATION_KIND kind)
    : Implementation("args", {}, nullptr), m_uri(std::move(uri)),
      m_user_initiated(user_initiated ? TRUE : FALSE),
      m_headers(make<RequestHeaders>(HeaderList{})), m_id(id), m_kind(kind) {}

const void* NavigationStartingArgs::table() {
    using Table = TableOf<ICoreWebView2NavigationStartingEventArgs3>;
    using Self = NavigationStartingArgs;
    static const auto vtable = Vtable<ICoreWebView2NavigationStartingEventArgs3>()
                                   .WV2_GETTER(Uri, m_uri)
                                   .WV2_GETTER(IsUserInitiated, m_user_initiated)
                                   .WV2_GETTER(IsRedirected, m_redirected)
                                   .WV2_SLOT(get_RequestHeaders, Self::get_request_headers)
                                   .WV2_PROPERTY(Cancel, m_cancel)
                                   .WV2_GETTER(NavigationId, m_id)
                                   .WV2_PROPERTY(AdditionalAllowedFrameAncestors, m_frame_ancestors)
                                   .WV2_GETTER(NavigationKind, m_kind);
    return vtable.get();
}

Face* NavigationStartingArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2NavigationStartingEventArgs,
        &IID_ICoreWebView2NavigationStartingEventArgs2,
        &IID_ICoreWebView2NavigationStartingEventArgs3,
    };
    return versioned_face(iid, versions, "navigation_starting_args", face());
}

HRESULT NavigationStartingArgs::get_request_headers(ICoreWebView2HttpRequestHeaders** headers) {
    *headers = m_headers->give<ICoreWebView2HttpRequestHeaders>(m_headers->face());
    return S_OK;
}

ContentLoadingArgs::ContentLoadingArgs(UINT64 id, bool error_page)
    : Implementation("args", {}, nullptr), m_error_page(error_page ? TRUE : FALSE), m_id(id) {}

const void* ContentLoadingArgs::table() {
    using Table = TableOf<ICoreWebView2ContentLoadingEventArgs>;
    using Self = ContentLoadingArgs;
    static const auto vtable = Vtable<ICoreWebView2ContentLoadingEventArgs>()
                                   .WV2_GETTER(IsErrorPage, m_error_page)
                                   .WV2_GETTER(NavigationId, m_id);
    return vtable.get();
}

Face* ContentLoadingArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs) ? face() : nullptr;
}

DomContentLoadedArgs::DomContentLoadedArgs(UINT64 id)
    : Implementation("args", {}, nullptr), m_id(id) {}

const void* DomContentLoadedArgs::table() {
    using Table = TableOf<ICoreWebView2DOMContentLoadedEventArgs>;
    using Self = DomContentLoadedArgs;
    static const auto vtable =
        Vtable<ICoreWebView2DOMContentLoadedEventArgs>().WV2_GETTER(NavigationId, m_id);
    return vtable.get();
}

Face* DomContentLoadedArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2DOMContentLoadedEventArgs) ? face() : nullptr;
}

SourceChangedArgs::SourceChangedArgs(bool new_document)
    : Implementation("args", {}, nullptr), m_new_document(new_document ? TRUE : FALSE) {}

const void* SourceChangedArgs::table() {
    using Table = TableOf<ICoreWebView2SourceChangedEventArgs>;
    using Self = SourceChangedArgs;
    static const auto vtable =
        Vtable<ICoreWebView2SourceChangedEventArgs>().WV2_GETTER(IsNewDocument, m_new_document);
    return vtable.get();
}

Face* SourceChangedArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2SourceChangedEventArgs) ? face() : nullptr;
}

NavigationCompletedArgs::NavigationCompletedArgs(UINT64 id, bool success,
                                                 COREWEBVIEW2_WEB_ERROR_STATUS status,
                                                 int http_status)
    : Implementation("args", {}, nullptr), m_success(success ? TRUE : FALSE), m_status(status),
      m_id(id), m_http_status(http_status) {}

const void* NavigationCompletedArgs::table() {
    using Table = TableOf<ICoreWebView2NavigationCompletedEventArgs2>;
    using Self = NavigationCompletedArgs;
    static const auto vtable = Vtable<ICoreWebView2NavigationCompletedEventArgs2>()
                                   .WV2_GETTER(IsSuccess, m_success)
                                   .WV2_GETTER(WebErrorStatus, m_status)
                                   .WV2_GETTER(NavigationId, m_id)
                                   .WV2_GETTER(HttpStatusCode, m_http_status);
    return vtable.get();
}

Face* NavigationCompletedArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2NavigationCompletedEventArgs,
        &IID_ICoreWebView2NavigationCompletedEventArgs2,
    };
    return versioned_face(iid, versions, "navigation_completed_args", face());
}

WindowFeatures::WindowFeatures(const FeatureValues& values)
    : Implementation("features", {}, nullptr),
      m_has_position(values.left || values.top ? TRUE : FALSE),
      m_has_size(values.width || values.height ? TRUE : FALSE), m_left(values.left.value_or(0)),
      m_top(values.top.value_or(0)), m_width(values.width.value_or(0)),
      m_height(values.height.value_or(0)) {}

const void* WindowFeatures::table() {
    using Table = TableOf<ICoreWebView2WindowFeatures>;
    using Self = WindowFeatures;
    // Only what window.open asked for; every bar shown.
    static const auto vtable = Vtable<ICoreWebView2WindowFeatures>()
                                   .WV2_GETTER(HasPosition, m_has_position)
                                   .WV2_GETTER(HasSize, m_has_size)
                                   .WV2_GETTER(Left, m_left)
                                   .WV2_GETTER(Top, m_top)
                                   .WV2_GETTER(Height, m_height)
                                   .WV2_GETTER(Width, m_width)
                                   .WV2_GETTER(ShouldDisplayMenuBar, m_true)
                                   .WV2_GETTER(ShouldDisplayStatus, m_true)
                                   .WV2_GETTER(ShouldDisplayToolbar, m_true)
                                   .WV2_GETTER(ShouldDisplayScrollBars, m_true);
    return vtable.get();
}

Face* WindowFeatures::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2WindowFeatures) ? face() : nullptr;
}

NewWindowArgs::NewWindowArgs(Ref<WebView> opener, std::wstring uri, bool user_initiated,
                             std::wstring name, FeatureValues features)
    : DeferrableArgs("args", {}, nullptr), m_opener(std::move(opener)),
      m_features(std::move(features)), m_uri(std::move(uri)),
      m_user_initiated(user_initiated ? TRUE : FALSE), m_name(std::move(name)) {}

const void* NewWindowArgs::table() {
    using Table = TableOf<ICoreWebView2NewWindowRequestedEventArgs3>;
    using Self = NewWindowArgs;
    static const auto vtable = Vtable<ICoreWebView2NewWindowRequestedEventArgs3>()
                                   .WV2_GETTER(Uri, m_uri)
                                   .WV2_SLOT(put_NewWindow, Self::put_new_window)
                                   .WV2_SLOT(get_NewWindow, Self::get_new_window)
                                   .WV2_PROPERTY(Handled, m_handled)
                                   .WV2_GETTER(IsUserInitiated, m_user_initiated)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral)
                                   .WV2_SLOT(get_WindowFeatures, Self::get_features)
                                   .WV2_GETTER(Name, m_name);
    return vtable.get();
}

Face* NewWindowArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2NewWindowRequestedEventArgs,
        &IID_ICoreWebView2NewWindowRequestedEventArgs2,
        &IID_ICoreWebView2NewWindowRequestedEventArgs3,
    };
    return versioned_face(iid, versions, "new_window_args", face());
}

JsonValue NewWindowArgs::new_window() const {
    if (m_ours) {
        return m_ours->name();
    }
    return m_foreign ? JsonValue("object") : JsonValue(nullptr);
}

WebView* NewWindowArgs::new_webview() const {
    return dynamic_cast<WebView*>(m_ours.get());
}

HRESULT NewWindowArgs::put_new_window(ICoreWebView2* webview) {
    // "After setting new window it cannot be changed."
    if (m_ours || m_foreign) {
        return invalid_state;
    }
    Ref<Object> ours(Object::from(webview));
    if (auto* given = dynamic_cast<WebView*>(ours.get()); given != nullptr) {
        // "must be on the same Environment as the opener WebView and cannot be navigated"
        const char* refused = nullptr;
        if (&given->environment() != &m_opener->environment()) {
            refused = "the web view is of another environment";
        } else if (!given->fresh()) {
            refused = "the web view has navigated or was given before";
        } else if (!given->usable()) {
            refused = "the web view is closed";
        }
        if (refused != nullptr) {
            log_event("new_window_refused", {{"object", given->name()}, {"message", refused}});
            return E_INVALIDARG;
        }
        given->given_as_new_window();
    }
    m_ours = std::move(ours);
    m_foreign = m_ours || webview == nullptr ? nullptr : ComRef(webview);
    return S_OK;
}

HRESULT NewWindowArgs::get_new_window(ICoreWebView2** webview) {
    if (m_ours) {
        m_ours->add_ref();
        *webview = as_interface<ICoreWebView2>(m_ours->primary_face());
    } else if (m_foreign) {
        m_foreign->lpVtbl->AddRef(m_foreign.get());
        *webview = m_foreign.get();
    }
    return S_OK;
}

HRESULT NewWindowArgs::get_features(ICoreWebView2WindowFeatures** features) {
    const auto made = make<WindowFeatures>(m_features);
    *features = made->give<ICoreWebView2WindowFeatures>(made->face());
    return S_OK;
}

PermissionArgs::PermissionArgs(std::wstring origin, COREWEBVIEW2_PERMISSION_KIND kind,
                               COREWEBVIEW2_PERMISSION_STATE state)
    : DeferrableArgs("args", {}, nullptr), m_origin(std::move(origin)), m_kind(kind),
      m_state(state) {}

const void* PermissionArgs::table() {
    using Table = TableOf<ICoreWebView2PermissionRequestedEventArgs3>;
    using Self = PermissionArgs;
    static const auto vtable = Vtable<ICoreWebView2PermissionRequestedEventArgs3>()
                                   .WV2_GETTER(Uri, m_origin)
                                   .WV2_GETTER(PermissionKind, m_kind)
                                   .WV2_GETTER(IsUserInitiated, m_user_initiated)
                                   .WV2_PROPERTY(State, m_state)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral)
                                   .WV2_PROPERTY(Handled, m_handled)
                                   .WV2_PROPERTY(SavesInProfile, m_saves);
    return vtable.get();
}

Face* PermissionArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2PermissionRequestedEventArgs,
        &IID_ICoreWebView2PermissionRequestedEventArgs2,
        &IID_ICoreWebView2PermissionRequestedEventArgs3,
    };
    return versioned_face(iid, versions, "permission_requested_args", face());
}

LaunchingExternalUriArgs::LaunchingExternalUriArgs(std::wstring uri, std::wstring origin,
                                                   bool user_initiated)
    : DeferrableArgs("args", {}, nullptr), m_uri(std::move(uri)), m_origin(std::move(origin)),
      m_user_initiated(user_initiated ? TRUE : FALSE) {}

const void* LaunchingExternalUriArgs::table() {
    using Table = TableOf<ICoreWebView2LaunchingExternalUriSchemeEventArgs>;
    using Self = LaunchingExternalUriArgs;
    static const auto vtable = Vtable<ICoreWebView2LaunchingExternalUriSchemeEventArgs>()
                                   .WV2_GETTER(Uri, m_uri)
                                   .WV2_GETTER(InitiatingOrigin, m_origin)
                                   .WV2_GETTER(IsUserInitiated, m_user_initiated)
                                   .WV2_PROPERTY(Cancel, m_cancel)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral);
    return vtable.get();
}

Face* LaunchingExternalUriArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs) ? face() : nullptr;
}

DownloadStartingArgs::DownloadStartingArgs(Ref<Download> download)
    : DeferrableArgs("args", {}, nullptr), m_download(std::move(download)),
      m_result_path(m_download->result_path()) {}

const void* DownloadStartingArgs::table() {
    using Table = TableOf<ICoreWebView2DownloadStartingEventArgs>;
    using Self = DownloadStartingArgs;
    static const auto vtable = Vtable<ICoreWebView2DownloadStartingEventArgs>()
                                   .WV2_SLOT(get_DownloadOperation, Self::get_download)
                                   .WV2_PROPERTY(Cancel, m_cancel)
                                   .WV2_GETTER(ResultFilePath, m_result_path)
                                   .WV2_SLOT(put_ResultFilePath, Self::put_result_path)
                                   .WV2_PROPERTY(Handled, m_handled)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral);
    return vtable.get();
}

Face* DownloadStartingArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2DownloadStartingEventArgs) ? face() : nullptr;
}

HRESULT DownloadStartingArgs::get_download(ICoreWebView2DownloadOperation** download) {
    *download = m_download->give<ICoreWebView2DownloadOperation>(m_download->face());
    return S_OK;
}

HRESULT DownloadStartingArgs::put_result_path(LPCWSTR path) {
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    m_result_path = path;
    return S_OK;
}

SaveFileSecurityCheckArgs::SaveFileSecurityCheckArgs(std::wstring origin, std::wstring path)
    : DeferrableArgs("args", {}, nullptr), m_origin(std::move(origin)), m_path(std::move(path)) {
    const std::size_t dot = m_path.find_last_of(L'.');
    const std::size_t slash = m_path.find_last_of(L"\\/");
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
        m_extension = m_path.substr(dot);
    }
}

const void* SaveFileSecurityCheckArgs::table() {
    using Table = TableOf<ICoreWebView2SaveFileSecurityCheckStartingEventArgs>;
    using Self = SaveFileSecurityCheckArgs;
    static const auto vtable = Vtable<ICoreWebView2SaveFileSecurityCheckStartingEventArgs>()
                                   .WV2_PROPERTY(CancelSave, m_cancel_save)
                                   .WV2_GETTER(DocumentOriginUri, m_origin)
                                   .WV2_GETTER(FileExtension, m_extension)
                                   .WV2_GETTER(FilePath, m_path)
                                   .WV2_PROPERTY(SuppressDefaultPolicy, m_suppress)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral);
    return vtable.get();
}

Face* SaveFileSecurityCheckArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2SaveFileSecurityCheckStartingEventArgs) ? face()
                                                                                    : nullptr;
}

WebResourceRequestedArgs::WebResourceRequestedArgs(
    Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
    : DeferrableArgs("args", {}, nullptr), m_request(std::move(request)), m_context(context),
      m_source(source) {}

const void* WebResourceRequestedArgs::table() {
    using Table = TableOf<ICoreWebView2WebResourceRequestedEventArgs2>;
    using Self = WebResourceRequestedArgs;
    static const auto vtable = Vtable<ICoreWebView2WebResourceRequestedEventArgs2>()
                                   .WV2_SLOT(get_Request, Self::get_request)
                                   .WV2_SLOT(get_Response, Self::get_response)
                                   .WV2_SLOT(put_Response, Self::put_response)
                                   .WV2_SLOT(GetDeferral, Self::get_deferral)
                                   .WV2_GETTER(ResourceContext, m_context)
                                   .WV2_GETTER(RequestedSourceKind, m_source);
    return vtable.get();
}

Face* WebResourceRequestedArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2WebResourceRequestedEventArgs,
        &IID_ICoreWebView2WebResourceRequestedEventArgs2,
    };
    return versioned_face(iid, versions, "web_resource_requested_args", face());
}

JsonValue WebResourceRequestedArgs::response() const {
    if (m_foreign_response) {
        return "object"; // not made by CreateWebResourceResponse: nothing the double can read
    }
    return m_response ? m_response->describe() : JsonValue(nullptr);
}

HRESULT WebResourceRequestedArgs::get_request(ICoreWebView2WebResourceRequest** request) {
    *request = m_request->give<ICoreWebView2WebResourceRequest>(m_request->face());
    return S_OK;
}

HRESULT WebResourceRequestedArgs::get_response(ICoreWebView2WebResourceResponse** response) {
    if (m_response) {
        *response = m_response->give<ICoreWebView2WebResourceResponse>(m_response->face());
    }
    return S_OK;
}

HRESULT WebResourceRequestedArgs::put_response(ICoreWebView2WebResourceResponse* response) {
    Object* ours = Object::from(response);
    m_response = Ref<Response>(dynamic_cast<Response*>(ours));
    m_foreign_response = response != nullptr && !m_response;
    return S_OK;
}

ProcessFailedArgs::ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    : Implementation("args", {}, nullptr), m_kind(kind) {
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    m_description = browser ? L"" : L"renderer";
}

const void* ProcessFailedArgs::table() {
    using Table = TableOf<ICoreWebView2ProcessFailedEventArgs3>;
    using Self = ProcessFailedArgs;
    static const auto vtable = Vtable<ICoreWebView2ProcessFailedEventArgs3>()
                                   .WV2_GETTER(ProcessFailedKind, m_kind)
                                   .WV2_GETTER(Reason, m_reason)
                                   .WV2_GETTER(ExitCode, m_exit_code)
                                   .WV2_GETTER(ProcessDescription, m_description)
                                   .WV2_GETTER(FailureSourceModulePath, m_module);
    return vtable.get();
}

Face* ProcessFailedArgs::face_for(REFIID iid) {
    static const IID* const versions[] = {
        &IID_ICoreWebView2ProcessFailedEventArgs,
        &IID_ICoreWebView2ProcessFailedEventArgs2,
        &IID_ICoreWebView2ProcessFailedEventArgs3,
    };
    return versioned_face(iid, versions, "process_failed_args", face());
}

BrowserProcessExitedArgs::BrowserProcessExitedArgs() : Implementation("args", {}, nullptr) {}

const void* BrowserProcessExitedArgs::table() {
    using Table = TableOf<ICoreWebView2BrowserProcessExitedEventArgs>;
    using Self = BrowserProcessExitedArgs;
    static const auto vtable = Vtable<ICoreWebView2BrowserProcessExitedEventArgs>()
                                   .WV2_GETTER(BrowserProcessExitKind, m_kind)
                                   .WV2_GETTER(BrowserProcessId, m_process_id);
    return vtable.get();
}

Face* BrowserProcessExitedArgs::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2BrowserProcessExitedEventArgs) ? face() : nullptr;
}

} // namespace orvante::testing::webview2
