#pragma once

#include "shell/text.hpp"

// Private to the address parser: character classes, percent-encoding, UTF-8 repair and hosts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvante::shell::url_detail {

// ---------------------------------------------------------------------------------------------
// Character classes: one bit per percent-encode set, forbidden set or component terminator.
// The sets are the URL Standard's, section 1.3
// (https://url.whatwg.org/#percent-encoded-bytes): the C0 control, fragment, query,
// special-query, path and userinfo percent-encode sets.

inline constexpr std::uint16_t c0_control_set = 1U << 0;
inline constexpr std::uint16_t fragment_set = 1U << 1;
inline constexpr std::uint16_t query_set = 1U << 2;
inline constexpr std::uint16_t special_query_set = 1U << 3;
inline constexpr std::uint16_t path_set = 1U << 4;
inline constexpr std::uint16_t userinfo_set = 1U << 5;
inline constexpr std::uint16_t forbidden_host = 1U << 6;
inline constexpr std::uint16_t forbidden_domain = 1U << 7;
inline constexpr std::uint16_t ends_special_path = 1U << 8; // / \ ? #
inline constexpr std::uint16_t ends_path = 1U << 9;         // / ? #
inline constexpr std::uint16_t ends_opaque_path = 1U << 10; // ? #
inline constexpr std::uint16_t ends_query = 1U << 11;       // #

constexpr std::array<std::uint16_t, 256> make_char_classes() {
    std::array<std::uint16_t, 256> table{};
    const auto add = [&table](std::string_view chars, std::uint16_t bits) {
        for (const char c : chars) {
            table[static_cast<unsigned char>(c)] |= bits;
        }
    };
    for (std::size_t c = 0; c < table.size(); ++c) {
        if (c < 0x20 || c > 0x7E) {
            table[c] |= c0_control_set | fragment_set | query_set | special_query_set | path_set |
                        userinfo_set;
        }
        if (c < 0x20 || c == 0x7F) {
            table[c] |= forbidden_domain;
        }
    }
    add(" \"<>`", fragment_set);
    add(" \"#<>", query_set | special_query_set | path_set | userinfo_set);
    add("'", special_query_set);
    // The engines in use still leave '^' alone in paths; it is encoded in user information only.
    add("?`{}", path_set | userinfo_set);
    add("/:;=@[\\]^|", userinfo_set);
    table[0] |= forbidden_host | forbidden_domain;
    add("\t\n\r #/:<>?@[\\]^|", forbidden_host | forbidden_domain);
    add("%", forbidden_domain);
    add("/\\?#", ends_special_path);
    add("/?#", ends_path);
    add("?#", ends_opaque_path);
    add("#", ends_query);
    return table;
}

inline constexpr std::array<std::uint16_t, 256> char_classes = make_char_classes();

inline bool has_class(char c, std::uint16_t bits) {
    return (char_classes[static_cast<unsigned char>(c)] & bits) != 0;
}

inline bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
inline char to_ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Copies `text` without its tab and newline bytes, with ill-formed UTF-8 replaced.
std::string clean_utf8(std::string_view text);

// Appends text[pos..] up to the first byte of class `stop`, percent-encoding the bytes of class
// `encode`. Returns where it stopped.
std::size_t append_encoded(std::string& out, std::string_view text, std::size_t pos,
                           std::uint16_t encode, std::uint16_t stop);

inline void append_encoded(std::string& out, std::string_view text, std::uint16_t encode) {
    append_encoded(out, text, 0, encode, 0);
}

void append_decimal(std::string& out, std::uint32_t value);

// Appends the serialized host of `text` (the raw authority part); special schemes need a
// non-empty one.
bool append_host(std::string_view text, bool special, std::string& out);

} // namespace orvante::shell::url_detail
