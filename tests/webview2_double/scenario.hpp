#pragma once

// The scenario file (PROTOCOL.md): set-up lines and steps, read once. Pure logic, no Windows.

#include "shell/json.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::testing::webview2 {

struct FailureRule {
    std::string call; // CreateCoreWebView2EnvironmentWithOptions or CreateCoreWebView2Controller
    std::int32_t result = 0;
    unsigned attempt = 1;
    bool sync = false;
    bool never = false; // the call succeeds and its completion never comes
};

// A permission the profile holds from an earlier run (names as in the SDK, without prefix).
struct SavedPermission {
    std::string kind;   // "MULTIPLE_AUTOMATIC_DOWNLOADS"
    std::string origin; // "https://orvante.com"
    std::string state;  // "allow" or "deny"
};

// Navigations to `uri` that the runtime runs by itself fail before any document, with the
// runtime's error page: the first `times` of them, or every one.
struct NavigationFailure {
    std::string uri;   // UTF-8, compared as given
    std::string error; // a COREWEBVIEW2_WEB_ERROR_STATUS_ name without the prefix
    std::optional<unsigned> times;
};

struct Setup {
    std::optional<std::string> version = std::string("131.0.2903.70"); // none: no runtime
    // Highest version per object kind ("webview", "environment", ...); absent: all of them.
    std::map<std::string, unsigned, std::less<>> interfaces;
    std::vector<FailureRule> failures;
    // Whether WebResourceRequested's request carries the Origin header the engine sent.
    bool origin_exposed = true;
    // Whether the shell runs a message loop inside ShellExecuteW.
    bool shell_pumps = true;
    // Downloads in WebView2's own pop-up: by default they never reach the program; otherwise
    // they reach the opener's DownloadStarting and never finish.
    bool popup_downloads_reach_opener = false;
    // A download whose web view's controller closed: its handlers are let go of (Microsoft's
    // Close), or kept and never called again (WebView2Feedback #5339).
    bool closed_view_handlers_kept = false;
    // What becomes of a running download's partial file when the process ends: kept, or
    // removed by the runtime.
    bool shutdown_removes_partials = false;
    // Whether a download ended by Cancel leaves its partial file (RESULT_PATH.crdownload),
    // which it then writes open until the end, so that no one else can delete it meanwhile;
    // the documentation says nothing of it.
    bool cancel_keeps_partial = false;
    std::vector<SavedPermission> saved_permissions;
    // What the user answers the runtime's permission prompt: "allow", "block" or "dismiss".
    std::string permission_prompt_answer = "dismiss";
    // Whether a permission state saved in the profile still raises PermissionRequested (its
    // State starting at the saved one); otherwise the saved state decides unannounced.
    bool saved_permission_raises_event = false;
    // Whether a proposal is numbered against the runtime's own downloads in progress too.
    bool proposals_count_downloads = false;
    std::vector<NavigationFailure> navigation_failures;
    // Whether a navigation cancelled in NavigationStarting still raises NavigationCompleted
    // (IsSuccess false, OPERATION_CANCELED), as WebView2Feedback #1517 says; by default it
    // ends there.
    bool cancelled_navigations_complete = false;
    // Whether a fullscreen element's document ending (its renderer's exit, a new document)
    // raises ContainsFullScreenElementChanged; otherwise the element goes unannounced.
    bool fullscreen_end_raised = false;
    // Whether an iframe whose WebMessageReceived the host did not subscribe to still has
    // window.chrome.webview (its messages then go nowhere); otherwise postMessage is not there.
    bool unsubscribed_frames_have_webview = true;
};

struct Wait {
    std::string method; // or
    std::string event;  // or
    std::string absent; // a path (UTF-8) that must not exist
    std::size_t count = 1;
};

struct Step {
    std::size_t number = 0; // 1-based, in file order among the steps
    std::size_t line = 0;
    std::string kind;
    shell::JsonValue fields; // the whole line
    std::optional<Wait> wait;
    unsigned delay_ms = 0;
    bool with_next = false; // the next step runs from the same message

    // A member of the line, when present and of that kind.
    std::optional<std::string> text(std::string_view key) const;
    std::optional<double> number_field(std::string_view key) const;
    std::optional<bool> flag(std::string_view key) const;
};

struct Scenario {
    Setup setup;
    std::vector<Step> steps;
    // "line N: ..." for every line that was refused.
    std::vector<std::string> errors;
};

// Reads a scenario (JSON Lines). A line that cannot be used is refused with a message and
// left out; the rest still run.
Scenario parse_scenario(std::string_view text);

// "0x8007139F" or a number; none when neither.
std::optional<std::int32_t> parse_hresult(const shell::JsonValue& value);

// The major part of a version string ("131.0.2903.70": 131); none when it has none.
std::optional<unsigned> major_version(std::string_view version);

} // namespace orvante::testing::webview2
