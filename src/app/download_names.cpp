#include "app/download_names.hpp"

#include "shell/text.hpp"

#include <algorithm>
#include <array>

namespace orvante {

namespace {

using shell::NameSystem;

constexpr std::string_view windows_rejected = "<>:\"/\\|?*";
// An extension is cut only when it is longer than this and than half the longest name: real
// file types are shorter, so a cut never turns a name into one of another type.
constexpr std::size_t longest_type = 16;

// The units one scalar value (or one ill-formed byte sequence) takes in `system`.
std::size_t units_of(const shell::Utf8Char& c, NameSystem system) {
    if (system == NameSystem::posix) {
        return c.length;
    }
    return c.value && *c.value >= 0x10000 ? 2 : 1;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Windows reads a name as a device when the part before its first dot, without trailing
// spaces, is one of these (the digits may be superscript one to three).
bool is_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    std::ranges::transform(base, base.begin(), ascii_upper);
    constexpr std::array plain = {"CON", "PRN", "AUX", "NUL"};
    if (std::ranges::find(plain, std::string_view(base)) != plain.end()) {
        return true;
    }
    if (!base.starts_with("COM") && !base.starts_with("LPT")) {
        return false;
    }
    const std::string_view digit = std::string_view(base).substr(3);
    constexpr std::array superscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') ||
           std::ranges::find(superscripts, digit) != superscripts.end();
}

// The longest beginning of `text` on a character boundary that takes at most `units`, but
// never shorter than its first `kept` bytes.
std::string_view cut(std::string_view text, std::size_t units, std::size_t kept,
                     NameSystem system) {
    std::size_t end = 0;
    std::size_t used = 0;
    while (end < text.size()) {
        const shell::Utf8Char c = shell::decode_utf8(text, end);
        const std::size_t width = units_of(c, system);
        if (end >= kept && used + width > units) {
            break;
        }
        used += width;
        end += c.length;
    }
    return text.substr(0, end);
}

// The beginning of a stem that shortening keeps: the clipboard prefix, so that the file is
// still routed by it, or else the leading dots and one more character, so that a hidden name
// stays a name.
std::size_t kept_beginning(std::string_view stem) {
    if (stem.starts_with(clipboard_prefix)) {
        return clipboard_prefix.size();
    }
    const std::size_t dots = std::min(stem.find_first_not_of('.'), stem.size());
    return dots < stem.size() ? dots + shell::decode_utf8(stem, dots).length : dots;
}

std::size_t less_or_zero(std::size_t a, std::size_t b) {
    return a > b ? a - b : 0;
}

} // namespace

NameParts split_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return {std::string(fallback_stem), std::nullopt};
    }
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {std::string(name), std::nullopt};
    }
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string numbered_name(const NameParts& parts, std::uint64_t number) {
    std::string name = parts.stem + " (" + std::to_string(number) + ")";
    if (parts.extension) {
        name += '.';
        name += *parts.extension;
    }
    return name;
}

std::size_t name_length(std::string_view name, NameSystem system) {
    if (system == NameSystem::posix) {
        return name.size();
    }
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const shell::Utf8Char c = shell::decode_utf8(name, i);
        units += units_of(c, system);
        i += c.length;
    }
    return units;
}

// On Windows, the naming conventions of "Naming Files, Paths, and Namespaces":
// https://learn.microsoft.com/windows/win32/fileio/naming-a-file#naming-conventions
std::optional<std::string> acceptable_name(std::string_view name, NameSystem system) {
    std::string out(name);
    if (system == NameSystem::windows) {
        for (char& c : out) {
            if (static_cast<unsigned char>(c) < 0x20 ||
                windows_rejected.find(c) != std::string_view::npos) {
                c = '_';
            }
        }
        while (!out.empty() && (out.back() == '.' || out.back() == ' ')) {
            out.pop_back();
        }
        if (is_device_name(out)) {
            out.insert(0, 1, '_');
        }
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

std::string fitted_name(const NameParts& parts, std::string_view suffix,
                        const shell::FileNameRules& rules) {
    const NameSystem system = rules.system;
    std::string extension = parts.extension ? "." + *parts.extension : std::string();
    if (!rules.longest_name) {
        return parts.stem + std::string(suffix) + extension;
    }
    const std::size_t longest = *rules.longest_name;
    const std::size_t room = less_or_zero(longest, name_length(suffix, system));
    const std::size_t kept = kept_beginning(parts.stem);

    // No file type is this long: such an extension is the tail of a long name.
    extension = cut(extension, std::max(longest / 2, longest_type), 0, system);
    const std::string_view stem =
        cut(parts.stem, less_or_zero(room, name_length(extension, system)), kept, system);
    std::string name = std::string(stem) + std::string(suffix) + extension;
    // Cutting may leave what Windows would change: a trailing space, a device name.
    return acceptable_name(name, system).value_or(std::string(fallback_download_name));
}

} // namespace orvante
