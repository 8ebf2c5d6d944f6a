#pragma once

#include "shell/app_context.hpp"
#include "shell/win32/handles.hpp"

#include <windows.h>

#include <optional>

namespace orvante::shell::win32 {

// The resource id of the program's icon group (resources/orvante.rc); Windows shows the group
// with the lowest id as the program file's icon.
inline constexpr WORD program_icon_id = 32512;

// The image of `module`'s icon group closest to the given size, or null.
UniqueIcon load_program_icon(HMODULE module, int width, int height);

// An icon of `image`'s pixels, alpha included; null when it cannot be made.
UniqueIcon icon_from_rgba(const RgbaImage& image);

// An icon's pixels as RGBA, rows top to bottom. An icon whose colour image carries no alpha takes
// its transparency from its mask.
std::optional<RgbaImage> icon_to_rgba(HICON icon);

} // namespace orvante::shell::win32
