#pragma once

#include "shell/app.hpp"
#include "shell/status.hpp"

#include <string_view>

namespace orvante {

inline constexpr std::string_view main_window_label = "principal";
inline constexpr std::string_view main_window_title = "ORVANTE";

// Set in every top-level document before its own scripts run: the page is inside the desktop
// application, and "Para la IA" downloads go to the clipboard instead of being opened.
inline constexpr std::string_view page_flags_script =
    "window.orvanteEscritorio = true; window.orvantePegarIA = true;";

// The setup hook: creates the one window, with the new-window policy and the download handler.
shell::Status create_main_window(const shell::AppHandle& app);

} // namespace orvante
