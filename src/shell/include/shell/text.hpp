#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell {

// Paths stay in the platform's native form (UTF-16 on Windows, bytes on Linux) and become UTF-8
// text only at the edges that need text. "Valid Unicode" means valid UTF-16 on Windows and valid
// UTF-8 on Linux.
using NativePath = std::filesystem::path;

inline constexpr std::string_view replacement_character = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// One scalar value read from UTF-8 at an offset: how many bytes it spans and, unless they are
// ill-formed, its value. An ill-formed sequence spans its maximal subpart only, which browsers
// read as one U+FFFD.
struct Utf8Char {
    std::size_t length = 0;
    std::optional<char32_t> value;
};
Utf8Char decode_utf8(std::string_view bytes, std::size_t offset);

bool is_valid_utf8(std::string_view bytes);
bool is_valid_utf16(std::u16string_view units);

// Each ill-formed sequence (maximal subpart) becomes one U+FFFD, as browsers decode UTF-8.
std::string utf8_lossy(std::string_view bytes);
// Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// Input must be valid UTF-8 (ill-formed parts become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);

// The final component of a path as UTF-8 text, when the path has one ("." and ".." are not
// file names) and it is valid Unicode.
std::optional<std::string> file_name_text(const NativePath& path);
// The whole path as UTF-8 text, with U+FFFD for what is not valid Unicode.
std::string path_text_lossy(const NativePath& path);
NativePath path_from_utf8(std::string_view text);

} // namespace orvante::shell
