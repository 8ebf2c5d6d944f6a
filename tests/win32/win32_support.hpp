#pragma once

#include "shell/text.hpp"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orvante::testing {

// wine answers to a name of its own in ntdll; Windows does not.
inline bool running_under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The folder of this test program.
inline std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

// The program built beside the tests, named by its path from this test program's folder.
inline std::filesystem::path built_program() {
    return (own_folder() / ORVANTE_PROGRAM_FROM_TESTS).lexically_normal();
}

// The system folder, where the program looks for PowerShell first.
inline std::filesystem::path system_folder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring{folder, length};
}

inline std::string read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace orvante::testing
