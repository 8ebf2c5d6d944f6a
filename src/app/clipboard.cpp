#include "app/clipboard.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace orvante {

namespace {

// Drops every record of 20 s or more before `now`. A record dated after `now` counts as no time
// passed, which the signed difference gives. In arrival order the expired records are the
// oldest, so this costs only what it removes; the caller's thread waits for it.
void sweep(PendingClipboardFiles& pending, Instant now) {
    const auto expired = [&](const StagedFile& file) {
        return now - file.arrived_at >= clipboard_window;
    };
    auto& files = pending.files;
    while (!files.empty() && expired(files.front())) {
        files.pop_front();
    }
    if (!pending.in_arrival_order) {
        std::deque<StagedFile> kept;
        for (StagedFile& file : files) {
            if (!expired(file)) {
                kept.push_back(std::move(file));
            }
        }
        files.swap(kept);
        pending.in_arrival_order = std::ranges::is_sorted(files, {}, &StagedFile::arrived_at);
    }
}

} // namespace

PendingClipboardFiles& pending_clipboard_files() {
    // Never destroyed: detached workers may still lock it while the process exits.
    static auto* p = new PendingClipboardFiles;
    return *p;
}

ClipboardServices system_clipboard_services(const shell::AppHandle& app) {
    return ClipboardServices{
        .now = [] { return std::chrono::steady_clock::now(); },
        .sleep = [](std::chrono::nanoseconds duration) { std::this_thread::sleep_for(duration); },
        .start_detached =
            [](std::function<void()> body) {
                try {
                    std::thread(std::move(body)).detach();
                    return true;
                } catch (const std::system_error&) {
                    return false;
                }
            },
        .publish =
            [app](const std::vector<shell::NativePath>& files) {
                app.platform().publish_files(files);
            },
        .awaiting_turn = {},
    };
}

void stage_for_clipboard(shell::NativePath path, const shell::AppHandle& app) {
    // Called from the download hook: a file that cannot be staged stays saved, and the hook must
    // not fail because of it, so failures end here.
    try {
        stage_for_clipboard(pending_clipboard_files(), system_clipboard_services(app),
                            std::move(path));
    } catch (...) {
    }
}

void stage_for_clipboard(PendingClipboardFiles& pending, const ClipboardServices& services,
                         shell::NativePath path) {
    const Instant now = services.now();
    {
        const std::lock_guard guard(pending.lock);
        sweep(pending, now);
        if (!pending.files.empty() && now < pending.files.back().arrived_at) {
            pending.in_arrival_order = false;
        }
        pending.files.push_back(StagedFile{now, std::move(path)});
        pending.newest_arrival.store(now.time_since_epoch().count());
    }
    // When no thread can be started the record stays; the next staging publishes it.
    (void)services.start_detached(
        [&pending, services, now] { publish_clipboard_files(pending, services, now); });
}

void publish_clipboard_files(PendingClipboardFiles& pending, const ClipboardServices& services,
                             Instant own) {
    // Runs on a detached thread: nothing may escape it, and a failed publication only leaves the
    // clipboard as it was, so failures end here.
    try {
        services.sleep(clipboard_debounce);

        // Only the paths' native strings are copied under the lock: a staging may be waiting for
        // it, and building paths from them costs many times more.
        std::vector<shell::NativePath::string_type> names;
        {
            const std::lock_guard guard(pending.lock);
            if (pending.files.empty() || pending.files.back().arrived_at != own) {
                return; // a newer staging publishes these files with its own
            }
            names.reserve(pending.files.size());
            for (const StagedFile& file : pending.files) {
                names.push_back(file.path.native());
            }
        }
        std::vector<shell::NativePath> files;
        files.reserve(names.size());
        for (auto& name : names) {
            files.emplace_back(std::move(name));
        }

        if (services.awaiting_turn) {
            services.awaiting_turn();
        }
        const std::lock_guard turn(pending.publication_lock);
        // A staging made while this worker waited has its own worker coming; publishing now could
        // let these older files reach the clipboard after the newer ones.
        if (pending.newest_arrival.load() != own.time_since_epoch().count()) {
            return;
        }
        services.publish(files);
    } catch (...) {
    }
}

} // namespace orvante
