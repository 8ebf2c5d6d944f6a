#pragma once

// What each backend defines; exactly one backend is linked into a program.

#include "shell/app.hpp"
#include "shell/app_context.hpp"
#include "shell/status.hpp"

#include <cstddef>
#include <functional>
#include <optional>

namespace orvante::shell {

// Also defined here: run_backend (declared in app.hpp), which builds the application and runs
// its event loop.

// The program's own icon as RGBA, where the platform keeps one in the program file.
std::optional<RgbaImage> load_default_window_icon();

// Runs `body` on a new thread with the given stack size and waits for it. Fails, with the
// system's description of the error, when the thread cannot be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

} // namespace orvante::shell
