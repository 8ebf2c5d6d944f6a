#include "shell/win32/handles.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window_state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvante::shell::win32 {

namespace {

// A string the web view hands out (CoTaskMemAlloc'd), or nothing when it could not.
template <typename Getter> std::optional<std::wstring> take_string(Getter&& getter) {
    wchar_t* raw = nullptr;
    const HRESULT result = getter(&raw);
    const CoTaskString owned(raw);
    if (FAILED(result) || !owned) {
        return std::nullopt;
    }
    return std::wstring(owned.get());
}

std::uint64_t next_download_id() {
    static std::uint64_t last = 0; // only touched on the window thread
    return ++last;
}

// Hooks swallow their failures by design: a hook that throws gave no answer.
std::optional<bool> call_download_hook(const WindowHooks& hooks, DownloadEvent& event) {
    try {
        LabelledWebview webview(hooks.label);
        return hooks.on_download(webview, event);
    } catch (...) {
        return std::nullopt;
    }
}

HRESULT decide_new_window(const std::weak_ptr<WindowState>& weak,
                          ICoreWebView2NewWindowRequestedEventArgs* args) {
    const auto state = weak.lock();
    const auto uri = take_string([&](LPWSTR* out) { return args->get_Uri(out); });
    const auto url = uri ? Url::parse(narrow(*uri)) : std::nullopt;
    // An address that does not parse opens nothing.
    if (!state || !url) {
        return args->put_Handled(TRUE);
    }
    NewWindowResponse response = NewWindowResponse::allow;
    if (state->hooks->on_new_window) {
        // A hook that failed has not allowed anything.
        try {
            response = state->hooks->on_new_window(*url, WindowFeatures{});
        } catch (...) {
            response = NewWindowResponse::deny;
        }
    }
    // Allowed: WebView2's own pop-up window, left to it untouched.
    return response == NewWindowResponse::deny ? args->put_Handled(TRUE) : S_OK;
}

// Delivers the finished event once the download has stopped, then stops watching it.
HRESULT watch_finish(const std::shared_ptr<WindowHooks>& hooks, std::uint64_t id, std::string uri,
                     ICoreWebView2DownloadOperation* operation) {
    auto token = std::make_shared<EventRegistrationToken>();
    const auto changed = make_handler<ICoreWebView2StateChangedEventHandler>(
        IID_ICoreWebView2StateChangedEventHandler,
        [hooks, id, uri = std::move(uri), token](ICoreWebView2DownloadOperation* sender,
                                                 IUnknown* /*args*/) -> HRESULT {
            COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
            if (const HRESULT got = sender->get_State(&state); FAILED(got)) {
                return got;
            }
            // Interrupted is final here: with the download UI handled, nobody can resume it.
            if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) {
                return S_OK;
            }
            (void)sender->remove_StateChanged(*token);
            std::optional<NativePath> path;
            if (auto file =
                    take_string([&](LPWSTR* out) { return sender->get_ResultFilePath(out); });
                file && !file->empty()) {
                path = NativePath(*file);
            }
            DownloadEvent event = DownloadFinished{id, uri, std::move(path),
                                                   state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED};
            (void)call_download_hook(*hooks, event);
            return S_OK;
        });
    return operation->add_StateChanged(changed.Get(), token.get());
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
    const std::string uri =
        narrow(take_string([&](LPWSTR* out) { return operation->get_Uri(out); }).value_or(L""));
    const NativePath proposed(
        take_string([&](LPWSTR* out) { return args->get_ResultFilePath(out); }).value_or(L""));

    DownloadEvent event = DownloadRequested{id, uri, proposed};
    const std::optional<bool> go_on = call_download_hook(*state->hooks, event);
    const NativePath& destination = std::get<DownloadRequested>(event).destination;
    // WebView2 overwrites an existing file at ResultFilePath: without an answer there is no
    // destination known to be free, so the download does not happen.
    if (!go_on.value_or(false) || !destination.is_absolute() || !destination.has_filename()) {
        return args->put_Cancel(TRUE);
    }
    if (FAILED(args->put_ResultFilePath(destination.c_str()))) {
        return args->put_Cancel(TRUE);
    }
    // Handled: no download bubble or shelf; the program opens the file itself.
    if (const HRESULT handled = args->put_Handled(TRUE); FAILED(handled)) {
        return handled;
    }
    if (FAILED(watch_finish(state->hooks, id, uri, operation.Get()))) {
        // Without a finished event the file would never be opened and its name stays reserved.
        return args->put_Cancel(TRUE);
    }
    return S_OK;
}

} // namespace

HRESULT watch_new_windows(const std::shared_ptr<WindowState>& state) {
    const std::weak_ptr<WindowState> weak = state;
    const auto requested = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2NewWindowRequestedEventArgs* args) {
            return decide_new_window(weak, args);
        });
    EventRegistrationToken token{};
    return state->webview->add_NewWindowRequested(requested.Get(), &token);
}

HRESULT watch_downloads(const std::shared_ptr<WindowState>& state) {
    // DownloadStarting came with ICoreWebView2_4 (runtime 1.0.902).
    const auto webview4 = query<ICoreWebView2_4>(state->webview.Get(), IID_ICoreWebView2_4);
    if (!webview4) {
        return E_NOINTERFACE;
    }
    const std::weak_ptr<WindowState> weak = state;
    const auto starting = make_handler<ICoreWebView2DownloadStartingEventHandler>(
        IID_ICoreWebView2DownloadStartingEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2DownloadStartingEventArgs* args) {
            return decide_download(weak, args);
        });
    EventRegistrationToken token{};
    return webview4->add_DownloadStarting(starting.Get(), &token);
}

} // namespace orvante::shell::win32
