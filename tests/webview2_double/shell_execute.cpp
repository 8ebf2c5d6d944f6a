// The program's ShellExecuteW, as a real shell may run it: shell extensions, DDE and the "Open
// File - Security Warning" prompt each run a message loop inside the call. Wine's own
// ShellExecuteW runs none, so the double takes the program's import of it and models that loop;
// a loop inside one of the double's callbacks is the reentrancy WebView2 does not support.

#include "shell_execute.hpp"

#include <windows.h>

#include <cstring>

#include "events.hpp"
#include "log.hpp"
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

// The import address table entry of `function` from `dll` in `module`; null when not imported.
void** import_slot(HMODULE module, const char* dll, const char* function) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) {
        return nullptr;
    }
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) {
        return nullptr;
    }
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (::lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
            continue;
        }
        const DWORD names_at =
            entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* named =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) == 0) {
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

} // namespace

void model_program_shell_execute() {
    if (system_shell_execute != nullptr) {
        return;
    }
    void** slot = import_slot(::GetModuleHandleW(nullptr), "shell32.dll", "ShellExecuteW");
    if (slot == nullptr) {
        return; // the program opens nothing through the shell
    }
    DWORD protection = 0;
    if (::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection) == FALSE) {
        log_event("double_error", {{"message", "ShellExecuteW could not be modelled"}});
        return;
    }
    system_shell_execute = reinterpret_cast<ShellExecuteFunction>(*slot);
    *slot = reinterpret_cast<void*>(&modelled_shell_execute);
    (void)::VirtualProtect(slot, sizeof *slot, protection, &protection);
}

} // namespace orvante::testing::webview2
