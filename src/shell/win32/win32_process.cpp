#include "shell/win32/win32_process.hpp"

#include "shell/powershell.hpp"
#include "shell/process.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_text.hpp"

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvante::shell::win32 {

namespace {

constexpr DWORD termination_wait_ms = 5000;

std::u16string units(std::wstring_view text) {
    return {text.begin(), text.end()};
}

std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length =
            ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length); // 0 when unset
            return value;
        }
        value.resize(length); // the size needed, terminator included
    }
}

NativePath system_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
    if (length == 0 || length >= folder.size()) {
        return {}; // gives no candidate of its own
    }
    folder.resize(length);
    return {folder};
}

bool is_file(const NativePath& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

} // namespace

std::optional<NativePath> find_system_program(std::string_view program) {
    const std::wstring name = wide(program) + L".exe";
    // PowerShell 5 lives in its own folder under the system folder.
    const NativePath relative = program == "powershell"
                                    ? NativePath(L"WindowsPowerShell\\v1.0\\powershell.exe")
                                    : NativePath(name);
    for (const NativePath& candidate : system_program_candidates(
             system_folder(), relative, units(name), units(environment_variable(L"PATH")))) {
        if (is_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ProgramRun clipboard_publication(const std::vector<NativePath>& files) {
    return ProgramRun{
        .program = "powershell",
        .arguments = set_clipboard_arguments(files),
        .creation_flags = CREATE_NO_WINDOW,
    };
}

void run_and_wait(const ProgramRun& run) {
    const auto program = find_system_program(run.program);
    if (!program) {
        return;
    }
    std::vector<std::u16string> arguments;
    arguments.reserve(run.arguments.size());
    for (const std::string& argument : run.arguments) {
        arguments.push_back(utf8_to_utf16(argument));
    }
    const std::u16string line = windows_command_line(units(program->native()), arguments);
    std::wstring command(line.begin(), line.end()); // CreateProcessW may write into it

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The full path as the program: nothing is searched for. No handle is inherited.
    if (::CreateProcessW(program->c_str(), command.data(), nullptr, nullptr, FALSE,
                         run.creation_flags, nullptr, nullptr, &startup, &started) == FALSE) {
        return;
    }
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    const auto limit =
        std::chrono::duration_cast<std::chrono::milliseconds>(publication_time_limit);
    if (::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_TIMEOUT) {
        return; // ended, or the wait itself failed: nothing more to do either way
    }
    // Ending is asynchronous: wait until it is gone, so that it cannot reach the clipboard after
    // the next publication has.
    if (::TerminateProcess(process.get(), 1) != FALSE) {
        (void)::WaitForSingleObject(process.get(), termination_wait_ms);
    }
}

} // namespace orvante::shell::win32
