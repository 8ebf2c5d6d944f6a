#include "shell/win32/win32_downloads.hpp"

#include "shell/content_disposition.hpp"
#include "shell/dangerous_types.hpp"
#include "shell/url.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/window_state.hpp"

#include <shlobj.h>

#include <algorithm>
#include <knownfolders.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvante::shell::win32 {

namespace {

std::uint64_t next_download_id() {
    static std::uint64_t last = 0; // only touched on the window thread
    return ++last;
}

// Hooks swallow their failures by design: a hook that throws gave no answer.
std::optional<bool> call_download_hook(const Win32WindowHooks& hooks, DownloadEvent& event) {
    try {
        LabelledWebview webview(hooks.label);
        return hooks.on_download(webview, event);
    } catch (...) {
        return std::nullopt;
    }
}

// A dropped connection is resumed this many times, the first after `first_resume_ms` and each
// later one after twice the delay before it (0.5 + 1 + 2 + 4 s): long enough for a network
// that comes back at once, short enough that a dead one is given up within seconds.
constexpr unsigned most_resumes = 4;
constexpr UINT first_resume_ms = 500;
// The longest silence (no bytes, no state change) a running download is allowed: after the
// runtime's check of a dangerous type, whose warning cannot show under Handled and may hold the
// download without a word, and otherwise.
constexpr UINT silence_after_check_ms = 10'000;
constexpr UINT silence_ms = 120'000;

bool can_resume(ICoreWebView2DownloadOperation& operation) {
    BOOL resumable = FALSE;
    return SUCCEEDED(operation.get_CanResume(&resumable)) && resumable != FALSE;
}

COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON interrupt_reason(ICoreWebView2DownloadOperation& operation) {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    (void)operation.get_InterruptReason(&reason);
    return reason;
}

// get_CanResume: only these "may automatically resume without you calling any methods".
bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

// The runtime reports a transfer that the server cut short as complete unless the server sent
// strong validators: a file shorter than announced is not the file. One longer than announced
// is: Content-Length counts a compressed response's encoded bytes.
bool cut_short(ICoreWebView2DownloadOperation& operation) {
    INT64 total = -1;
    INT64 received = 0;
    if (FAILED(operation.get_TotalBytesToReceive(&total)) || total < 0 ||
        FAILED(operation.get_BytesReceived(&received))) {
        return false; // no length announced: nothing to compare with
    }
    return received < total;
}

// What a download that did not finish left at its destination: its partial file beside it and,
// at a destination chosen free and reserved for it, the file itself (a runtime's leftover).
void remove_leftovers(const NativePath& destination, bool reserved) {
    if (reserved) {
        (void)::DeleteFileW(destination.c_str());
    }
    NativePath partial = destination;
    partial += L".crdownload";
    (void)::DeleteFileW(partial.c_str());
}

std::optional<NativePath> result_path(ICoreWebView2DownloadOperation& operation) {
    auto file = take_co_task_string([&](LPWSTR* out) { return operation.get_ResultFilePath(out); });
    if (!file || file->empty()) {
        return std::nullopt;
    }
    return NativePath(std::move(*file));
}

// `name` in `folder`, else numbered " (N)" from `first` on, until the path is free.
NativePath free_path_in(const NativePath& folder, const NativePath& name, unsigned first) {
    NativePath candidate = folder / name;
    for (unsigned number = first;
         ::GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES && number < 10000;
         ++number) {
        NativePath numbered = name.stem();
        numbered += L" (" + std::to_wstring(number) + L")";
        numbered += name.extension();
        candidate = folder / numbered;
    }
    return candidate;
}

// The names the page itself gives a download: the Content-Disposition file name and the last
// segment of its address.
std::vector<std::wstring> page_names(ICoreWebView2DownloadOperation& operation) {
    std::vector<std::wstring> names;
    const std::string disposition = narrow(take_co_task_string([&](LPWSTR* out) {
                                               return operation.get_ContentDisposition(out);
                                           }).value_or(L""));
    if (const auto name = content_disposition_filename(disposition)) {
        names.push_back(wide(*name));
    }
    const std::string uri = narrow(
        take_co_task_string([&](LPWSTR* out) { return operation.get_Uri(out); }).value_or(L""));
    const std::string_view path = std::string_view(uri).substr(0, uri.find_first_of("?#"));
    if (const std::size_t slash = path.find_last_of('/'); slash != std::string_view::npos) {
        names.push_back(wide(percent_decode(path.substr(slash + 1))));
    }
    return names;
}

// "informe (1).pdf" as "informe.pdf"; nothing for a name without such a number.
std::optional<NativePath> unnumbered(const NativePath& name) {
    const std::wstring stem = name.stem().native();
    const std::size_t open = stem.rfind(L" (");
    if (open == std::wstring::npos || open == 0 || stem.size() < open + 4 || stem.back() != L')') {
        return std::nullopt;
    }
    const std::wstring digits = stem.substr(open + 2, stem.size() - open - 3);
    if (digits.empty() || digits.size() > 4 || digits.front() == L'0' ||
        !std::all_of(digits.begin(), digits.end(),
                     [](wchar_t c) { return c >= L'0' && c <= L'9'; })) {
        return std::nullopt;
    }
    NativePath plain = stem.substr(0, open);
    plain += name.extension();
    return plain;
}

// The runtime proposes in Downloads, numbered against what is there ("a (1).pdf" beside "a.pdf",
// WebView2Feedback #2890), and perhaps against its downloads in progress, which no page says;
// the hook numbers from the page's own name, so such a proposal is taken back to it: when its
// plain name is taken there, or by one of the program's downloads, and the page did not name
// the file so.
NativePath page_proposal(const WindowState& state, const DownloadWatches* downloads,
                         ICoreWebView2DownloadOperation& operation, NativePath proposed) {
    if (!proposed.has_filename()) {
        return proposed;
    }
    // Where Windows knows no Downloads folder the hook keeps the proposal, in whatever folder
    // the profile has: a free name in the user's own folder instead.
    if (!state.proposal_folder && !known_folder(FOLDERID_Downloads)) {
        const auto profile = known_folder(FOLDERID_Profile);
        // Numbered from 1, as the runtime numbers its own proposals.
        return profile ? free_path_in(*profile, proposed.filename(), 1) : proposed;
    }
    if (!state.proposal_folder ||
        !state.platform->same_file_name(proposed.parent_path().native(),
                                        state.proposal_folder->native())) {
        return proposed;
    }
    const auto plain = unnumbered(proposed.filename());
    if (!plain) {
        return proposed;
    }
    const NativePath plain_path = proposed.parent_path() / *plain;
    if (!state.platform->path_is_taken(plain_path.native()) &&
        (downloads == nullptr || !downloads->find(plain_path, *state.platform))) {
        return proposed;
    }
    for (const std::wstring& name : page_names(operation)) {
        if (state.platform->same_file_name(name, proposed.filename().native())) {
            return proposed;
        }
    }
    return proposed.parent_path() / *plain;
}

// "Save image as", "Save link as" and the PDF viewer's Save show the runtime's Save As dialog
// before DownloadStarting, whose proposal is then the user's choice (WebView2Feedback #2581,
// #2251); any other proposal is in the default folder the program set. A choice of that very
// folder cannot be told apart, and is placed as any download there. The page's own "Save as"
// (Ctrl+S) and the screenshot tool's Save raise no DownloadStarting (#4562, #4609): the
// runtime saves those where its dialog or its own rule says, and the program is not told.
bool chosen_in_dialog(const WindowState& state, const NativePath& proposed) {
    return state.proposal_folder && proposed.is_absolute() && proposed.has_filename() &&
           !state.platform->same_file_name(proposed.parent_path().native(),
                                           state.proposal_folder->native());
}

// The download will not happen: the hook hears that it ended, so nothing stays reserved for it.
HRESULT cancel_download(ICoreWebView2DownloadStartingEventArgs* args, const Win32WindowHooks& hooks,
                        std::uint64_t id, const std::string& uri) {
    const HRESULT cancelled = args->put_Cancel(TRUE);
    DownloadEvent ended = DownloadFinished{id, uri, std::nullopt, false};
    (void)call_download_hook(hooks, ended);
    return cancelled;
}

// Left to the runtime: neither CancelSave nor SuppressDefaultPolicy is set. Its check of
// dangerous types (and SmartScreen behind it) is the user's protection against what a page
// sends; the program only learns that a dangerous file may now be held without a word. The
// check runs for every file saved, and only a dangerous type can bring the warning.
HRESULT note_security_check(const std::weak_ptr<WindowState>& weak,
                            ICoreWebView2SaveFileSecurityCheckStartingEventArgs* args) {
    const auto state = weak.lock();
    const auto path = take_co_task_string([&](LPWSTR* out) { return args->get_FilePath(out); });
    if (!state || !path || path->empty()) {
        return S_OK;
    }
    const NativePath file(*path);
    if (!is_dangerous_download(file) && !state->platform->is_dangerous_file_type(file)) {
        return S_OK;
    }
    if (const auto watch = state->downloads.find(file, *state->platform)) {
        watch->security_check_started();
    }
    return S_OK;
}

HRESULT decide_download(const std::weak_ptr<WindowState>& weak,
                        ICoreWebView2DownloadStartingEventArgs* args) {
    const auto state = weak.lock();
    if (!state || !state->hooks->on_download) {
        return S_OK; // WebView2's own handling
    }
    ComPtr<ICoreWebView2DownloadOperation> operation;
    if (const HRESULT got = args->get_DownloadOperation(operation.GetAddressOf());
        FAILED(got) || !operation) {
        return args->put_Cancel(TRUE);
    }
    const std::uint64_t id = next_download_id();
    const std::string uri = narrow(
        take_co_task_string([&](LPWSTR* out) { return operation->get_Uri(out); }).value_or(L""));
    const NativePath runtime_proposal(take_co_task_string([&](LPWSTR* out) {
                                          return args->get_ResultFilePath(out);
                                      }).value_or(L""));
    const bool chosen = chosen_in_dialog(*state, runtime_proposal);
    // A pop-up's downloads are the main window's: they go on when the pop-up closes.
    const auto owner = main_window_of(state);
    const NativePath proposed = chosen ? runtime_proposal
                                       : page_proposal(*state, owner ? &owner->downloads : nullptr,
                                                       *operation.Get(), runtime_proposal);

    DownloadEvent event = DownloadRequested{id, uri, proposed, false, chosen};
    const std::optional<bool> go_on = call_download_hook(*state->hooks, event);
    const NativePath& destination = std::get<DownloadRequested>(event).destination;
    // WebView2 overwrites an existing file at ResultFilePath: without an answer there is no
    // destination known to be free, so the download does not happen.
    if (!go_on.value_or(false) || !destination.is_absolute() || !destination.has_filename() ||
        FAILED(args->put_ResultFilePath(destination.c_str()))) {
        return cancel_download(args, *state->hooks, id, uri);
    }
    if (!owner) {
        return cancel_download(args, *state->hooks, id, uri);
    }
    auto watch = std::make_shared<DownloadWatch>(state->hooks, id, uri, operation, owner->taskbar,
                                                 destination, chosen);
    if (FAILED(watch->start())) {
        // Without a finished event the file would never be opened.
        return cancel_download(args, *state->hooks, id, uri);
    }
    state->downloads.add(watch, state->window);
    // Handled: no download bubble or shelf; the program opens the file itself. Should the
    // runtime refuse, the download still runs, with its UI, and is watched all the same.
    (void)args->put_Handled(TRUE);
    download_handed_over(*state);
    return S_OK;
}

} // namespace

