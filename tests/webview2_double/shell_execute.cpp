// The program's ShellExecuteW, as a real shell may run it: shell extensions, DDE and the "Open
// File - Security Warning" prompt each run a message loop inside the call. Wine's own
// ShellExecuteW runs none, so the double takes the program's import of it and models that loop;
// a loop inside one of the double's callbacks is the reentrancy WebView2 does not support.

#include "shell_execute.hpp"

#include <windows.h>

#include "events.hpp"
#include "log.hpp"
#include "program_imports.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

using ShellExecuteFunction = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

ShellExecuteFunction system_shell_execute = nullptr;

// What a modal loop does: every message already queued for the thread is dispatched.
void run_nested_message_loop() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != FALSE) {
        if (message.message == WM_QUIT) {
            // A modal loop that meets WM_QUIT puts it back for the outer loop.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

HINSTANCE WINAPI modelled_shell_execute(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                        LPCWSTR folder, INT show) {
    const std::string inside = CallbackScope::current();
    log_event("shell_execute",
              {{"file", text_value(file)},
               {"in_callback", inside.empty() ? JsonValue(nullptr) : JsonValue(inside)}});
    if (SimulatedRuntime::get().setup().shell_pumps && on_ui_thread()) {
        if (!inside.empty()) {
            log_event("reentrant_callback", {{"name", "ShellExecuteW"}, {"inside", inside}});
        }
        run_nested_message_loop();
    }
    return system_shell_execute(window, verb, file, parameters, folder, show);
}

} // namespace

void model_program_shell_execute() {
    if (system_shell_execute != nullptr) {
        return;
    }
    system_shell_execute = reinterpret_cast<ShellExecuteFunction>(take_program_import(
        "shell32.dll", "ShellExecuteW", reinterpret_cast<void*>(&modelled_shell_execute)));
}

} // namespace orvante::testing::webview2
