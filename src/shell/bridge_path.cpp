#include "shell/bridge_path.hpp"

namespace orvante::shell {

namespace {

// The path without separators at its end, unless they are its root.
NativePath without_trailing_separator(NativePath path) {
    while (path.has_relative_path() && path.filename().empty()) {
        path = path.parent_path();
    }
    return path;
}

std::string normalized_text(const NativePath& path) {
    NativePath normal = without_trailing_separator(path.lexically_normal());
    if (normal.empty()) {
        return ".";
    }
    return path_text_lossy(normal);
}

NativePath joined(std::span<const std::string> parts) {
    NativePath path;
    for (const std::string& part : parts) {
        path /= path_from_utf8(part);
    }
    return path;
}

} // namespace

std::string normalize_path(std::string_view path) {
    return normalized_text(path_from_utf8(path));
}

std::string join_paths(std::span<const std::string> parts) {
    return normalized_text(joined(parts));
}

std::string resolve_paths(std::span<const std::string> parts, const NativePath& current) {
    return normalized_text(current / joined(parts));
}

std::optional<std::string> path_dirname(std::string_view path) {
    const NativePath trimmed = without_trailing_separator(path_from_utf8(path));
    if (!trimmed.has_relative_path()) {
        return std::nullopt;
    }
    const NativePath parent = trimmed.parent_path();
    if (parent.empty()) {
        return std::nullopt;
    }
    return path_text_lossy(parent);
}

std::optional<std::string> path_basename(std::string_view path) {
    const NativePath name = without_trailing_separator(path_from_utf8(path)).filename();
    if (name.empty()) {
        return std::nullopt;
    }
    return path_text_lossy(name);
}

std::optional<std::string> path_extname(std::string_view path) {
    const NativePath name = without_trailing_separator(path_from_utf8(path)).filename();
    const std::string extension = path_text_lossy(name.extension());
    // extension() keeps the dot, and gives "." alone for "name.".
    if (extension.size() <= 1) {
        return std::nullopt;
    }
    return extension.substr(1);
}

bool path_is_absolute(std::string_view path) {
    return path_from_utf8(path).is_absolute();
}

} // namespace orvante::shell