DownloadWatch::DownloadWatch(std::shared_ptr<Win32WindowHooks> hooks, std::uint64_t id,
                             std::string uri, ComPtr<ICoreWebView2DownloadOperation> operation,
                             std::weak_ptr<TaskbarProgress> progress, NativePath destination,
                             bool chosen_by_user)
    : m_hooks(std::move(hooks)), m_id(id), m_uri(std::move(uri)), m_operation(std::move(operation)),
      m_progress(std::move(progress)), m_destination(std::move(destination)),
      m_chosen_by_user(chosen_by_user) {}

HRESULT DownloadWatch::start() {
    // The handler keeps the watch, and the operation the handler, until the download ends.
    const auto changed = make_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [self = shared_from_this()](ICoreWebView2DownloadOperation* /*sender*/,
                                    IUnknown* /*args*/) {
            self->on_state_changed();
            return S_OK;
        });
    const HRESULT added = m_operation->add_StateChanged(changed.Get(), &m_token);
    m_registered = SUCCEEDED(added);
    if (!m_registered) {
        return added;
    }
    const auto bytes = make_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
        IID_ICoreWebView2BytesReceivedChangedEventHandler,
        [self = shared_from_this()](ICoreWebView2DownloadOperation* /*sender*/,
                                    IUnknown* /*args*/) {
            self->on_bytes();
            return S_OK;
        });
    const HRESULT watched = m_operation->add_BytesReceivedChanged(bytes.Get(), &m_bytes_token);
    m_bytes_registered = SUCCEEDED(watched);
    if (!m_bytes_registered) {
        unregister(); // the caller cancels it: no half-watched download
        return watched;
    }
    report_bytes();
    watch_for_silence();
    return S_OK;
}

