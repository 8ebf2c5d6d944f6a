// Stands in for powershell.exe: appends to the file named by ORVANTE_FAKE_RECORD where it was
// started from and the arguments it received, as the system splits its command line.

#include <windows.h>

#include <cstdint>
#include <shellapi.h>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

void put_count(std::string& record, std::uint32_t count) {
    record.append(reinterpret_cast<const char*>(&count), sizeof count);
}

void put_field(std::string& record, const std::string& field) {
    put_count(record, static_cast<std::uint32_t>(field.size()));
    record += field;
}

} // namespace

int main() {
    wchar_t record[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"ORVANTE_FAKE_RECORD", record, MAX_PATH) == 0) {
        return 2;
    }
    wchar_t module[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, module, MAX_PATH);
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return 3;
    }
    // One record: the number of fields, then each field (the program, then every argument).
    std::string bytes;
    put_count(bytes, static_cast<std::uint32_t>(count));
    put_field(bytes, utf8(module));
    for (int i = 1; i < count; ++i) {
        put_field(bytes, utf8(arguments[i]));
    }
    ::LocalFree(arguments);
    // Written at the end under an exclusive lock of the file: neither the C runtime's "a" mode
    // nor an append-only handle places a write at the end in one step under wine, and two
    // recorders started together wrote over each other's record.
    const HANDLE file = ::CreateFileW(record, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 4;
    }
    OVERLAPPED whole{};
    BOOL wrote = FALSE;
    DWORD written = 0;
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != FALSE) {
        const LARGE_INTEGER none{};
        wrote = ::SetFilePointerEx(file, none, nullptr, FILE_END) != FALSE &&
                ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) != FALSE;
        ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    }
    ::CloseHandle(file);
    return wrote != FALSE && written == bytes.size() ? 0 : 5;
}
