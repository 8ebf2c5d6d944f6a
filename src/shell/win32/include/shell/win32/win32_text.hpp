#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace orvante::shell::win32 {

// UTF-8 to the system's UTF-16 and back; what is not valid becomes U+FFFD.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// The system's description of a Win32 error, in UTF-8, then " (os error N)".
std::string system_error_text(DWORD code);
// The system's description of an HRESULT where it has one, then " (HRESULT 0xXXXXXXXX)".
std::string hresult_text(HRESULT result);

} // namespace orvante::shell::win32