void DownloadWatch::on_bytes() {
    if (m_ended) {
        return;
    }
    INT64 received = 0;
    // Growing again after a drop: the connection is back, and a later drop gets its own tries.
    if (m_bytes_at_drop >= 0 && SUCCEEDED(m_operation->get_BytesReceived(&received)) &&
        received > m_bytes_at_drop) {
        m_resumes = 0;
        m_bytes_at_drop = -1;
    }
    report_bytes();
    if (!m_resume_timer.pending()) {
        watch_for_silence();
    }
}

void DownloadWatch::report_bytes() {
    const auto progress = m_progress.lock();
    if (m_ended || !progress) {
        return;
    }
    INT64 received = 0;
    INT64 total = -1;
    if (FAILED(m_operation->get_BytesReceived(&received)) || received < 0) {
        return; // the last count stands
    }
    std::optional<std::uint64_t> known_total;
    if (SUCCEEDED(m_operation->get_TotalBytesToReceive(&total)) && total >= 0) {
        known_total = static_cast<std::uint64_t>(total);
    }
    progress->update(m_id, static_cast<std::uint64_t>(received), known_total);
}

void DownloadWatch::on_state_changed() {
    if (m_ended) {
        return;
    }
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (FAILED(m_operation->get_State(&state))) {
        return;
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
        // Going on again, by the runtime's own resume: the program's is no longer due.
        m_resume_timer.cancel();
        watch_for_silence();
        return;
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) {
        // Still the download's, name included, until it ends one way or the other.
        if (!can_resume(*m_operation.Get())) {
            fail(result_path(*m_operation.Get()));
            return;
        }
        const COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = interrupt_reason(*m_operation.Get());
        if (reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED) {
            // The user's own pause, resumed from the runtime's download list: waits for them.
            m_silence_timer.cancel();
        } else if (resumes_by_itself(reason)) {
            watch_for_silence();
        } else {
            // "User can retry the download manually": with Handled there is no user interface
            // to do it from, so the program does.
            resume_later();
        }
        return;
    }
    auto path = result_path(*m_operation.Get());
    if (cut_short(*m_operation.Get())) {
        // Like a failed download, which the runtime removes: the file is this download's,
        // put in place of whatever was at its destination.
        remove_leftovers(path.value_or(m_destination), true);
        finish(false, std::move(path));
        return;
    }
    finish(true, std::move(path));
}

