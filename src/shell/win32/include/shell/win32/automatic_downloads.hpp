#pragma once

#include <windows.h>

#include <memory>

namespace orvante::shell::win32 {

struct WindowState;

// Lets the service's own pages start several downloads from one click without the runtime's
// "download multiple files" prompt, whatever an earlier run left in the profile; other origins
// keep the prompt.
HRESULT watch_automatic_downloads(const std::shared_ptr<WindowState>& state);

} // namespace orvante::shell::win32
