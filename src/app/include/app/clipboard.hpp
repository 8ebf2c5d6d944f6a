#pragma once

#include "shell/app.hpp"
#include "shell/text.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvante {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::chrono::nanoseconds clipboard_debounce = std::chrono::milliseconds(1500);
inline constexpr std::chrono::nanoseconds clipboard_window = std::chrono::seconds(20);

struct StagedFile {
    Instant arrived_at;
    shell::NativePath path;
};

// The files staged in the last 20 seconds, in staging order, under their one lock. A second lock
// lets one publication run at a time; it is never held together with the list lock, so the
// newest staging is mirrored in an atomic that the publishing worker can re-read.
struct PendingClipboardFiles {
    std::mutex lock;
    // A deque: the sweep removes from the front, and a vector would move every later record.
    std::deque<StagedFile> files;
    // Whether `files` is in arrival order too, so that the sweep may stop at the first record
    // that stays. A clock read before the lock can put a staging behind a later one.
    bool in_arrival_order = true;
    std::mutex publication_lock;
    std::atomic<Instant::rep> newest_arrival{0};
};

// What the publisher needs from the outside, so that tests can run its timing on a fake clock.
struct ClipboardServices {
    std::function<Instant()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // Starts `body` on a detached thread; false when no thread could be started.
    std::function<bool(std::function<void()> body)> start_detached;
    // Blocks until the publication is done; its outcome is ignored.
    std::function<void(const std::vector<shell::NativePath>& files)> publish;
    // Optional: called when a worker has passed the newest-wins test and is about to wait for its
    // turn to publish, so that tests know it may block there.
    std::function<void()> awaiting_turn;
};

// The process-wide list; lives until the process ends.
PendingClipboardFiles& pending_clipboard_files();
// The steady clock, std::this_thread::sleep_for, std::thread and the application's publisher.
ClipboardServices system_clipboard_services(const shell::AppHandle& app);

// Records the file and starts a worker that publishes it 1.5 s later unless a newer file was
// staged by then. Never waits for the worker.
void stage_for_clipboard(shell::NativePath path, const shell::AppHandle& app);
void stage_for_clipboard(PendingClipboardFiles& pending, const ClipboardServices& services,
                         shell::NativePath path);

// The worker: `own` is the arrival of the record its staging appended.
void publish_clipboard_files(PendingClipboardFiles& pending, const ClipboardServices& services,
                             Instant own);

} // namespace orvante
