#pragma once

#include "shell/url.hpp"

#include <windows.h>

#include <memory>

namespace orvante::shell::win32 {

struct WindowState;

// Mail and telephone addresses: the schemes the system opener takes that are not the web's.
bool is_mail_or_telephone(const Url& url);

// The service's mail and telephone links go to the system's handler, without the runtime's "open
// this app?" dialog, and the page stays; every other scheme, and any address another site's page
// asks for, is left to the runtime and its dialog.
HRESULT watch_external_links(const std::shared_ptr<WindowState>& state);

} // namespace orvante::shell::win32
