#pragma once

#include "shell/text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace orvante::testing {

// A path written in a test as UTF-8. Bytes that are not UTF-8 stay bytes on POSIX; on Windows each
// becomes an unpaired surrogate (U+DC80..U+DCFF), so such a path is not valid Unicode on either.
inline shell::NativePath test_path(std::string_view text) {
    if constexpr (std::is_same_v<shell::NativePath::value_type, char>) {
        return shell::NativePath(std::string(text));
    } else {
        std::wstring units;
        for (std::size_t i = 0; i < text.size();) {
            const shell::Utf8Char c = shell::decode_utf8(text, i);
            if (c.value) {
                const std::u16string scalar = shell::utf8_to_utf16(text.substr(i, c.length));
                units.append(scalar.begin(), scalar.end());
            } else {
                for (std::size_t k = 0; k < c.length; ++k) {
                    units.push_back(
                        static_cast<wchar_t>(0xDC00 + static_cast<unsigned char>(text[i + k])));
                }
            }
            i += c.length;
        }
        return shell::NativePath(units);
    }
}

} // namespace orvante::testing
