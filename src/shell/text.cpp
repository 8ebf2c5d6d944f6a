#include "shell/text.hpp"

#include <cstdint>
#include <type_traits>

namespace orvante::shell {

namespace {

constexpr char32_t replacement = 0xFFFD;

// RFC 3629 section 3: https://www.rfc-editor.org/rfc/rfc3629#section-3
void append_utf8(std::string& out, char32_t c) {
    const auto put = [&](std::uint32_t v) { out.push_back(static_cast<char>(v)); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

bool is_high_surrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool is_low_surrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Decodes one scalar value at `i`; an unpaired surrogate yields U+FFFD. RFC 2781 section 2.2:
// https://www.rfc-editor.org/rfc/rfc2781#section-2.2
char32_t decode_utf16(std::u16string_view units, std::size_t& i) {
    const char16_t unit = units[i++];
    if (is_high_surrogate(unit) && i < units.size() && is_low_surrogate(units[i])) {
        const char16_t low = units[i++];
        return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
               (static_cast<char32_t>(low) - 0xDC00);
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        return replacement;
    }
    return unit;
}

// Used by the UTF-16 (Windows) branches only.
[[maybe_unused]] std::u16string native_units(const NativePath& path) {
    if constexpr (std::is_same_v<NativePath::value_type, char>) {
        return utf8_to_utf16(path.string());
    } else {
        const auto& wide = path.native();
        return {wide.begin(), wide.end()};
    }
}

} // namespace

// The well-formed byte sequences of RFC 3629 section 4; a failure's length is the maximal
// subpart that the Encoding Standard's UTF-8 decoder replaces with one U+FFFD.
// https://www.rfc-editor.org/rfc/rfc3629#section-4, https://encoding.whatwg.org/#utf-8-decoder
Utf8Char decode_utf8(std::string_view bytes, std::size_t offset) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[offset + k]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {1, lead};
    }
    std::size_t length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        return {1, std::nullopt};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (offset + k >= bytes.size() || byte(k) < low || byte(k) > high) {
            return {k, std::nullopt};
        }
        value = (value << 6) | (byte(k) & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    return {length, value};
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes, i);
        if (!c.value) {
            return false;
        }
        i += c.length;
    }
    return true;
}

bool is_valid_utf16(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (is_high_surrogate(units[i]) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            ++i;
        } else if (is_high_surrogate(units[i]) || is_low_surrogate(units[i])) {
            return false;
        }
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Char c = decode_utf8(bytes, i);
        append_utf8(out, c.value.value_or(replacement));
        i += c.length;
    }
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size();) {
        append_utf8(out, decode_utf16(units, i));
    }
    return out;
}

// RFC 2781 section 2.1: https://www.rfc-editor.org/rfc/rfc2781#section-2.1
std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char decoded = decode_utf8(text, i);
        i += decoded.length;
        const char32_t c = decoded.value.value_or(replacement);
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::optional<std::string> file_name_text(const NativePath& path) {
    const NativePath name = path.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    if constexpr (std::is_same_v<NativePath::value_type, char>) {
        if (!is_valid_utf8(name.string())) {
            return std::nullopt;
        }
        return name.string();
    } else {
        const std::u16string units = native_units(name);
        if (!is_valid_utf16(units)) {
            return std::nullopt;
        }
        return utf16_to_utf8_lossy(units);
    }
}

std::string path_text_lossy(const NativePath& path) {
    if constexpr (std::is_same_v<NativePath::value_type, char>) {
        return utf8_lossy(path.string());
    } else {
        return utf16_to_utf8_lossy(native_units(path));
    }
}

NativePath path_from_utf8(std::string_view text) {
    if constexpr (std::is_same_v<NativePath::value_type, char>) {
        return NativePath{std::string(text)};
    } else {
        const std::u16string units = utf8_to_utf16(text);
        return NativePath{std::wstring(units.begin(), units.end())};
    }
}

} // namespace orvante::shell
