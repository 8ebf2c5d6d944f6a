#pragma once

// Owners for the Win32 handles the backend holds; each releases its handle the one right way.

#include <windows.h>

#include <memory>
#include <objbase.h>
#include <optional>
#include <string>
#include <type_traits>

namespace orvante::shell::win32 {

struct HandleCloser {
    void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
struct IconDestroyer {
    void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct GdiObjectDeleter {
    void operator()(HGDIOBJ object) const noexcept { ::DeleteObject(object); }
};
struct DcDeleter {
    void operator()(HDC dc) const noexcept { ::DeleteDC(dc); }
};
struct LibraryFreer {
    void operator()(HMODULE module) const noexcept { ::FreeLibrary(module); }
};
struct CoTaskMemFreer {
    void operator()(void* memory) const noexcept { ::CoTaskMemFree(memory); }
};
struct LocalFreer {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

template <typename Handle, typename Deleter>
using Unique = std::unique_ptr<std::remove_pointer_t<Handle>, Deleter>;

using UniqueHandle = Unique<HANDLE, HandleCloser>;
using UniqueIcon = Unique<HICON, IconDestroyer>;
using UniqueBitmap = Unique<HBITMAP, GdiObjectDeleter>;
using UniqueDc = Unique<HDC, DcDeleter>;
using UniqueModule = Unique<HMODULE, LibraryFreer>;
// Strings the system allocates with CoTaskMemAlloc (known folders, WebView2's LPWSTR results).
using CoTaskString = std::unique_ptr<wchar_t, CoTaskMemFreer>;

// A string a COM method hands out through `getter` (an LPWSTR* out-parameter), or nothing when
// it failed or gave none.
template <typename Getter> std::optional<std::wstring> take_co_task_string(Getter&& getter) {
    wchar_t* raw = nullptr;
    const HRESULT result = getter(&raw);
    const CoTaskString owned(raw); // freed whether the call succeeded or not
    if (FAILED(result) || !owned) {
        return std::nullopt;
    }
    return std::wstring(owned.get());
}

// CreateFileW reports failure with INVALID_HANDLE_VALUE, not null.
inline UniqueHandle adopt_file_handle(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

} // namespace orvante::shell::win32
