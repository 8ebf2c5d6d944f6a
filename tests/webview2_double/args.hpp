#pragma once

// Event arguments the double raises, and the download operation.

#include "objects.hpp"

namespace orvante::testing::webview2 {

class NavigationStartingArgs final : public Implementation<NavigationStartingArgs> {
public:
    NavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 id,
                           COREWEBVIEW2_NAVIGATION_KIND kind);
    static const void* table();
    Face* face_for(REFIID iid) override;
    bool cancelled() const { return m_cancel != FALSE; }

    HRESULT get_request_headers(ICoreWebView2HttpRequestHeaders** headers);

private:
    ~NavigationStartingArgs() override = default;
    std::wstring m_uri;
    BOOL m_user_initiated;
    BOOL m_redirected = FALSE;
    Ref<RequestHeaders> m_headers;
    BOOL m_cancel = FALSE;
    UINT64 m_id;
    std::wstring m_frame_ancestors;
    COREWEBVIEW2_NAVIGATION_KIND m_kind;
};

// ContentLoading and DOMContentLoaded: the navigation they belong to.
class ContentLoadingArgs final : public Implementation<ContentLoadingArgs> {
public:
    explicit ContentLoadingArgs(UINT64 id, bool error_page = false);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~ContentLoadingArgs() override = default;
    BOOL m_error_page = FALSE;
    UINT64 m_id;
};

class DomContentLoadedArgs final : public Implementation<DomContentLoadedArgs> {
public:
    explicit DomContentLoadedArgs(UINT64 id);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~DomContentLoadedArgs() override = default;
    UINT64 m_id;
};

class SourceChangedArgs final : public Implementation<SourceChangedArgs> {
public:
    explicit SourceChangedArgs(bool new_document);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~SourceChangedArgs() override = default;
    BOOL m_new_document;
};

class NavigationCompletedArgs final : public Implementation<NavigationCompletedArgs> {
public:
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status,
                            int http_status);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~NavigationCompletedArgs() override = default;
    BOOL m_success;
    COREWEBVIEW2_WEB_ERROR_STATUS m_status;
    UINT64 m_id;
    int m_http_status;
};

// What window.open asked for; absent members were not given.
struct FeatureValues {
    std::optional<UINT32> left, top, width, height;
};

class WindowFeatures final : public Implementation<WindowFeatures> {
public:
    explicit WindowFeatures(const FeatureValues& values);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~WindowFeatures() override = default;
    BOOL m_has_position;
    BOOL m_has_size;
    UINT32 m_left;
    UINT32 m_top;
    UINT32 m_width;
    UINT32 m_height;
    BOOL m_true = TRUE;
};

class NewWindowArgs final : public DeferrableArgs<NewWindowArgs> {
public:
    NewWindowArgs(Ref<WebView> opener, std::wstring uri, bool user_initiated, std::wstring name,
                  FeatureValues features);
    static const void* table();
    Face* face_for(REFIID iid) override;

    bool handled() const { return m_handled != FALSE; }
    // The web view the program gave, by name (null: none; "object": not one of the double's).
    JsonValue new_window() const;
    WebView* new_webview() const;

    HRESULT put_new_window(ICoreWebView2* webview);
    HRESULT get_new_window(ICoreWebView2** webview);
    HRESULT get_features(ICoreWebView2WindowFeatures** features);

private:
    ~NewWindowArgs() override = default;
    Ref<WebView> m_opener;
    FeatureValues m_features;
    std::wstring m_uri;
    BOOL m_user_initiated;
    BOOL m_handled = FALSE;
    std::wstring m_name;
    Ref<Object> m_ours;
    ComRef<ICoreWebView2> m_foreign;
};

// What the runtime does when the program calls Resume on an interrupted download.
enum class ResumeOutcome {
    goes_on,     // in progress again
    interrupted, // in progress, then interrupted again for the same reason
    refused,     // Resume answers E_FAIL and nothing changes
};

