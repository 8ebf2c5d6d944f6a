#pragma once

#include "shell/text.hpp"

#include <vector>

namespace orvante::shell::gtk {

// Puts `files` on the desktop clipboard as a copied file list: text/uri-list,
// x-special/gnome-copied-files and the paths as text.
// May be called from any thread; returns once the main thread has done it.
void publish_to_clipboard(const std::vector<NativePath>& files);

} // namespace orvante::shell::gtk
