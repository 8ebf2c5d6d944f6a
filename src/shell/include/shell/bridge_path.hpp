#pragma once

#include "shell/text.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvante::shell {

// The page's path commands, on the platform's own path rules (separators, roots, drive letters).
// Paths go in and come out as UTF-8 text; nothing here touches the file system.

// Lexically: "." and ".." resolved, repeated separators merged, no trailing separator except
// at a root; the empty path is ".".
std::string normalize_path(std::string_view path);
// The parts one after another, normalized; an absolute part starts over, as the platform joins
// paths. No parts give ".".
std::string join_paths(std::span<const std::string> parts);
// Joined onto `current` when the join is relative.
std::string resolve_paths(std::span<const std::string> parts, const NativePath& current);
// Each is empty when the path has none: the folder part ("/" has none, nor does a bare name),
// the last component, and its extension without the dot (".bashrc" has none).
std::optional<std::string> path_dirname(std::string_view path);
std::optional<std::string> path_basename(std::string_view path);
std::optional<std::string> path_extname(std::string_view path);
bool path_is_absolute(std::string_view path);

} // namespace orvante::shell
