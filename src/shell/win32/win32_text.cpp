#include "shell/win32/win32_text.hpp"

#include "shell/text.hpp"
#include "shell/win32/handles.hpp"

#include <array>
#include <cstdio>

namespace orvante::shell::win32 {

namespace {

std::string system_description(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the argument is the address of the pointer, passed as the pointer.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::wstring_view text(buffer, length);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.remove_suffix(1);
    }
    return narrow(text);
}

} // namespace

std::wstring wide(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return {units.begin(), units.end()};
}

std::string narrow(std::wstring_view text) {
    return utf16_to_utf8_lossy(std::u16string(text.begin(), text.end()));
}

std::string system_error_text(DWORD code) {
    std::string description = system_description(code);
    if (description.empty()) {
        description = "unknown error";
    }
    return description + " (os error " + std::to_string(code) + ")";
}

std::string hresult_text(HRESULT result) {
    std::array<char, 32> hex{};
    (void)std::snprintf(hex.data(), hex.size(), "0x%08lX",
                        static_cast<unsigned long>(static_cast<ULONG>(result)));
    std::string description = system_description(static_cast<DWORD>(result));
    std::string text = description.empty() ? std::string("error") : std::move(description);
    return text + " (HRESULT " + hex.data() + ")";
}

} // namespace orvante::shell::win32
