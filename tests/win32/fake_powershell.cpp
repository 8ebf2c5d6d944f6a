// Stands in for powershell.exe: appends to the file named by ORVANTE_FAKE_RECORD where it was
// started from and the arguments it received, as the system splits its command line.

#include <windows.h>

#include <cstdint>
#include <cstdio>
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

void put_field(std::FILE* file, const std::string& field) {
    const auto length = static_cast<std::uint32_t>(field.size());
    std::fwrite(&length, sizeof length, 1, file);
    std::fwrite(field.data(), 1, field.size(), file);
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
    std::FILE* file = ::_wfopen(record, L"ab");
    if (file == nullptr) {
        return 4;
    }
    // One record: the number of fields, then each field (the program, then every argument).
    const auto fields = static_cast<std::uint32_t>(count);
    std::fwrite(&fields, sizeof fields, 1, file);
    put_field(file, utf8(module));
    for (int i = 1; i < count; ++i) {
        put_field(file, utf8(arguments[i]));
    }
    std::fclose(file);
    ::LocalFree(arguments);
    return 0;
}
