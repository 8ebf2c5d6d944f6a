#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/fatal.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_platform.hpp"
#include "shell/win32/win32_text.hpp"
#include "shell/win32/win32_window.hpp"

#include <windows.h>

#include <exception>
#include <memory>
#include <objbase.h>
#include <utility>

namespace orvante::shell {

namespace {

template <typename Function> Function export_of(HMODULE module, const char* name) {
    if (module == nullptr) {
        return nullptr;
    }
    // Through a function type with no parameters, which GCC's -Wcast-function-type accepts.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// Sizes are logical and scaled per monitor. Looked up at run time: Windows 10 before 1703 has
// no awareness contexts, and 8.1-style per-monitor awareness is the next best.
void use_per_monitor_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto set_context =
        export_of<SetContext>(::GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
    if (set_context != nullptr) {
        if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) == FALSE &&
            ::GetLastError() != ERROR_ACCESS_DENIED) { // ACCESS_DENIED: already set
            (void)set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
        }
        return;
    }
    const win32::UniqueModule shcore(
        ::LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    using SetAwareness = HRESULT(WINAPI*)(int);
    constexpr int per_monitor_dpi_aware = 2; // PROCESS_PER_MONITOR_DPI_AWARE
    if (const auto set_awareness = export_of<SetAwareness>(shcore.get(), "SetProcessDpiAwareness");
        set_awareness != nullptr) {
        (void)set_awareness(per_monitor_dpi_aware);
    }
}

class ComApartment {
public:
    ComApartment()
        : m_result(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT result() const { return m_result; }

private:
    HRESULT m_result;
};

Status run_setup(const SetupHook& setup, const AppHandle& app) {
    try {
        return setup(app);
    } catch (const std::exception& error) {
        return Status::failure(error.what());
    } catch (...) {
        return Status::failure("unknown exception");
    }
}

} // namespace

Status run_backend(Builder builder, AppContext context) {
    use_per_monitor_dpi_awareness();
    // WebView2 and the shell's own calls need a single-threaded apartment on this thread.
    const ComApartment apartment;
    if (FAILED(apartment.result())) {
        return Status::failure("COM could not be started on the main thread: " +
                               win32::hresult_text(apartment.result()));
    }
    if (Status registered = win32::register_window_class(::GetModuleHandleW(nullptr));
        !registered) {
        return registered;
    }

    auto owned_platform = std::make_unique<win32::Win32Platform>(context.settings.app_identifier);
    win32::Win32Platform& platform = *owned_platform;
    const auto app = std::make_shared<Application>(Application{
        .context = std::move(context),
        .platform = std::move(owned_platform),
        .plugins = std::move(builder.plugins()),
    });
    platform.use_window_icon(app->context.default_window_icon);

    // Windows exist only once the hook makes them, so the loop is ready for them now.
    platform.set_in_setup(true);
    const Status setup = run_setup(builder.setup_hook(), AppHandle(app));
    platform.set_in_setup(false);
    if (!setup) {
        exit_with_startup_failure("error while running the setup hook: " + setup.message());
    }
    if (platform.open_windows() == 0) {
        return Status::ok();
    }
    MSG message{};
    // 0: WM_QUIT, posted when the last window has closed; -1: the queue itself failed.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    platform.finish_openings();
    platform.release_held_names();
    return Status::ok();
}

} // namespace orvante::shell
