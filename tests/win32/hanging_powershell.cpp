// Stands in for a powershell.exe that never ends: writes its process id to the file named by
// ORVANTE_FAKE_HUNG, so that a test knows it runs and can check it was ended, then waits forever.

#include <windows.h>

#include <cstdio>

int main() {
    wchar_t marker[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"ORVANTE_FAKE_HUNG", marker, MAX_PATH) != 0) {
        if (std::FILE* file = ::_wfopen(marker, L"w"); file != nullptr) {
            std::fprintf(file, "%lu", ::GetCurrentProcessId());
            std::fclose(file);
        }
    }
    ::Sleep(INFINITE);
    return 0;
}