void DownloadWatch::resume_later() {
    if (m_resumes >= most_resumes) {
        give_up();
        return;
    }
    if (m_bytes_at_drop < 0) {
        INT64 received = 0;
        m_bytes_at_drop = SUCCEEDED(m_operation->get_BytesReceived(&received)) ? received : 0;
    }
    m_silence_timer.cancel();
    const UINT delay = first_resume_ms << m_resumes;
    const std::weak_ptr<DownloadWatch> weak = weak_from_this();
    if (!m_resume_timer.start(delay, [weak] {
            if (const auto self = weak.lock()) {
                self->resume_now();
            }
        })) {
        give_up();
    }
}

void DownloadWatch::resume_now() {
    if (m_ended) {
        return;
    }
    ++m_resumes;
    // A Resume the runtime refuses counts as a try: the next one comes later, or none.
    if (FAILED(m_operation->Resume())) {
        resume_later();
        return;
    }
    watch_for_silence();
}

void DownloadWatch::watch_for_silence() {
    if (m_ended) {
        return;
    }
    const std::weak_ptr<DownloadWatch> weak = weak_from_this();
    // A timer that cannot be set leaves the download to its own events, as before.
    (void)m_silence_timer.start(m_security_check ? silence_after_check_ms : silence_ms, [weak] {
        if (const auto self = weak.lock(); self && !self->m_ended) {
            self->give_up();
        }
    });
}