class Download final : public Implementation<Download> {
public:
    Download(std::string id, std::shared_ptr<Scope> browser, std::wstring uri, std::wstring mime,
             std::wstring disposition, INT64 total);
    static const void* table();
    Face* face_for(REFIID iid) override;

    const std::wstring& result_path() const { return m_result_path; }
    void set_result_path(std::wstring path) { m_result_path = std::move(path); }
    const std::wstring& uri() const { return m_uri; }
    COREWEBVIEW2_DOWNLOAD_STATE state() const { return m_state; }
    bool ended() const;
    // Back at the opener from WebView2's own pop-up (WebView2Feedback #5196, #5638): it never
    // finishes.
    bool stalled() const { return m_stalled; }
    void stall() { m_stalled = true; }
    // The web view it started in: once that web view's controller is closed, the download goes
    // on and the program hears nothing more of it.
    void started_in(std::shared_ptr<Scope> view) { m_view = std::move(view); }
    void view_closed(const std::shared_ptr<Scope>& view);
    // At process exit, while it still runs: its partial file is kept or removed.
    void shut_down();

    // The runtime's side, driven by the steps.
    void begin();
    void receive(INT64 bytes);
    // One that cannot resume loses its partial file, unless `partial_kept`.
    void interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, bool can_resume,
                   bool partial_kept = false);
    // How the next `times` Resume calls turn out (negative: every one); then they go on.
    void set_resume_outcome(ResumeOutcome outcome, int times);
    // The partial file stays at the result path, as a runtime's leftover would.
    void leave_partial_at_result_path();
    void resume_by_runtime();
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason() const { return m_reason; }
    // The bytes to write instead of the pattern (a real program, to see whether it is run).
    void set_content(std::string bytes) { m_content = std::move(bytes); }
    // The default policy of the security check put a warning up that cannot show: no state
    // change ever comes, but Cancel still ends it.
    void hold_behind_warning();
    void complete(std::optional<INT64> received);
    void block();
    // Cancelled in DownloadStarting: nothing was written, no event follows.
    void cancel_before_start();

    HRESULT cancel();
    HRESULT pause();
    HRESULT resume();

private:
    ~Download() override = default;
    std::wstring temporary_path() const { return m_result_path + L".crdownload"; }
    void write_up_to(INT64 bytes);
    void write_at_end(HANDLE file, INT64 bytes);
    // A runtime that writes its partial file open from start to end: no one else can delete it.
    void close_writer() { m_writer.reset(); }
    void raise_state_changed();
    void delete_temporary();
    // Whether its events still reach the program's handlers; logs download_unheard if not.
    bool heard(std::string_view event);

    std::wstring m_uri;
    std::wstring m_disposition;
    std::wstring m_mime;
    INT64 m_total;
    INT64 m_received = 0;
    std::wstring m_end_time = L"";
    std::wstring m_result_path;
    COREWEBVIEW2_DOWNLOAD_STATE m_state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON m_reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    BOOL m_can_resume = FALSE;
    bool m_blocked = false;
    bool m_held = false;
    std::string m_content;
    ResumeOutcome m_resume_outcome = ResumeOutcome::goes_on;
    int m_resume_outcome_times = 0;
    bool m_stalled = false;
    std::shared_ptr<Scope> m_view;
    std::shared_ptr<void> m_writer; // the open partial file, when the runtime keeps one
};

// PermissionRequested: the origin and kind asked for; the host's answer in State, and whether
// the answer is kept in the profile.
class PermissionArgs final : public DeferrableArgs<PermissionArgs> {
public:
    PermissionArgs(std::wstring origin, COREWEBVIEW2_PERMISSION_KIND kind,
                   COREWEBVIEW2_PERMISSION_STATE state);
    static const void* table();
    Face* face_for(REFIID iid) override;

