#pragma once

// The double's runtime: the scenario, the UI thread and its message-only window, the queue of
// callbacks delivered from that window's messages, and the timer that runs the steps.

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "com.hpp"
#include "scenario.hpp"

namespace orvante::testing::webview2 {

class WebView;
class Download;

// Whether the caller is on the UI thread (before that is known: the thread that loaded the DLL).
bool on_ui_thread();
// At DLL_PROCESS_ATTACH.
void note_loader_thread();
// Whether SimulatedRuntime::get() has run, so the exit record has something to say.
bool runtime_started();

// Every object the program still references, with its count, in creation order.
std::vector<std::pair<std::string, ULONG>> live_objects();

class SimulatedRuntime {
public:
    // Reads the scenario and opens the log on first use.
    static SimulatedRuntime& get();

    const Scenario& scenario() const { return m_scenario; }
    const Setup& setup() const { return m_scenario.setup; }
    // The highest version of `kind`'s interfaces the runtime offers, at most `available`.
    unsigned highest(std::string_view kind, unsigned available) const;

    // Makes the calling thread the UI thread, once: its window and step timer start now.
    void claim_ui_thread();
    DWORD ui_thread() const { return m_ui_thread; }

    // Runs `task` later from the double's window, that is, from the program's message loop.
    void post(std::function<void()> task);
    // Posts `task` once `delay_ms` have passed (a repeated report of the runtime's); the steps do
    // not wait for it.
    void post_after(ULONGLONG delay_ms, std::function<void()> task);
    // Deferrals the program holds: the steps wait for them as for queued callbacks.
    void deferral_opened() { ++m_open_deferrals; }
    void deferral_closed() { --m_open_deferrals; }
    bool idle() const { return m_tasks.empty() && m_open_deferrals == 0; }

    // The failure this call of `call` is to give, counting attempts; null for none.
    const FailureRule* next_failure(const std::string& call);
    // The failure a navigation to `uri` (UTF-8) is to end with, counting them; null for none.
    const NavigationFailure* next_navigation_failure(const std::string& uri);

    // Web views alive, for the steps: the newest one that is not closed.
    void add_webview(WebView* webview) { m_webviews.push_back(webview); }
    void remove_webview(WebView* webview);
    WebView* current_webview() const;
    const std::vector<WebView*>& webviews() const { return m_webviews; }

    // WebView2's own pop-ups: only the runtime holds them.
    void keep_runtime_popup(WebView* popup);

    // Downloads by their scenario id, while they may still change; the ids of those that ended.
    std::map<std::string, Ref<Download>, std::less<>>& downloads() { return m_downloads; }
    std::set<std::string, std::less<>>& ended_downloads() { return m_ended_downloads; }
    // Downloads the runtime refused before they started (the permission for automatic
    // downloads denied).
    std::set<std::string, std::less<>>& refused_downloads() { return m_refused_downloads; }

    // The program's window, the parent of the newest controller.
    HWND program_window() const { return m_program_window; }
    void set_program_window(HWND window) { m_program_window = window; }

    // At DLL_PROCESS_DETACH: the exit record; on an unload, the window goes too.
    void detach(bool process_exit);

private:
    SimulatedRuntime();
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) noexcept;
    void run_next_task();
    void on_timer();

    Scenario m_scenario;
    DWORD m_ui_thread = 0;
    HWND m_window = nullptr;
    HWND m_program_window = nullptr;
    std::deque<std::function<void()>> m_tasks;
    std::multimap<ULONGLONG, std::function<void()>> m_later; // by when they are due
    int m_open_deferrals = 0;
    std::map<std::string, unsigned, std::less<>> m_attempts;
    std::map<std::size_t, unsigned> m_navigation_failures_given; // by rule index
    std::vector<WebView*> m_webviews;
    std::map<std::string, Ref<Download>, std::less<>> m_downloads;
    std::set<std::string, std::less<>> m_ended_downloads;
    std::set<std::string, std::less<>> m_refused_downloads;
    std::vector<WebView*> m_runtime_popups; // each held (hold/drop) by the runtime

    // The step runner's position.
    std::size_t m_next_step = 0;
    ULONGLONG m_step_since = 0;  // when the current step began waiting
    ULONGLONG m_ready_since = 0; // when its condition was met (for delay_ms)
    bool m_done = false;
};

// A completion handler kept and never invoked, as a runtime stuck after a broken update does:
// event `completion_withheld` (`call`).
void withhold_completion(const std::string& call, ComRef<IUnknown> handler);

// Runs one step of the scenario (steps.cpp).
void run_step(const Step& step);
// The error status of that name (without COREWEBVIEW2_WEB_ERROR_STATUS_), as the steps read it.
std::optional<int> web_error_status(std::string_view name);

} // namespace orvante::testing::webview2