void DownloadWatch::security_check_started() {
    m_security_check = true;
    if (!m_resume_timer.pending()) {
        watch_for_silence();
    }
}

void DownloadWatch::give_up() {
    // Until the runtime confirms, it may still hold its partial file open, which no one else
    // can delete: what it leaves is removed once it says the download ended.
    cancel();
}

void DownloadWatch::fail(std::optional<NativePath> path) {
    remove_leftovers(path.value_or(m_destination), !m_chosen_by_user);
    finish(false, std::move(path));
}

void DownloadWatch::abandon() {
    if (m_ended) {
        return;
    }
    if (!finished_unheard()) {
        remove_leftovers(m_destination, !m_chosen_by_user);
    }
    finish(false, std::nullopt);
}

// The runtime may have renamed the file into place without the program hearing of it yet.
bool DownloadWatch::finished_unheard() {
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    return SUCCEEDED(m_operation->get_State(&state)) &&
           state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
}

void DownloadWatch::cancel() {
    if (m_ended) {
        return;
    }
    // No resume may undo the cancellation, and no silence bound cut the wait for it short.
    // A runtime that refuses ends it here.
    m_resume_timer.cancel();
    m_silence_timer.cancel();
    if (FAILED(m_operation->Cancel())) {
        abandon();
    }
}

void DownloadWatch::finish(bool success, std::optional<NativePath> path) {
    // Removing the handler may drop the last reference to this watch but this one.
    const auto keep = shared_from_this();
    m_ended = true;
    m_resume_timer.cancel();
    m_silence_timer.cancel();
    unregister();
    m_operation.Reset();
    if (const auto progress = m_progress.lock()) {
        progress->finish(m_id, success);
    }
    DownloadEvent event = DownloadFinished{m_id, m_uri, std::move(path), success};
    (void)call_download_hook(*m_hooks, event);
    if (m_window != nullptr) {
        ::PostMessageW(m_window, download_ended_message, 0, 0);
    }
}

void DownloadWatch::unregister() {
    if (m_registered) {
        (void)m_operation->remove_StateChanged(m_token);
        m_registered = false;
    }
    if (m_bytes_registered) {
        (void)m_operation->remove_BytesReceivedChanged(m_bytes_token);
        m_bytes_registered = false;
    }
}

void DownloadWatches::add(const std::shared_ptr<DownloadWatch>& watch, HWND window) {
    std::erase_if(m_watches, [](const std::weak_ptr<DownloadWatch>& entry) {
        const auto live = entry.lock();
        return !live || live->ended();
    });
    watch->report_end_to(window);
    m_watches.push_back(watch);
}

bool DownloadWatches::running() const {
    return std::ranges::any_of(m_watches, [](const std::weak_ptr<DownloadWatch>& entry) {
        const auto live = entry.lock();
        return live && !live->ended();
    });
}

void DownloadWatches::cancel_all() {
    // A cancellation the runtime refuses ends its watch at once: work on a copy.
    const auto watches = m_watches;
    for (const auto& entry : watches) {
        if (const auto live = entry.lock()) {
            live->cancel();
        }
    }
}

std::shared_ptr<DownloadWatch> DownloadWatches::find(const NativePath& path,
                                                     Platform& platform) const {
    for (const auto& entry : m_watches) {
        if (auto live = entry.lock();
            live && !live->ended() &&
            platform.same_file_name(live->destination().native(), path.native())) {
            return live;
        }
    }
    return nullptr;
}

void DownloadWatches::abandon_all() {
    // Each finished event may start another download: work on a list of our own.
    auto watches = std::move(m_watches);
    m_watches.clear();
    for (const auto& entry : watches) {
        if (const auto live = entry.lock()) {
            live->abandon();
        }
    }
}

