#pragma once

#include <windows.h>

#include <memory>

namespace orvante::shell::win32 {

struct WindowState;

// The main window's page that cannot be loaded (no connection, a name that does not resolve, a
// certificate that is not valid) is replaced by the program's own error page instead of the
// runtime's, which tries the same address again. Cancelled navigations and navigations that
// became downloads are left alone, and so are pop-ups, whose lifetime follows their documents.
HRESULT show_error_pages(const std::shared_ptr<WindowState>& state);

} // namespace orvante::shell::win32
