#pragma once

#include "shell/app.hpp"
#include "shell/win32/com.hpp"
#include "shell/win32/taskbar_progress.hpp"
#include "shell/win32/thread_timer.hpp"
#include "shell/window.hpp"

#include <WebView2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvante::shell::win32 {

struct Win32WindowHooks;
struct WindowState;

// Posted to the window a download started in when the download has ended.
inline constexpr UINT download_ended_message = WM_APP + 3;

// One download between DownloadStarting and its end. It holds the download operation until
// then, and delivers the finished event exactly once: when the download has completed, or has
// stopped for good, or when the web view that ran it is gone. Its bytes go to the window's
// taskbar button while the window is there.
//
// No download stays pending for ever: an interruption the runtime does not resume by itself
// (a dropped connection) is resumed here a few times, with a growing delay, and a download
// that shows no sign of life for too long is given up; a download given up is cancelled and
// what it left at its destination removed (at a destination the user chose, only its partial
// file: a file there may be the one the user meant to replace).
class DownloadWatch final : public std::enable_shared_from_this<DownloadWatch> {
public:
    DownloadWatch(std::shared_ptr<Win32WindowHooks> hooks, std::uint64_t id, std::string uri,
                  ComPtr<ICoreWebView2DownloadOperation> operation,
                  std::weak_ptr<TaskbarProgress> progress, NativePath destination,
                  bool chosen_by_user);

    // Starts following the operation's state and bytes. On failure nothing is watched and the
    // caller still owns the outcome.
    HRESULT start();
    // The web view is gone without a final state for this download: it ended as a failure,
    // and what it left at its destination is removed, unless the runtime finished it meanwhile.
    void abandon();
    // The program is ending, or gives the download up: the runtime is asked to stop it, and it
    // ends (as a failure, its leftovers removed) once the runtime confirms it.
    void cancel();
    // `window` hears of the download's end (download_ended_message).
    void report_end_to(HWND window) { m_window = window; }
    // The runtime's check of this file's type began under its default policy, which may hold
    // the download behind a warning that cannot show: from now on a short silence ends it.
    void security_check_started();
    bool ended() const { return m_ended; }
    const NativePath& destination() const { return m_destination; }

private:
    void on_state_changed();
    void on_bytes();
    void report_bytes();
    void resume_later();
    void resume_now();
    void watch_for_silence();
    void give_up();
    void fail(std::optional<NativePath> path);
    void finish(bool success, std::optional<NativePath> path);
    void unregister();
    bool finished_unheard();

    std::shared_ptr<Win32WindowHooks> m_hooks;
    HWND m_window = nullptr;
    std::uint64_t m_id;
    std::string m_uri;
    ComPtr<ICoreWebView2DownloadOperation> m_operation; // released at the end
    std::weak_ptr<TaskbarProgress> m_progress;
    EventRegistrationToken m_token{};
    EventRegistrationToken m_bytes_token{};
    bool m_registered = false;
    bool m_bytes_registered = false;
    bool m_ended = false;
    NativePath m_destination;
    bool m_chosen_by_user;
    unsigned m_resumes = 0;     // the program's Resume calls since the download last grew
    INT64 m_bytes_at_drop = -1; // what it had when the connection dropped; -1: not dropped
    bool m_security_check = false;
    ThreadTimer m_resume_timer;
    ThreadTimer m_silence_timer;
};

// The downloads started in one window's web view still running, watched weakly: each watch
// belongs to its operation's handler until it ends. The window stays until they end: its web
// view's controller, once closed, would hear no more of them.
class DownloadWatches {
public:
    // Watches `watch`, whose end is reported to `window`.
    void add(const std::shared_ptr<DownloadWatch>& watch, HWND window);
    bool running() const;
    // Every download still running is cancelled (the program is ending).
    void cancel_all();
    // Every download still running ends as a failure (the browser process has ended, or the
    // window is going).
    void abandon_all();
    // The running download whose destination is `path` (in the file system's own spelling).
    std::shared_ptr<DownloadWatch> find(const NativePath& path, Platform& platform) const;

private:
    std::vector<std::weak_ptr<DownloadWatch>> m_watches;
};

// Routes the web view's downloads through the window's download hook, without the web view's
// own download UI.
HRESULT watch_downloads(const std::shared_ptr<WindowState>& state);

// Earlier versions had WebView2 propose downloads in `download-proposals` of the program's data,
// where a download of WebView2's own pop-up stayed: each finished file there goes to `downloads`
// under a free name, and the folder goes once empty.
void bring_back_stray_downloads(const NativePath& user_data_folder, const NativePath& downloads);

// The folder the profile proposes downloads in, and where the runtime's own download paths (its
// Save As dialog) start: the user's Downloads. None when it cannot be set.
std::optional<NativePath> proposal_folder();

} // namespace orvante::shell::win32
