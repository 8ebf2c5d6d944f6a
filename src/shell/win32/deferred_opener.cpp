#include "shell/win32/deferred_opener.hpp"

#include "shell/win32/win32_text.hpp"

#include <shellapi.h>
#include <utility>

namespace orvante::shell::win32 {

namespace {

constexpr UINT open_message = WM_APP + 1;
constexpr const wchar_t* opener_class = L"ORVANTE.Opener";

void shell_open(const std::wstring& target) {
    // The default verb (null): what a double click would do. A failure has no one to go to.
    (void)::ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace

DeferredOpener::~DeferredOpener() {
    if (m_window != nullptr) {
        ::DestroyWindow(m_window);
    }
}

bool DeferredOpener::make_window() {
    if (m_window != nullptr) {
        return true;
    }
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = procedure;
    description.hInstance = ::GetModuleHandleW(nullptr);
    description.lpszClassName = opener_class;
    if (::RegisterClassExW(&description) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return false;
    }
    m_window = ::CreateWindowExW(0, opener_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 description.hInstance, nullptr);
    if (m_window == nullptr) {
        return false;
    }
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

Status DeferredOpener::open(std::wstring target) {
    if (!make_window()) {
        return Status::failure("the opener's window could not be made: " +
                               system_error_text(::GetLastError()));
    }
    m_queued.push_back(std::move(target));
    if (::PostMessageW(m_window, open_message, 0, 0) == FALSE) {
        m_queued.pop_back();
        return Status::failure("the opening could not be queued: " +
                               system_error_text(::GetLastError()));
    }
    return Status::ok();
}

void DeferredOpener::run_next() {
    if (m_queued.empty()) {
        return;
    }
    // Taken off first: the shell's own message loop may run the next one meanwhile.
    const std::wstring target = std::move(m_queued.front());
    m_queued.pop_front();
    shell_open(target);
}

void DeferredOpener::run_remaining() {
    while (!m_queued.empty()) {
        run_next();
    }
}

LRESULT CALLBACK DeferredOpener::procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) noexcept {
    if (message == open_message) {
        // The window's user data is the opener's address, set when the window was made.
        auto* opener = reinterpret_cast<DeferredOpener*>( // NOLINT(performance-no-int-to-ptr)
            ::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (opener != nullptr) {
            try {
                opener->run_next();
            } catch (...) {
                // Nothing may cross into the system's message dispatch; the opening is lost.
            }
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

} // namespace orvante::shell::win32
