// The scenario's steps: what the "runtime" does, each from the step timer's message.

#include <algorithm>
#include <array>
#include <map>
#include <shlwapi.h>

#include "args.hpp"
#include "download_name.hpp"
#include "program_clock.hpp"
#include "repeat.hpp"
#include "sample.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

// Enumerations whose values count from 0, named as in the SDK without their prefix.
constexpr std::array interrupt_reasons{
    "NONE",
    "FILE_FAILED",
    "FILE_ACCESS_DENIED",
    "FILE_NO_SPACE",
    "FILE_NAME_TOO_LONG",
    "FILE_TOO_LARGE",
    "FILE_MALICIOUS",
    "FILE_TRANSIENT_ERROR",
    "FILE_BLOCKED_BY_POLICY",
    "FILE_SECURITY_CHECK_FAILED",
    "FILE_TOO_SHORT",
    "FILE_HASH_MISMATCH",
    "NETWORK_FAILED",
    "NETWORK_TIMEOUT",
    "NETWORK_DISCONNECTED",
    "NETWORK_SERVER_DOWN",
    "NETWORK_INVALID_REQUEST",
    "SERVER_FAILED",
    "SERVER_NO_RANGE",
    "SERVER_BAD_CONTENT",
    "SERVER_UNAUTHORIZED",
    "SERVER_CERTIFICATE_PROBLEM",
    "SERVER_FORBIDDEN",
    "SERVER_UNEXPECTED_RESPONSE",
    "SERVER_CONTENT_LENGTH_MISMATCH",
    "SERVER_CROSS_ORIGIN_REDIRECT",
    "USER_CANCELED",
    "USER_SHUTDOWN",
    "USER_PAUSED",
    "DOWNLOAD_PROCESS_CRASHED",
};
// The interruptions a download resumes from unless the scenario says otherwise.
constexpr std::array resumable_reasons{
    "USER_PAUSED",          "SERVER_NO_RANGE",     "FILE_HASH_MISMATCH",
    "FILE_TOO_SHORT",       "NETWORK_FAILED",      "NETWORK_TIMEOUT",
    "NETWORK_DISCONNECTED", "NETWORK_SERVER_DOWN", "SERVER_FAILED",
};
// "User can retry the download manually" (NETWORK_TIMEOUT: see the in_progress step): these
// resume only through the host's Resume.
constexpr std::array resumed_by_host_only{
    "NETWORK_FAILED",      "NETWORK_TIMEOUT", "NETWORK_DISCONNECTED",
    "NETWORK_SERVER_DOWN", "SERVER_FAILED",
};
constexpr std::array resume_outcomes{"goes_on", "interrupted", "refused"};
constexpr std::array process_failed_kinds{
    "BROWSER_PROCESS_EXITED",      "RENDER_PROCESS_EXITED",       "RENDER_PROCESS_UNRESPONSIVE",
    "FRAME_RENDER_PROCESS_EXITED", "UTILITY_PROCESS_EXITED",      "SANDBOX_HELPER_PROCESS_EXITED",
    "GPU_PROCESS_EXITED",          "PPAPI_PLUGIN_PROCESS_EXITED", "PPAPI_BROKER_PROCESS_EXITED",
    "UNKNOWN_PROCESS_EXITED",
};
constexpr std::array web_error_statuses{
    "UNKNOWN",
    "CERTIFICATE_COMMON_NAME_IS_INCORRECT",
    "CERTIFICATE_EXPIRED",
    "CLIENT_CERTIFICATE_CONTAINS_ERRORS",
    "CERTIFICATE_REVOKED",
    "CERTIFICATE_IS_INVALID",
    "SERVER_UNREACHABLE",
    "TIMEOUT",
    "ERROR_HTTP_INVALID_SERVER_RESPONSE",
    "CONNECTION_ABORTED",
    "CONNECTION_RESET",
    "DISCONNECTED",
    "CANNOT_CONNECT",
    "HOST_NAME_NOT_RESOLVED",
    "OPERATION_CANCELED",
    "REDIRECT_FAILED",
    "UNEXPECTED_ERROR",
    "VALID_AUTHENTICATION_CREDENTIALS_REQUIRED",
    "VALID_PROXY_AUTHENTICATION_REQUIRED",
};
constexpr std::array resource_contexts{
    "ALL",          "DOCUMENT",
    "STYLESHEET",   "IMAGE",
    "MEDIA",        "FONT",
    "SCRIPT",       "XML_HTTP_REQUEST",
    "FETCH",        "TEXT_TRACK",
    "EVENT_SOURCE", "WEBSOCKET",
    "MANIFEST",     "SIGNED_EXCHANGE",
    "PING",         "CSP_VIOLATION_REPORT",
    "OTHER",
};