    COREWEBVIEW2_PERMISSION_STATE state() const { return m_state; }
    bool saves_in_profile() const { return m_saves != FALSE; }

private:
    ~PermissionArgs() override = default;
    std::wstring m_origin;
    COREWEBVIEW2_PERMISSION_KIND m_kind;
    BOOL m_user_initiated = FALSE;
    COREWEBVIEW2_PERMISSION_STATE m_state;
    BOOL m_handled = FALSE;
    BOOL m_saves = TRUE;
};

// LaunchingExternalUriScheme (ICoreWebView2_18): the address, who asked, and the host's Cancel,
// which keeps the runtime's dialog away.
class LaunchingExternalUriArgs final : public DeferrableArgs<LaunchingExternalUriArgs> {
public:
    LaunchingExternalUriArgs(std::wstring uri, std::wstring origin, bool user_initiated);
    static const void* table();
    Face* face_for(REFIID iid) override;

    bool cancelled() const { return m_cancel != FALSE; }

private:
    ~LaunchingExternalUriArgs() override = default;
    std::wstring m_uri;
    std::wstring m_origin;
    BOOL m_user_initiated;
    BOOL m_cancel = FALSE;
};

class DownloadStartingArgs final : public DeferrableArgs<DownloadStartingArgs> {
public:
    explicit DownloadStartingArgs(Ref<Download> download);
    static const void* table();
    Face* face_for(REFIID iid) override;

    bool cancelled() const { return m_cancel != FALSE; }
    bool handled() const { return m_handled != FALSE; }
    const std::wstring& result_path() const { return m_result_path; }

    HRESULT get_download(ICoreWebView2DownloadOperation** download);
    HRESULT put_result_path(LPCWSTR path);

private:
    ~DownloadStartingArgs() override = default;
    Ref<Download> m_download;
    BOOL m_cancel = FALSE;
    std::wstring m_result_path;
    BOOL m_handled = FALSE;
};

class SaveFileSecurityCheckArgs final : public DeferrableArgs<SaveFileSecurityCheckArgs> {
public:
    SaveFileSecurityCheckArgs(std::wstring origin, std::wstring path);
    static const void* table();
    Face* face_for(REFIID iid) override;

    bool cancel_save() const { return m_cancel_save != FALSE; }
    bool suppress_default_policy() const { return m_suppress != FALSE; }

private:
    ~SaveFileSecurityCheckArgs() override = default;
    std::wstring m_origin;
    std::wstring m_path;
    std::wstring m_extension;
    BOOL m_cancel_save = FALSE;
    BOOL m_suppress = FALSE;
};

class WebResourceRequestedArgs final : public DeferrableArgs<WebResourceRequestedArgs> {
public:
    WebResourceRequestedArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source);
    static const void* table();
    Face* face_for(REFIID iid) override;

    // The `response` record's value: the response the program set, or null.
    JsonValue response() const;

    HRESULT get_request(ICoreWebView2WebResourceRequest** request);
    HRESULT get_response(ICoreWebView2WebResourceResponse** response);
    HRESULT put_response(ICoreWebView2WebResourceResponse* response);

private:
    ~WebResourceRequestedArgs() override = default;
    Ref<Request> m_request;
    Ref<Response> m_response;
    bool m_foreign_response = false;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT m_context;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS m_source;
};

class ProcessFailedArgs final : public Implementation<ProcessFailedArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~ProcessFailedArgs() override = default;
    COREWEBVIEW2_PROCESS_FAILED_KIND m_kind;
    COREWEBVIEW2_PROCESS_FAILED_REASON m_reason = COREWEBVIEW2_PROCESS_FAILED_REASON_CRASHED;
    int m_exit_code = -1;
    std::wstring m_description;
    std::wstring m_module;
};

class BrowserProcessExitedArgs final : public Implementation<BrowserProcessExitedArgs> {
public:
    BrowserProcessExitedArgs();
    static const void* table();
    Face* face_for(REFIID iid) override;

private:
    ~BrowserProcessExitedArgs() override = default;
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND m_kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    UINT32 m_process_id = 4200;
};

} // namespace orvante::testing::webview2
