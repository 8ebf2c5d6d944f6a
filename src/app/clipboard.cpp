#include "app/clipboard.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

namespace orvante {

namespace {

// UTF-8 of U+2018..U+201B is E2 80 98..9B; PowerShell reads these as single quotes too.
bool is_curly_single_quote(std::string_view text, std::size_t i) {
    if (i + 2 >= text.size() || text[i] != '\xE2' || text[i + 1] != '\x80') {
        return false;
    }
    const auto last = static_cast<unsigned char>(text[i + 2]);
    return last >= 0x98 && last <= 0x9B;
}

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

ClipboardRuntime system_clipboard_runtime(const shell::AppHandle& app) {
    return ClipboardRuntime{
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
            [app](const shell::FilePublication& publication) {
                app.runtime().publish_files(publication);
            },
        .awaiting_turn = {},
    };
}

void stage_for_clipboard(shell::NativePath path, const shell::AppHandle& app) {
    // Called from the download hook: a file that cannot be staged stays saved, and the hook must
    // not fail because of it, so failures end here.
    try {
        stage_for_clipboard(pending_clipboard_files(), system_clipboard_runtime(app),
                            std::move(path));
    } catch (...) {
    }
}

void stage_for_clipboard(PendingClipboardFiles& pending, const ClipboardRuntime& runtime,
                         shell::NativePath path) {
    const Instant now = runtime.now();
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
    (void)runtime.start_detached(
        [&pending, runtime, now] { publish_clipboard_files(pending, runtime, now); });
}

void publish_clipboard_files(PendingClipboardFiles& pending, const ClipboardRuntime& runtime,
                             Instant own) {
    // Runs on a detached thread: nothing may escape it, and a failed publication only leaves the
    // clipboard as it was, so failures end here.
    try {
        runtime.sleep(clipboard_debounce);

        // Only the paths' native strings are copied under the lock: a staging may be waiting for
        // it, and parsing paths and quoting them costs many times more.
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
        std::vector<std::string> quoted;
        files.reserve(names.size());
        quoted.reserve(names.size());
        for (auto& name : names) {
            quoted.push_back(quote_for_powershell(files.emplace_back(std::move(name))));
        }
        std::string command = set_clipboard_command(quoted);

        if (runtime.awaiting_turn) {
            runtime.awaiting_turn();
        }
        const std::lock_guard turn(pending.publication_lock);
        // A staging made while this worker waited has its own worker coming; publishing now could
        // let these older files reach the clipboard after the newer ones.
        if (pending.newest_arrival.load() != own.time_since_epoch().count()) {
            return;
        }
        runtime.publish(shell::FilePublication{
            .files = std::move(files),
            .program = "powershell",
            .arguments = powershell_arguments(std::move(command)),
            .creation_flags = create_no_window,
        });
    } catch (...) {
    }
}

// A verbatim-string-literal of the PowerShell 3.0 language, section 2.3.5.2 (string literals),
// whose single-quote-character is any of ' and U+2018 to U+201B:
// https://learn.microsoft.com/powershell/scripting/lang-spec/chapter-02#2352-string-literals
std::string quote_for_powershell(const shell::NativePath& path) {
    const std::string text = shell::path_text_lossy(path);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            quoted.append("''");
            ++i;
        } else if (is_curly_single_quote(text, i)) {
            quoted.append(text, i, 3);
            quoted.append(text, i, 3);
            i += 3;
        } else {
            quoted.push_back(text[i]);
            ++i;
        }
    }
    quoted.push_back('\'');
    return quoted;
}

std::string set_clipboard_command(const std::vector<std::string>& quoted_paths) {
    std::string command = "Set-Clipboard -LiteralPath ";
    for (std::size_t i = 0; i < quoted_paths.size(); ++i) {
        if (i > 0) {
            command.push_back(',');
        }
        command.append(quoted_paths[i]);
    }
    return command;
}

std::vector<std::string> powershell_arguments(std::string command) {
    return {"-NoProfile", "-NonInteractive", "-Command", std::move(command)};
}

} // namespace orvante