template <std::size_t N>
std::optional<int> index_of(const std::array<const char*, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) {
            return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

// The step cannot run as written; the scenario goes on.
void refuse(const Step& step, const std::string& message) {
    log_event("scenario_error", {{"step", step.number}, {"line", step.line}, {"message", message}});
}

std::wstring text_or(const Step& step, std::string_view key, std::wstring fallback) {
    const auto text = step.text(key);
    return text ? utf16(*text) : std::move(fallback);
}

bool taken(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

WebView* open_webview(std::string_view name) {
    for (WebView* each : SimulatedRuntime::get().webviews()) {
        if (each->name() == name && each->usable()) {
            return each;
        }
    }
    return nullptr;
}

// Taken in the folder, or (as a scenario option) by one of the runtime's downloads in progress.
bool taken_for_proposal(const std::wstring& path) {
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    if (taken(path)) {
        return true;
    }
    if (!runtime.setup().proposals_count_downloads) {
        return false;
    }
    return std::any_of(
        runtime.downloads().begin(), runtime.downloads().end(), [&](const auto& entry) {
            const std::wstring& other = entry.second->result_path();
            return ::CompareStringOrdinal(other.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
        });
}

// The web view the step names ("webview": "webview#2"), else the newest one still open.
WebView* webview_for(const Step& step) {
    const SimulatedRuntime& runtime = SimulatedRuntime::get();
    if (const auto named = step.text("webview")) {
        if (WebView* found = open_webview(*named)) {
            return found;
        }
        refuse(step, "there is no open web view " + *named);
        return nullptr;
    }
    WebView* webview = runtime.current_webview();
    if (webview == nullptr) {
        refuse(step, "there is no web view to run this step in");
    }
    return webview;
}

Download* download_for(const Step& step) {
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    const auto found = runtime.downloads().find(*step.text("id"));
    if (runtime.refused_downloads().contains(*step.text("id"))) {
        // The scenario could not know: not an error of its own.
        log_event("download_absent", {{"download", *step.text("id")}});
        return nullptr;
    }
    if (found == runtime.downloads().end()) {
        refuse(step,
               "download \"" + *step.text("id") + "\"" +
                   (runtime.ended_downloads().contains(*step.text("id")) ? " has ended"
                                                                         : " was not started"));
        return nullptr;
    }
    return found->second.get();
}

// A download that ended is the program's to let go of: the runtime keeps only its id, so a long
// run's double does not hold an object per download.
void forget_ended_downloads() {
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    std::erase_if(runtime.downloads(), [&runtime](const auto& entry) {
        if (!entry.second->ended()) {
            return false;
        }
        runtime.ended_downloads().insert(entry.first);
        return true;
    });
}

void navigation_step(const Step& step, WebView& webview) {
    const bool user_initiated = step.flag("user_initiated").value_or(false);
    if (step.kind == "load") {
        webview.queue_load(text_or(step, "uri", L"about:blank"), user_initiated,
                           COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        return;
    }
    if (step.kind == "navigation_start") {
        webview.start_navigation(text_or(step, "uri", L"about:blank"), user_initiated,
                                 COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        return;
    }
    if (!webview.navigation_pending()) {
        refuse(step, "no navigation is pending");
        return;
    }
    if (step.kind == "navigation_commit") {
        webview.commit_navigation();
        return;
    }
    const bool success = step.flag("success").value_or(true);
    const std::string error =
        step.text("error").value_or(success ? "UNKNOWN" : "CONNECTION_ABORTED");
    const auto status = web_error_status(error);
    if (!status) {
        refuse(step, "unknown error \"" + error + "\"");
        return;
    }
    const bool error_page = step.flag("error_page").value_or(false);
    if (error_page && success) {
        refuse(step, "an error page ends a navigation that failed");
        return;
    }
    const JsonValue* http = step.fields.find("http_status");
    const double* http_status = http != nullptr ? http->if_number() : nullptr;
    webview.complete_navigation(
        success, static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*status), error_page,
        http_status != nullptr ? std::optional<int>(static_cast<int>(*http_status)) : std::nullopt);
}

std::optional<UINT32> feature(const Step& step, std::string_view key) {
    const JsonValue* features = step.fields.find("features");
    const JsonValue* value = features != nullptr ? features->find(key) : nullptr;
    const double* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr || *number < 0) {
        return std::nullopt;
    }
    return static_cast<UINT32>(*number);
}

void download_step(const Step& step, WebView& webview);

// `"download": {...}`: the new window's address is a download, so its first navigation turns
// into that download instead of a document.
std::optional<Step> new_window_download(const Step& step, const std::wstring& uri) {
    const JsonValue* fields = step.fields.find("download");
    const JsonObject* members = fields != nullptr ? fields->if_object() : nullptr;
    if (members == nullptr) {
        return std::nullopt;
    }
    Step download = step;
    download.kind = "download";
    JsonObject line = *members;
    line.emplace_back("uri", utf8(uri));
    line.emplace_back("navigation", true);
    download.fields = JsonValue(std::move(line));
    return download;
}

void new_window_step(const Step& step, WebView& webview) {
    const std::wstring uri = utf16(*step.text("uri"));
    const FeatureValues features{feature(step, "left"), feature(step, "top"),
                                 feature(step, "width"), feature(step, "height")};
    const auto args =
        make<NewWindowArgs>(Ref<WebView>(&webview), uri, step.flag("user_initiated").value_or(true),
                            text_or(step, "name", L""), features);
    webview.events().raise<ICoreWebView2NewWindowRequestedEventHandler>(
        "NewWindowRequested", webview.name(), webview.as<ICoreWebView2>(),
        args->as<ICoreWebView2NewWindowRequestedEventArgs>());
    args->then([args, uri, step, opener = Ref<WebView>(&webview)] {
        const JsonValue new_window = args->new_window();
        log_event("new_window_result", {{"uri", utf8(uri)},
                                        {"handled", args->handled()},
                                        {"new_window_set", !new_window.is_null()},
                                        {"new_window", new_window}});
        if (WebView* opened = args->new_webview(); opened != nullptr) {
            // The web view the program gave is navigated to the address by the runtime.
            if (const auto download = new_window_download(step, uri)) {
                opened->check_settings_since_given();
                download_step(*download, *opened);
            } else {
                opened->load_new_window(uri);
            }
        } else if (new_window.is_null() && !args->handled() && opener->usable()) {
            // WebView2's own pop-up: a web view of the runtime, none of the program's handlers.
            const Ref<WebView> popup = WebView::open_runtime_popup(*opener);
            SimulatedRuntime::get().keep_runtime_popup(popup.get());
            log_event("popup_opened", {{"uri", utf8(uri)}, {"webview", popup->name()}});
            popup->queue_load(uri, true, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        }
    });
}

std::string read_content(const Step& step) {
    const auto path = step.text("content_file");
    if (!path) {
        return {};
    }
    const HANDLE file = ::CreateFileW(utf16(*path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string bytes;
    if (file == INVALID_HANDLE_VALUE) {
        refuse(step, "the content file " + *path + " cannot be read");
        return bytes;
    }
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) {
        bytes.append(chunk, got);
    }
    ::CloseHandle(file);
    return bytes;
}

std::wstring origin_of(const std::wstring& uri) {
    const std::size_t scheme = uri.find(L"://");
    if (scheme == std::wstring::npos) {
        return L"null";
    }
    return uri.substr(0, uri.find(L'/', scheme + 3));
}

// What the runtime did with an address of another program's scheme, and the page's address
// afterwards.
void log_external_uri(const std::wstring& uri, const WebView& webview, std::string_view outcome) {
    log_event("external_uri_result", {{"uri", utf8(uri)},
                                      {"webview", webview.name()},
                                      {"outcome", std::string(outcome)},
                                      {"source", utf8(webview.source())}});
}

// After NavigationStarting: for a scheme registered with the system LaunchingExternalUriScheme
// (ICoreWebView2_18), whose handler or deferral holds the launch; unless it set Cancel, the
// runtime's own "open this app?" dialog. `done` follows either way.
void launch_external_uri(const Ref<WebView>& view, const std::wstring& uri,
                         const std::wstring& origin, bool user_initiated,
                         std::function<void(std::string_view)> done) {
    if (!view->events().has("LaunchingExternalUriScheme")) {
        log_event("external_uri_dialog",
                  {{"uri", utf8(uri)}, {"origin", utf8(origin)}, {"webview", view->name()}});
        done("dialog");
        return;
    }
    const auto args = make<LaunchingExternalUriArgs>(uri, origin, user_initiated);
    view->events().raise<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        "LaunchingExternalUriScheme", view->name(), view->as<ICoreWebView2>(),
        args->as<ICoreWebView2LaunchingExternalUriSchemeEventArgs>());
    args->then([args, view, uri, origin, done = std::move(done)] {
        if (args->cancelled()) {
            done("cancelled");
            return;
        }
        log_event("external_uri_dialog",
                  {{"uri", utf8(uri)}, {"origin", utf8(origin)}, {"webview", view->name()}});
        done("dialog");
    });
}

// A navigation to an address of another program's scheme (a mailto: link, location.href =
// 'tel:...'). The main frame's: NavigationStarting, the launch, then NavigationCompleted without
// a document, CONNECTION_ABORTED, whatever Cancel says. An iframe's (`frame`): the frame's
// NavigationStarting; a cross-origin frame's without a gesture is blocked, raising nothing more.
// `registered` false: no program takes the scheme, so there is nothing to launch.
void external_uri_step(const Step& step, WebView& webview) {
    const std::wstring uri = utf16(*step.text("uri"));
    const bool user_initiated = step.flag("user_initiated").value_or(true);
    const std::wstring document_origin = origin_of(webview.source());
    const std::wstring origin = text_or(step, "origin", document_origin);
    const bool registered = step.flag("registered").value_or(true);
    const Ref<WebView> view(&webview);
    bool started = false;
    if (const auto name = step.text("frame")) {
        Frame* frame = webview.frame_named(*name);
        if (frame == nullptr) {
            refuse(step, "there is no frame " + *name);
            return;
        }
        started = frame->start_navigation(uri, user_initiated);
        if (started && origin != document_origin && !user_initiated) {
            log_external_uri(uri, webview, "blocked");
            return;
        }
    } else {
        webview.start_navigation(uri, user_initiated, COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
        started = webview.navigation_pending();
    }
    if (!started) {
        log_external_uri(uri, webview, "navigation_cancelled");
        return;
    }
    const bool main_frame = !step.text("frame");
    const auto done = [view, uri, main_frame](std::string_view outcome) {
        if (main_frame && view->usable() && view->navigation_pending()) {
            view->complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
        }
        log_external_uri(uri, *view, outcome);
    };
    SimulatedRuntime::get().post([view, uri, origin, user_initiated, registered, done] {
        if (!view->usable()) {
            return;
        }
        if (!registered) {
            done("no_handler");
            return;
        }
        launch_external_uri(view, uri, origin, user_initiated, done);
    });
}

// After DownloadStarting: the runtime's check of dangerous file types (ICoreWebView2_26),
// then its default policy unless the host suppressed it.
void check_security(const Step& step, WebView& webview, const Ref<Download>& download,
                    const std::string& id) {
    const std::string outcome = step.text("security_check").value_or("");
    const std::string reason_name = step.text("blocked_reason").value_or("FILE_BLOCKED_BY_POLICY");
    const auto reason = index_of(interrupt_reasons, reason_name);
    if (outcome != "passes" && outcome != "warns" && outcome != "blocks") {
        refuse(step, "security_check is passes, warns or blocks, not \"" + outcome + "\"");
        return;
    }
    if (!reason) {
        refuse(step, "unknown interrupt reason \"" + reason_name + "\"");
        return;
    }
    const auto args =
        make<SaveFileSecurityCheckArgs>(origin_of(download->uri()), download->result_path());
    webview.events().raise<ICoreWebView2SaveFileSecurityCheckStartingEventHandler>(
        "SaveFileSecurityCheckStarting", webview.name(), webview.as<ICoreWebView2>(),
        args->as<ICoreWebView2SaveFileSecurityCheckStartingEventArgs>());
    args->then([args, download, id, outcome, reason = *reason] {
        const bool by_policy = !args->cancel_save() && !args->suppress_default_policy();
        log_event("security_check", {{"download", id},
                                     {"cancel_save", args->cancel_save()},
                                     {"suppress_default_policy", args->suppress_default_policy()},
                                     {"outcome", by_policy ? outcome : std::string("host")}});
        if (!download->usable() || download->ended()) {
            return;
        }
        if (args->cancel_save()) {
            download->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, false);
        } else if (!by_policy || outcome == "passes") {
            return;
        } else if (outcome == "blocks") {
            download->interrupt(static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(reason), false);
        } else {
            download->hold_behind_warning();
        }
    });
}

void start_download(const Step& step, WebView& webview) {
    const std::string id = *step.text("id");
    SimulatedRuntime& runtime = SimulatedRuntime::get();
    const std::wstring uri = utf16(*step.text("uri"));
    const Profile& profile = webview.environment().profile();
    const std::wstring& folder = profile.download_folder();
    // A default folder ending in a backslash: no DownloadStarting; runtimes from 150 ask the
    // user with a Save As dialog instead.
    if (profile.download_folder_set() && !folder.empty() && folder.back() == L'\\') {
        const unsigned major = major_version(utf8(webview.environment().version())).value_or(0);
        if (major >= 150) {
            log_event("save_as_dialog",
                      {{"download", id}, {"uri", utf8(uri)}, {"folder", utf8(folder)}});
            return;
        }
    }
    const std::wstring name = text_or(step, "name", name_from_uri(uri));
    // "Save image as", "Save link as", the PDF viewer's Save: the runtime's Save As dialog
    // comes first, and DownloadStarting proposes the path the user chose there.
    const auto saved_as = step.text("saved_as");
    if (saved_as) {
        log_event("save_as_dialog", {{"download", id}, {"uri", utf8(uri)}, {"chosen", *saved_as}});
    }
    const std::wstring proposed =
        saved_as ? utf16(*saved_as) : propose_download_path(folder, name, taken_for_proposal);
    const double total = step.number_field("total").value_or(-1);
    auto download =
        make<Download>(id, webview.environment().browser(), uri,
                       text_or(step, "mime", L"application/octet-stream"),
                       text_or(step, "content_disposition", L""), static_cast<INT64>(total));
    download->set_result_path(proposed);
    download->set_content(read_content(step));
    download->started_in(webview.view_scope());
    runtime.downloads().emplace(id, download);
    const auto args = make<DownloadStartingArgs>(download);
    // WebView2's own pop-up has none of the program's handlers (WebView2Feedback #135); in some
    // runtimes its download comes back to the opener and never finishes (#5196, #5638).
    WebView* raised_on = &webview;
    if (WebView* opener = webview.popup_opener();
        opener != nullptr && runtime.setup().popup_downloads_reach_opener) {
        raised_on = opener;
        download->stall();
    }
    raised_on->events().raise<ICoreWebView2DownloadStartingEventHandler>(
        "DownloadStarting", raised_on->name(), raised_on->as<ICoreWebView2>(),
        args->as<ICoreWebView2DownloadStartingEventArgs>());
    args->then([args, download, id, proposed, step, view = Ref(&webview)] {
        log_event("download_started", {{"download", id},
                                       {"proposed", utf8(proposed)},
                                       {"result_path", utf8(args->result_path())},
                                       {"handled", args->handled()},
                                       {"cancel", args->cancelled()}});
        if (args->cancelled()) {
            download->cancel_before_start();
            return;
        }
        download->set_result_path(args->result_path());
        download->begin();
        if (step.text("security_check") && view->usable()) {
            check_security(step, *view, download, id);
        }
    });
}

// `"automatic": true`: a download the page started without a new gesture, after another. The
// runtime asks for MULTIPLE_AUTOMATIC_DOWNLOADS for the origin asking (`origin`, default the web
// view's document's) before anything else: a state the profile keeps decides (unannounced
// unless saved_permission_events says otherwise), else PermissionRequested, else its prompt.
void ask_for_automatic_downloads(const Step& step, WebView& webview, std::function<void()> go_on) {
    const std::string id = *step.text("id");
    const std::wstring origin = text_or(step, "origin", origin_of(webview.source()));
    const Ref<Profile> profile(&webview.environment().profile());
    const Setup& setup = SimulatedRuntime::get().setup();
    constexpr auto kind = COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS;
    const auto decide = [id, origin, go_on = std::move(go_on)](bool allowed) {
        if (allowed) {
            go_on();
        } else {
            SimulatedRuntime::get().refused_downloads().insert(id);
            log_event("download_refused", {{"download", id}, {"origin", utf8(origin)}});
        }
    };
    const COREWEBVIEW2_PERMISSION_STATE saved = profile->saved_permission(kind, origin);
    if (saved != COREWEBVIEW2_PERMISSION_STATE_DEFAULT && !setup.saved_permission_raises_event) {
        decide(saved == COREWEBVIEW2_PERMISSION_STATE_ALLOW);
        return;
    }
    const auto args = make<PermissionArgs>(origin, kind, saved);
    webview.events().raise<ICoreWebView2PermissionRequestedEventHandler>(
        "PermissionRequested", webview.name(), webview.as<ICoreWebView2>(),
        args->as<ICoreWebView2PermissionRequestedEventArgs>());
    args->then([args, origin, profile, decide, answer = setup.permission_prompt_answer] {
        COREWEBVIEW2_PERMISSION_STATE state = args->state();
        bool saves = args->saves_in_profile();
        log_event("permission_requested", {{"origin", utf8(origin)},
                                           {"kind", "MULTIPLE_AUTOMATIC_DOWNLOADS"},
                                           {"state", static_cast<int>(state)},
                                           {"saves_in_profile", saves}});
        if (state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT) {
            // "normally prompt users": the runtime's own prompt, whose answer the profile keeps.
            log_event("permission_prompt", {{"origin", utf8(origin)},
                                            {"kind", "MULTIPLE_AUTOMATIC_DOWNLOADS"},
                                            {"answer", answer}});
            if (answer == "dismiss") {
                decide(false);
                return;
            }
            state = answer == "allow" ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                      : COREWEBVIEW2_PERMISSION_STATE_DENY;
            saves = true;
        }
        if (saves) {
            profile->save_permission(kind, origin, state);
        }
        decide(state == COREWEBVIEW2_PERMISSION_STATE_ALLOW);
    });
}

void raise_download_starting(const Step& step, WebView& webview) {
    if (!step.flag("automatic").value_or(false)) {
        start_download(step, webview);
        return;
    }
    ask_for_automatic_downloads(step, webview, [step, view = Ref(&webview)] {
        if (view->usable()) {
            start_download(step, *view);
        }
    });
}

void download_step(const Step& step, WebView& webview) {
    const std::string id = *step.text("id");
    if (SimulatedRuntime::get().downloads().contains(id) ||
        SimulatedRuntime::get().ended_downloads().contains(id)) {
        refuse(step, "download \"" + id + "\" was already started");
        return;
    }
    if (!step.flag("navigation").value_or(false)) {
        raise_download_starting(step, webview);
        return;
    }
    // A navigation that turns into a download: it ends, CONNECTION_ABORTED, before
    // DownloadStarting; the old document stays.
    webview.start_navigation(utf16(*step.text("uri")), true,
                             COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    if (!webview.navigation_pending()) {
        return; // cancelled: no download
    }
    SimulatedRuntime::get().post([step, view = Ref(&webview)] {
        if (!view->usable() || !view->navigation_pending()) {
            return;
        }
        view->complete_navigation(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
        SimulatedRuntime::get().post([step, view] {
            if (view->usable()) {
                raise_download_starting(step, *view);
            }
        });
    });
}

void download_state_step(const Step& step, Download& download) {
    if (download.stalled()) {
        log_event("download_stalled", {{"download", *step.text("id")}});
        return;
    }
    if (download.ended() || !download.usable()) {
        refuse(step, "download \"" + *step.text("id") + "\" has ended");
        return;
    }
    const std::string state = step.text("state").value_or("");
    if (step.kind == "download_progress") {
        const auto bytes = step.number_field("bytes");
        if (!bytes || *bytes < 0) {
            refuse(step, "a download_progress step needs \"bytes\"");
            return;
        }
        download.receive(static_cast<INT64>(*bytes));
    } else if (state == "interrupted") {
        const std::string reason = step.text("reason").value_or("NETWORK_FAILED");
        const auto value = index_of(interrupt_reasons, reason);
        if (!value) {
            refuse(step, "unknown interrupt reason \"" + reason + "\"");
            return;
        }
        const std::string on_resume = step.text("on_resume").value_or("goes_on");
        const auto outcome = index_of(resume_outcomes, on_resume);
        if (!outcome) {
            refuse(step, "on_resume is goes_on, interrupted or refused, not \"" + on_resume + "\"");
            return;
        }
        const bool resumable = index_of(resumable_reasons, reason).has_value();
        download.set_resume_outcome(
            static_cast<ResumeOutcome>(*outcome),
            static_cast<int>(step.number_field("on_resume_times").value_or(-1)));
        if (step.flag("leftover").value_or(false)) {
            download.leave_partial_at_result_path();
        }
        download.interrupt(static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(*value),
                           step.flag("can_resume").value_or(resumable));
    } else if (state == "in_progress") {
        const char* reason = interrupt_reasons[static_cast<std::size_t>(download.reason())];
        // NETWORK_TIMEOUT alone says nothing of a retry: a runtime may resume it by itself.
        const bool runtime_may = std::string_view(reason) == "NETWORK_TIMEOUT" &&
                                 step.flag("runtime_resume").value_or(false);
        if (download.state() == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
            index_of(resumed_by_host_only, reason) && !runtime_may) {
            refuse(step, std::string("a download interrupted by ") + reason +
                             " resumes only when the program calls Resume");
            return;
        }
        download.resume_by_runtime();
    } else if (state == "completed") {
        const auto received = step.number_field("received");
        download.complete(received ? std::optional<INT64>(static_cast<INT64>(*received))
                                   : std::nullopt);
    } else {
        refuse(step, "unknown download state \"" + state + "\"");
    }
}

HeaderList step_headers(const Step& step) {
    HeaderList headers;
    if (const JsonValue* given = step.fields.find("headers"); given != nullptr) {
        if (const JsonObject* members = given->if_object(); members != nullptr) {
            for (const auto& [name, value] : *members) {
                if (const std::string* text = value.if_string(); text != nullptr) {
                    headers.emplace_back(utf16(name), utf16(*text));
                }
            }
        }
    }
    return headers;
}

// A request as a step describes it.
struct RequestPlan {
    std::wstring uri;
    std::wstring method;
    HeaderList headers;
    std::optional<std::string> body;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source =
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
};

// The `response` record's value, counted by its status ("none" without a response).
void tally(RepeatTally& tally, const JsonValue& response) {
    const JsonValue* status = response.find("status");
    const double* code = status != nullptr ? status->if_number() : nullptr;
    tally.add(code != nullptr ? std::to_string(static_cast<int>(*code)) : "none", response);
}

// Raises WebResourceRequested once; `done` gets the `response` record's value.
void raise_request(WebView& webview, const RequestPlan& plan, const std::string& label,
                   std::function<void(JsonValue)> done) {
    ComRef<IStream> content;
    if (plan.body) {
        content = ComRef<IStream>::adopt(
            ::SHCreateMemStream(reinterpret_cast<const BYTE*>(plan.body->data()),
                                static_cast<UINT>(plan.body->size())));
    }
    const auto request = make<Request>(label, plan.uri, plan.method, content, plan.headers);
    const auto args = make<WebResourceRequestedArgs>(request, plan.context, plan.source);
    webview.events().raise<ICoreWebView2WebResourceRequestedEventHandler>(
        "WebResourceRequested", webview.name(), webview.as<ICoreWebView2>(),
        args->as<ICoreWebView2WebResourceRequestedEventArgs>());
    args->then([args, done = std::move(done)] { done(args->response()); });
}

// What ends a repetition in a web view: its controller closed.
std::function<const char*()> stopped_once_closed(const Ref<WebView>& view) {
    return [view]() -> const char* { return view->usable() ? nullptr : "the web view was closed"; };
}

// The request's repetitions after the first, named ID.2, ID.3...
std::shared_ptr<Repetition> request_repetition(std::string id, std::size_t times,
                                               std::shared_ptr<const RequestPlan> plan,
                                               const Ref<WebView>& view) {
    auto repetition = std::make_shared<Repetition>("request", std::move(id), view->name(), times,
                                                   "statuses", "response");
    repetition->stopped = stopped_once_closed(view);
    repetition->run = [plan = std::move(plan), view](Repetition& self, std::size_t number,
                                                     std::function<void()> done) {
        raise_request(*view, *plan, self.id + "." + std::to_string(number),
                      [&self, done = std::move(done)](JsonValue response) {
                          tally(self.tally, response);
                          done();
                      });
    };
    return repetition;
}

void request_step(const Step& step, WebView& webview) {
    static unsigned requests = 0;
    const std::string id = step.text("id").value_or("r" + std::to_string(++requests));
    const std::wstring uri = utf16(*step.text("uri"));
    const std::string context_name = step.text("context").value_or("FETCH");
    const auto context = index_of(resource_contexts, context_name);
    const std::string source_name = step.text("source").value_or("document");
    auto source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT;
    if (source_name == "shared_worker") {
        source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SHARED_WORKER;
    } else if (source_name == "service_worker") {
        source = COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER;
    } else if (source_name != "document") {
        refuse(step, "unknown source \"" + source_name + "\"");
        return;
    }
    if (!context || *context == 0) {
        refuse(step, "unknown context \"" + context_name + "\"");
        return;
    }
    const auto resource_context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(*context);
    HeaderList headers = step_headers(step);
    // `from`: the origin of the document that asked. The engine checks it against the scheme's
    // AllowedOrigins before any event, and sends it as Origin.
    if (const auto from = step.text("from")) {
        const SchemeRegistration* scheme = webview.environment().custom_scheme(uri);
        if (scheme != nullptr && !scheme->allows(utf16(*from))) {
            log_event("request_blocked", {{"request", id}, {"uri", utf8(uri)}, {"origin", *from}});
            return;
        }
        const bool given = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
            return ::CompareStringOrdinal(header.first.c_str(), -1, L"Origin", -1, TRUE) ==
                   CSTR_EQUAL;
        });
        if (!given) {
            headers.emplace_back(L"Origin", utf16(*from));
        }
    }
    if (!SimulatedRuntime::get().setup().origin_exposed) {
        std::erase_if(headers, [](const auto& header) {
            return ::CompareStringOrdinal(header.first.c_str(), -1, L"Origin", -1, TRUE) ==
                   CSTR_EQUAL;
        });
    }
    if (!webview.filtered(uri, resource_context, source)) {
        log_event("request_unfiltered", {{"request", id}, {"uri", utf8(uri)}});
        return;
    }
    std::optional<std::string> bytes;
    if (const auto body = step.text("body")) {
        const auto repeat =
            static_cast<std::size_t>(std::max(1.0, step.number_field("body_repeat").value_or(1)));
        bytes.emplace();
        bytes->reserve(body->size() * repeat);
        for (std::size_t i = 0; i < repeat; ++i) {
            *bytes += *body;
        }
    }
    auto plan = std::make_shared<RequestPlan>();
    plan->uri = uri;
    plan->method = text_or(step, "method", L"GET");
    plan->headers = std::move(headers);
    plan->body = std::move(bytes);
    plan->context = resource_context;
    plan->source = source;
    const auto times =
        static_cast<std::size_t>(std::max(1.0, step.number_field("repeat").value_or(1)));
    auto repetition = request_repetition(id, times, plan, Ref(&webview));
    raise_request(webview, *plan, id, [repetition](JsonValue response) {
        JsonObject record{{"request", repetition->id}};
        tally(repetition->tally, response);
        if (const JsonObject* members = response.if_object(); members != nullptr) {
            record.insert(record.end(), members->begin(), members->end());
        } else {
            record.emplace_back("response", std::move(response));
        }
        log_event("response", std::move(record));
        if (repetition->times > 1) {
            repeat_from(repetition);
        }
    });
}

// The top document, or the iframe named `frame`, runs window.chrome.webview.postMessage, `repeat`
// times.
void web_message_step(const Step& step, WebView& webview) {
    static unsigned messages = 0;
    const std::string id = step.text("id").value_or("m" + std::to_string(++messages));
    const auto times = static_cast<std::size_t>(step.number_field("repeat").value_or(1));
    WebMessage message;
    if (const auto text = step.text("text")) {
        message.text = utf16(*text);
        message.json = utf16(shell::to_json(JsonValue(*text)));
    } else {
        message.json = utf16(shell::to_json(*step.fields.find("json")));
    }
    const auto frame_name = step.text("frame");
    if (!frame_name) {
        const std::wstring source = text_or(step, "source", webview.source());
        page_posts_repeatedly(
            webview.name(), id, times,
            [view = Ref(&webview), message, source] { return view->page_posts(message, source); },
            stopped_once_closed(Ref(&webview)));
        return;
    }
    Frame* frame = webview.frame_named(*frame_name);
    if (frame == nullptr) {
        refuse(step, "there is no frame " + *frame_name);
        return;
    }
    const std::wstring source = text_or(step, "source", frame->source());
    page_posts_repeatedly(
        frame->name(), id, times,
        [frame = Ref(frame), message, source] { return frame->page_posts(message, source); },
        [frame = Ref(frame)]() -> const char* {
            return frame->gone() ? "the frame was destroyed" : nullptr;
        });
}

// The page's beforeunload handler, and the user's answer to the runtime's question.
void unload_step(const Step& step, WebView& webview) {
    if (step.kind == "beforeunload") {
        WebView::UnloadHandler handler;
        handler.hangs = step.text("handler").value_or("asks") == "hangs";
        handler.question_first = step.text("order").value_or("question_first") != "starting_first";
        const std::string stay = step.text("stay_error").value_or("OPERATION_CANCELED");
        const auto status = index_of(web_error_statuses, stay);
        if (!status) {
            refuse(step, "unknown error \"" + stay + "\"");
            return;
        }
        handler.stay_status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(*status);
        webview.set_unload_handler(handler);
        return;
    }
    if (!webview.holds_for_unload()) {
        refuse(step, "no navigation waits for the page's beforeunload handler");
        return;
    }
    if (step.kind == "unload_timeout") {
        if (!webview.unload_handler_hangs()) {
            refuse(step, "a question on screen waits for the user");
            return;
        }
        log_event("unload_timeout", {{"object", webview.name()}});
        (void)webview.release_unload(true);
        return;
    }
    const std::string answer = step.text("answer").value_or("leave");
    if (webview.unload_handler_hangs() || (answer != "leave" && answer != "stay")) {
        refuse(step, "the answer is \"leave\" or \"stay\", to a question on screen");
        return;
    }
    log_event("unload_answered", {{"object", webview.name()}, {"answer", answer}});
    (void)webview.release_unload(answer == "leave");
}

void process_failed_step(const Step& step, WebView& webview) {
    const std::string kind_name = *step.text("kind");
    const auto kind = index_of(process_failed_kinds, kind_name);
    if (!kind) {
        refuse(step, "unknown process kind \"" + kind_name + "\"");
        return;
    }
    const auto failed = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(*kind);
    const auto args = make<ProcessFailedArgs>(failed);
    const auto raise = [&](WebView& target) {
        target.events().raise<ICoreWebView2ProcessFailedEventHandler>(
            "ProcessFailed", target.name(), target.as<ICoreWebView2>(),
            args->as<ICoreWebView2ProcessFailedEventArgs>());
    };
    if (failed == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        // Microsoft: "every few seconds until the process becomes responsive again".
        const auto reports = step.number_field("reports");
        webview.hang(reports ? std::optional(static_cast<unsigned>(std::max(1.0, *reports)))
                             : std::nullopt,
                     static_cast<unsigned>(step.number_field("every_ms").value_or(3000)));
        return;
    }
    if (failed != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        if (failed == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
            webview.end_renderer();
        }
        raise(webview);
        return;
    }
    // Every web view of the environment hears of it; they are all dead already.
    Ref<Environment> environment(&webview.environment());
    std::vector<Ref<WebView>> affected;
    for (WebView* each : SimulatedRuntime::get().webviews()) {
        if (&each->environment() == environment.get()) {
            affected.emplace_back(each);
        }
    }
    environment->browser()->ended = true;
    log_event("browser_exited", {{"object", environment->name()}});
    for (const Ref<WebView>& each : affected) {
        raise(*each);
    }
    environment->end_browser();
}

// A 32-bit FNV-1a of an icon's colour and mask pixels: equal icons, equal numbers.
JsonValue icon_checksum(HICON icon) {
    ICONINFO parts{};
    if (icon == nullptr || ::GetIconInfo(icon, &parts) == FALSE) {
        return nullptr;
    }
    std::uint32_t hash = 2166136261U;
    BITMAP shape{};
    HDC dc = ::CreateCompatibleDC(nullptr);
    for (HBITMAP bitmap : {parts.hbmColor, parts.hbmMask}) {
        if (bitmap == nullptr || ::GetObjectW(bitmap, sizeof shape, &shape) == 0) {
            continue;
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = shape.bmWidth;
        info.bmiHeader.biHeight = -shape.bmHeight;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(shape.bmWidth) *
                                         static_cast<std::size_t>(shape.bmHeight) * 4);
        (void)::GetDIBits(dc, bitmap, 0, static_cast<UINT>(shape.bmHeight), pixels.data(), &info,
                          DIB_RGB_COLORS);
        for (const std::uint8_t byte : pixels) {
            hash = (hash ^ byte) * 16777619U;
        }
    }
    ::DeleteDC(dc);
    if (parts.hbmColor != nullptr) {
        ::DeleteObject(parts.hbmColor);
    }
    if (parts.hbmMask != nullptr) {
        ::DeleteObject(parts.hbmMask);
    }
    return JsonValue::object({{"width", shape.bmWidth}, {"checksum", hash}});
}

JsonValue rect_value(const RECT& r) {
    return JsonValue::object(
        {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}});
}

// The program's top-level windows that show, with the web view each hosts, its title, sizes
// and icon.
void windows_step() {
    const SimulatedRuntime& runtime = SimulatedRuntime::get();
    JsonArray windows;
    const auto add = [&](HWND window) {
        if (::IsWindowVisible(window) == FALSE || ::GetParent(window) != nullptr) {
            return;
        }
        JsonValue hosted = nullptr;
        JsonValue address = nullptr;
        for (WebView* each : runtime.webviews()) {
            if (each->parent() == window && each->usable()) {
                hosted = each->name();
                address = utf8(each->source());
            }
        }
        std::wstring title(::GetWindowTextLengthW(window) + 1, L'\0');
        title.resize(static_cast<std::size_t>(
            ::GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
        RECT client{};
        (void)::GetClientRect(window, &client);
        const auto icon = [window](WPARAM kind) {
            return icon_checksum(
                reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, kind, 0)));
        };
        windows.emplace_back(JsonValue::object({{"webview", hosted},
                                                {"address", address},
                                                {"title", utf8(title)},
                                                {"client", rect_value(client)},
                                                {"dpi", ::GetDpiForWindow(window)},
                                                {"icon", icon(ICON_BIG)},
                                                {"small_icon", icon(ICON_SMALL)}}));
    };
    ::EnumThreadWindows(
        runtime.ui_thread(),
        [](HWND window, LPARAM data) -> BOOL {
            (*reinterpret_cast<decltype(add)*>(data))(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&add));
    log_event("windows", {{"windows", std::move(windows)}});
}

void window_step(const Step& step) {
    HWND window = SimulatedRuntime::get().program_window();
    // Another window of the program: the one hosting that web view.
    if (step.text("webview")) {
        WebView* named = webview_for(step);
        window = named != nullptr ? named->parent() : nullptr;
    }
    if (window == nullptr || ::IsWindow(window) == FALSE) {
        refuse(step, "the program has no window");
        return;
    }
    if (step.kind == "close") {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    } else if (step.kind == "resize") {
        const int width = static_cast<int>(step.number_field("width").value_or(800));
        const int height = static_cast<int>(step.number_field("height").value_or(600));
        ::SetWindowPos(window, nullptr, 0, 0, width, height,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (step.kind == "minimize" || step.kind == "maximize" || step.kind == "restore") {
        // As the caption buttons and the taskbar do.
        ::ShowWindow(window, step.kind == "minimize"   ? SW_MINIMIZE
                             : step.kind == "maximize" ? SW_MAXIMIZE
                                                       : SW_RESTORE);
    } else if (step.kind == "dpi_changed") {
        // The monitor's scale changed: the system suggests the window's rectangle scaled to it.
        const UINT dpi = static_cast<UINT>(step.number_field("dpi").value_or(144));
        const UINT before = ::GetDpiForWindow(window);
        const auto scaled = [&](LONG length) {
            return ::MulDiv(length, static_cast<int>(dpi), static_cast<int>(before));
        };
        RECT suggested{};
        (void)::GetWindowRect(window, &suggested);
        suggested.right = suggested.left + scaled(suggested.right - suggested.left);
        suggested.bottom = suggested.top + scaled(suggested.bottom - suggested.top);
        ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                       reinterpret_cast<LPARAM>(&suggested));
    } else if (step.kind == "activate") {
        HWND other = ::CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                       0, 200, 100, nullptr, nullptr, nullptr, nullptr);
        ::SetActiveWindow(other);
        ::SetActiveWindow(window);
        ::DestroyWindow(other);
        log_event("activated", {{"active", ::GetActiveWindow() == window}});
    } else if (step.kind == "geometry") {
        const auto rect = rect_value;
        RECT frame{};
        RECT client{};
        RECT work{};
        (void)::GetWindowRect(window, &frame);
        (void)::GetClientRect(window, &client);
        (void)::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        (void)::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
        MINMAXINFO limits{};
        limits.ptMinTrackSize =
            POINT{::GetSystemMetrics(SM_CXMINTRACK), ::GetSystemMetrics(SM_CYMINTRACK)};
        ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        log_event("geometry",
                  {{"window", rect(frame)},
                   {"client", rect(client)},
                   {"work_area", rect(work)},
                   {"monitor", rect(monitor.rcMonitor)},
                   {"caption", (::GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION},
                   {"maximized", ::IsZoomed(window) != FALSE},
                   {"minimized", ::IsIconic(window) != FALSE},
                   {"dpi", ::GetDpiForWindow(window)},
                   {"min_track_size", JsonValue::object({{"x", limits.ptMinTrackSize.x},
                                                         {"y", limits.ptMinTrackSize.y}})}});
    }
}

} // namespace

std::optional<int> web_error_status(std::string_view name) {
    return index_of(web_error_statuses, name);
}

void run_step(const Step& step) {
    log_event("step", {{"step", step.number}, {"line", step.line}, {"kind", step.kind}});
    forget_ended_downloads();
    const std::string& kind = step.kind;
    if (kind == "activate" || kind == "resize" || kind == "minimize" || kind == "maximize" ||
        kind == "restore" || kind == "dpi_changed" || kind == "geometry" || kind == "close") {
        window_step(step);
        return;
    }
    if (kind == "clock") {
        set_program_clock_rate(static_cast<unsigned>(step.number_field("rate").value_or(1)));
        return;
    }
    if (kind == "windows") {
        windows_step();
        return;
    }
    if (kind == "sample") {
        sample_step(step);
        return;
    }
    if (kind.starts_with("download_")) {
        if (Download* download = download_for(step); download != nullptr) {
            if (kind == "download_block") {
                download->block();
            } else {
                download_state_step(step, *download);
            }
        }
        return;
    }
    if (kind == "download" && step.text("webview") && !open_webview(*step.text("webview"))) {
        // Asked for by a page whose web view was closed meanwhile: no handler of the program's
        // hears of it.
        log_event("download_unheard",
                  {{"download", *step.text("id")}, {"webview", *step.text("webview")}});
        return;
    }
    WebView* webview = webview_for(step);
    if (webview == nullptr) {
        return;
    }
    const Ref<WebView> keep(webview);
    if (kind == "new_window") {
        new_window_step(step, *webview);
    } else if (kind == "external_uri") {
        external_uri_step(step, *webview);
    } else if (kind == "download") {
        download_step(step, *webview);
    } else if (kind == "request") {
        request_step(step, *webview);
    } else if (kind == "process_failed") {
        process_failed_step(step, *webview);
    } else if (kind == "beforeunload" || kind == "unload_answer" || kind == "unload_timeout") {
        unload_step(step, *webview);
    } else if (kind == "frame") {
        webview->add_frame(*step.text("name"), step.text("parent").value_or(""),
                           text_or(step, "uri", L""));
    } else if (kind == "frame_destroyed") {
        if (!webview->destroy_frame(*step.text("name"))) {
            refuse(step, "there is no frame " + *step.text("name"));
        }
    } else if (kind == "web_message") {
        web_message_step(step, *webview);
    } else if (kind == "fullscreen") {
        // requestFullscreen() of an element of the page, or its end (exitFullscreen(), Escape).
        webview->set_fullscreen(step.flag("element").value_or(true));
    } else if (kind == "window_close") {
        // window.close() in the page.
        webview->events().raise<ICoreWebView2WindowCloseRequestedEventHandler>(
            "WindowCloseRequested", webview->name(), webview->as<ICoreWebView2>(),
            static_cast<IUnknown*>(nullptr));
    } else {
        navigation_step(step, *webview);
    }
}

} // namespace orvante::testing::webview2