void bring_back_stray_downloads(const NativePath& user_data_folder, const NativePath& downloads) {
    const NativePath folder = user_data_folder / L"download-proposals";
    WIN32_FIND_DATAW entry{};
    auto* const search = ::FindFirstFileW((folder / L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return; // none: the usual case
    }
    do {
        const NativePath name = entry.cFileName;
        const std::wstring extension = name.extension().native();
        // Only finished files: a runtime's partial or temporary file is nobody's download.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            ::CompareStringOrdinal(extension.c_str(), -1, L".crdownload", -1, TRUE) == CSTR_EQUAL ||
            ::CompareStringOrdinal(extension.c_str(), -1, L".tmp", -1, TRUE) == CSTR_EQUAL) {
            continue;
        }
        // The name the program would give it: the plain one, else " (2)", " (3)"...
        const NativePath target = free_path_in(downloads, name, 2);
        // Without MOVEFILE_REPLACE_EXISTING: a name taken meanwhile leaves the file where it is.
        (void)::MoveFileExW((folder / name).c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED);
    } while (::FindNextFileW(search, &entry) != FALSE);
    ::FindClose(search);
    (void)::RemoveDirectoryW(folder.c_str()); // only when nothing is left in it
}

std::optional<NativePath> proposal_folder() {
    auto folder = known_folder(FOLDERID_Downloads);
    // No trailing separator: from runtime 150 on, such a folder turns every download into a
    // Save As dialog (a Downloads folder at a drive's root is left to the runtime).
    if (!folder || folder->native().empty() || folder->native().back() == L'\\' ||
        folder->native().back() == L'/') {
        return std::nullopt;
    }
    return folder;
}

HRESULT watch_downloads(const std::shared_ptr<WindowState>& state) {
    // DownloadStarting came with ICoreWebView2_4 (runtime 1.0.902).
    const auto webview4 = query<ICoreWebView2_4>(state->webview.Get(), IID_ICoreWebView2_4);
    if (!webview4) {
        return E_NOINTERFACE;
    }
    // Set on every start: the profile keeps the value across runs, and an earlier version of
    // the program set a hidden folder of its own data.
    state->proposal_folder.reset();
    if (const auto folder = proposal_folder()) {
        // Once, with the main window's first web view: the folder an earlier version set.
        static bool looked = false;
        if (!state->popup && state->user_data_folder && !std::exchange(looked, true)) {
            bring_back_stray_downloads(*state->user_data_folder, *folder);
        }
        const auto webview13 = query<ICoreWebView2_13>(state->webview.Get(), IID_ICoreWebView2_13);
        ComPtr<ICoreWebView2Profile> profile;
        if (webview13 && SUCCEEDED(webview13->get_Profile(profile.GetAddressOf())) && profile &&
            SUCCEEDED(profile->put_DefaultDownloadFolderPath(folder->c_str()))) {
            state->proposal_folder = folder;
        }
    }
    const std::weak_ptr<WindowState> weak = state;
    const auto starting = make_handler<ICoreWebView2DownloadStartingEventHandler>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2DownloadStartingEventArgs* args) {
            return decide_download(weak, args);
        });
    EventRegistrationToken token{};
    if (const HRESULT added = webview4->add_DownloadStarting(starting.Get(), &token);
        FAILED(added)) {
        return added;
    }
    // SaveFileSecurityCheckStarting came with ICoreWebView2_26 (runtime 1.0.2849); an older
    // runtime runs its check all the same, unannounced, and only the longer silence bounds it.
    if (const auto webview26 =
            query<ICoreWebView2_26>(state->webview.Get(), IID_ICoreWebView2_26)) {
        const auto check = make_handler<ICoreWebView2SaveFileSecurityCheckStartingEventHandler>(
            IID_ICoreWebView2SaveFileSecurityCheckStartingEventHandler,
            [weak](ICoreWebView2* /*sender*/,
                   ICoreWebView2SaveFileSecurityCheckStartingEventArgs* args) {
                return note_security_check(weak, args);
            });
        EventRegistrationToken check_token{};
        // Without it a held download is still bounded, by the longer silence.
        (void)webview26->add_SaveFileSecurityCheckStarting(check.Get(), &check_token);
    }
    return S_OK;
}

} // namespace orvante::shell::win32
