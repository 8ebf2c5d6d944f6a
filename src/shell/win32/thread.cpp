#include "shell/backend.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_text.hpp"

#include <windows.h>

namespace orvante::shell {

namespace {

DWORD WINAPI run_body(LPVOID body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

} // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
    std::function<void()> task = body;
    // CreateThread rather than _beginthreadex: the C runtime is a DLL that sets up its per-thread
    // data on first use, and CreateThread's failure is in GetLastError for the message.
    const win32::UniqueHandle thread(::CreateThread(nullptr, stack_bytes, run_body, &task,
                                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) {
        return Status::failure(win32::system_error_text(::GetLastError()));
    }
    (void)::WaitForSingleObject(thread.get(), INFINITE);
    return Status::ok();
}

} // namespace orvante::shell
