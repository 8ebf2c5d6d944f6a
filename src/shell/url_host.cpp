#include "shell/url_host.hpp"

#include "shell/url.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace orvante::shell::url_detail {
namespace {

int hex_value(char c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    const char lower = to_ascii_lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// ---------------------------------------------------------------------------------------------
// UTF-8 and percent-encoding.

// https://url.whatwg.org/#percent-encode
void append_percent_encoded_byte(std::string& out, char c) {
    constexpr std::string_view hex = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
}

// ---------------------------------------------------------------------------------------------
// IPv4.

// Parts above 2^32 are kept at 2^32: too big either way, and no overflow on long digit runs.
constexpr std::uint64_t ipv4_too_big = std::uint64_t{1} << 32;

// https://url.whatwg.org/#ipv4-number-parser
std::optional<std::uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t radix = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= radix) {
            return std::nullopt;
        }
        value = std::min(value * radix + static_cast<std::uint64_t>(digit), ipv4_too_big);
    }
    return value;
}

// The last label (ignoring one trailing dot), if it looks numeric, makes the host an IPv4 one.
// https://url.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view domain) {
    if (domain.ends_with('.')) {
        if (domain.size() == 1) {
            return false;
        }
        domain.remove_suffix(1);
    }
    const auto dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

// https://url.whatwg.org/#concept-ipv4-parser
std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
    if (domain.ends_with('.') && domain.size() > 1) {
        domain.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t begin = 0;;) {
        const auto dot = domain.find('.', begin);
        const auto part = domain.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
        const auto number = parse_ipv4_number(part);
        if (count == numbers.size() || !number) {
            return std::nullopt;
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        begin = dot + 1;
    }
    std::uint64_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return std::nullopt;
        }
        address |= numbers[i] << (8 * (3 - i));
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(address + last);
}

// https://url.whatwg.org/#concept-ipv4-serializer
void append_ipv4(std::string& out, std::uint32_t address) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        append_decimal(out, (address >> shift) & 0xFFU);
        if (shift != 0) {
            out += '.';
        }
    }
}

// ---------------------------------------------------------------------------------------------
// IPv6.

using Ipv6Address = std::array<std::uint16_t, 8>;

// Reads the dotted IPv4 tail of an IPv6 address into pieces[piece] and pieces[piece + 1]: the
// IPv4 branch of the IPv6 parser.
bool parse_embedded_ipv4(std::string_view text, std::size_t pos, Ipv6Address& address,
                         std::size_t piece) {
    int numbers_seen = 0;
    while (pos < text.size()) {
        if (numbers_seen > 0) {
            if (text[pos] != '.' || numbers_seen == 4) {
                return false;
            }
            ++pos;
        }
        if (pos == text.size() || !is_ascii_digit(text[pos])) {
            return false;
        }
        unsigned value = 0;
        const std::size_t begin = pos;
        for (; pos < text.size() && is_ascii_digit(text[pos]); ++pos) {
            if (pos > begin && value == 0) {
                return false; // leading zero
            }
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            if (value > 255) {
                return false;
            }
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100U + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
            ++piece;
        }
    }
    return numbers_seen == 4;
}

// https://url.whatwg.org/#concept-ipv6-parser
std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t pos = 0;
    if (text.starts_with(':')) {
        if (!text.starts_with("::")) {
            return std::nullopt;
        }
        pos = 2;
        compress = ++piece;
    }
    while (pos < text.size()) {
        if (piece == address.size()) {
            return std::nullopt;
        }
        if (text[pos] == ':') {
            if (compress) {
                return std::nullopt;
            }
            ++pos;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        for (; length < 4 && pos < text.size() && hex_value(text[pos]) >= 0; ++length, ++pos) {
            value = value * 16 + static_cast<unsigned>(hex_value(text[pos]));
        }
        if (pos < text.size() && text[pos] == '.') {
            if (length == 0 || piece > 6 ||
                !parse_embedded_ipv4(text, pos - length, address, piece)) {
                return std::nullopt;
            }
            piece += 2;
            break;
        }
        if (pos < text.size() && text[pos] == ':') {
            if (++pos == text.size()) {
                return std::nullopt;
            }
        } else if (pos < text.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Move the pieces after "::" to the end.
        std::size_t swaps = piece - *compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps) {
            std::swap(address[piece], address[*compress + swaps - 1]);
        }
    } else if (piece != address.size()) {
        return std::nullopt;
    }
    return address;
}

// https://url.whatwg.org/#concept-ipv6-serializer
void append_ipv6(std::string& out, const Ipv6Address& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t run_begin = address.size();
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        std::size_t end = i;
        while (end < address.size() && address[end] == 0) {
            ++end;
        }
        if (end - i > run_length) {
            run_begin = i;
            run_length = end - i;
        }
        i = end == i ? i + 1 : end;
    }
    out += '[';
    for (std::size_t i = 0; i < address.size();) {
        if (i == run_begin) {
            out += i == 0 ? "::" : ":";
            i += run_length;
            continue;
        }
        std::array<char, 4> digits{};
        const auto result =
            std::to_chars(digits.data(), digits.data() + digits.size(), address[i], 16);
        out.append(digits.data(), result.ptr);
        if (++i != address.size()) {
            out += ':';
        }
    }
    out += ']';
}

// ---------------------------------------------------------------------------------------------
// Punycode (RFC 3492).

constexpr std::uint32_t puny_base = 36;
constexpr std::uint32_t puny_tmin = 1;
constexpr std::uint32_t puny_tmax = 26;
constexpr std::uint32_t puny_skew = 38;
constexpr std::uint32_t puny_damp = 700;
constexpr std::uint32_t puny_initial_bias = 72;
constexpr std::uint32_t puny_initial_n = 0x80;
constexpr std::uint32_t puny_max = std::numeric_limits<std::uint32_t>::max();

// Bias adaptation, RFC 3492 section 6.1: https://www.rfc-editor.org/rfc/rfc3492#section-6.1
std::uint32_t punycode_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / puny_damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((puny_base - puny_tmin) * puny_tmax) / 2) {
        delta /= puny_base - puny_tmin;
        k += puny_base;
    }
    return k + (puny_base - puny_tmin + 1) * delta / (delta + puny_skew);
}

std::uint32_t punycode_threshold(std::uint32_t k, std::uint32_t bias) {
    if (k <= bias) {
        return puny_tmin;
    }
    return k >= bias + puny_tmax ? puny_tmax : k - bias;
}

char punycode_digit(std::uint32_t digit) {
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::uint32_t punycode_digit_value(char c) {
    if (is_ascii_digit(c)) {
        return static_cast<std::uint32_t>(c - '0') + 26;
    }
    const char lower = to_ascii_lower(c);
    return lower >= 'a' && lower <= 'z' ? static_cast<std::uint32_t>(lower - 'a') : puny_base;
}

// The encoding procedure, RFC 3492 section 6.3: https://www.rfc-editor.org/rfc/rfc3492#section-6.3
bool punycode_encode(std::u32string_view label, std::string& out) {
    std::uint32_t basic = 0;
    for (const char32_t c : label) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++basic;
        }
    }
    if (basic > 0) {
        out += '-';
    }
    std::uint32_t n = puny_initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = puny_initial_bias;
    for (std::uint32_t handled = basic; handled < label.size(); ++delta, ++n) {
        std::uint32_t next = puny_max;
        for (const char32_t c : label) {
            if (c >= n && c < next) {
                next = c;
            }
        }
        if (next - n > (puny_max - delta) / (handled + 1)) {
            return false;
        }
        delta += (next - n) * (handled + 1);
        n = next;
        for (const char32_t c : label) {
            if (c < n && ++delta == 0) {
                return false;
            }
            if (c != n) {
                continue;
            }
            std::uint32_t q = delta;
            for (std::uint32_t k = puny_base;; k += puny_base) {
                const std::uint32_t t = punycode_threshold(k, bias);
                if (q < t) {
                    break;
                }
                out += punycode_digit(t + (q - t) % (puny_base - t));
                q = (q - t) / (puny_base - t);
            }
            out += punycode_digit(q);
            bias = punycode_adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
    }
    return true;
}

// The decoding procedure, RFC 3492 section 6.2: https://www.rfc-editor.org/rfc/rfc3492#section-6.2
bool punycode_decode(std::string_view text, std::u32string& out) {
    std::size_t pos = 0;
    if (const auto delimiter = text.rfind('-'); delimiter != std::string_view::npos) {
        for (std::size_t i = 0; i < delimiter; ++i) {
            out += static_cast<char32_t>(static_cast<unsigned char>(text[i]));
        }
        pos = delimiter + 1;
    }
    std::uint32_t n = puny_initial_n;
    std::uint32_t i = 0;
    std::uint32_t bias = puny_initial_bias;
    while (pos < text.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = puny_base;; k += puny_base) {
            if (pos == text.size()) {
                return false;
            }
            const std::uint32_t digit = punycode_digit_value(text[pos++]);
            if (digit >= puny_base || digit > (puny_max - i) / w) {
                return false;
            }
            i += digit * w;
            const std::uint32_t t = punycode_threshold(k, bias);
            if (digit < t) {
                break;
            }
            if (w > puny_max / (puny_base - t)) {
                return false;
            }
            w *= puny_base - t;
        }
        const auto length = static_cast<std::uint32_t>(out.size() + 1);
        bias = punycode_adapt(i - old_i, length, old_i == 0);
        if (i / length > puny_max - n) {
            return false;
        }
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return false;
        }
        out.insert(out.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Domain names.
//
// Deliberately simpler than full UTS #46: ASCII and the common Latin, Greek, Cyrillic and
// Armenian capitals are lower-cased, full-width ASCII and ideographic full stops mapped, a few
// invisible code points dropped and controls, spaces, private use and non-characters rejected;
// "xn--" labels must decode as Punycode to something this mapping keeps. Not covered: NFC
// normalization, compatibility and multi-character mappings ("ﬁ", "ª", U+0130), the full
// disallowed table (so unassigned code points, also inside "xn--" labels, pass), and the bidi,
// joiner and combining-mark rules.

constexpr char32_t ignored_code_point = 0xFFFFFFFF;
constexpr char32_t disallowed_code_point = 0xFFFFFFFE;

char32_t simple_lower(char32_t c) {
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return c + 0x20;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    if (c >= 0x531 && c <= 0x556) {
        return c + 0x30;
    }
    if (c == 0x386) {
        return 0x3AC;
    }
    if (c >= 0x388 && c <= 0x38A) {
        return c + 0x25;
    }
    if (c == 0x38C) {
        return 0x3CC;
    }
    if (c == 0x38E || c == 0x38F) {
        return c + 0x3F;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    if (c == 0x17F) {
        return U's';
    }
    // Latin Extended-A alternates capital and small letters.
    const bool even_capitals =
        (c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool odd_capitals = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((even_capitals && c % 2 == 0) || (odd_capitals && c % 2 == 1)) {
        return c + 1;
    }
    return c;
}

char32_t map_domain_code_point(char32_t c) {
    if (c < 0x80) {
        return static_cast<char32_t>(to_ascii_lower(static_cast<char>(c)));
    }
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
        return U'.';
    }
    if (c >= 0xFF01 && c <= 0xFF5E) {
        return map_domain_code_point(c - 0xFF01 + 0x21);
    }
    if (c == 0xAD || c == 0x34F || (c >= 0x180B && c <= 0x180D) || c == 0x180F || c == 0x200B ||
        c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF) {
        return ignored_code_point;
    }
    if (c <= 0xA0 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
        c == 0x3000 || (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xFDD0 && c <= 0xFDEF) ||
        (c & 0xFFFEU) == 0xFFFE || (c >= 0xFFF9 && c <= 0xFFFD) || c >= 0xF0000) {
        return disallowed_code_point;
    }
    return simple_lower(c);
}

// An "xn--" label must decode to a label that mapping would leave as it is.
bool is_valid_ace_label(std::string_view label) {
    std::u32string decoded;
    if (!punycode_decode(label.substr(4), decoded) || decoded.empty()) {
        return false;
    }
    for (const char32_t c : decoded) {
        if (c == U'.' || map_domain_code_point(c) != c) {
            return false;
        }
    }
    return true;
}

bool append_label(std::u32string_view label, std::string& out) {
    bool ascii = true;
    for (const char32_t c : label) {
        ascii = ascii && c < 0x80;
    }
    if (ascii) {
        for (const char32_t c : label) {
            out += static_cast<char>(c);
        }
        return true;
    }
    if (label.starts_with(U"xn--")) {
        return false;
    }
    out += "xn--";
    return punycode_encode(label, out);
}

// Appends the ASCII form of a (well-formed UTF-8) domain: the URL Standard's domain to ASCII
// with beStrict false, over the reduced UTS #46 ToASCII described above.
// https://url.whatwg.org/#concept-domain-to-ascii
// https://www.unicode.org/reports/tr46/#ToASCII
bool domain_to_ascii(std::string_view domain, std::string& out) {
    const std::size_t start = out.size();
    out.append(domain);
    bool ascii = true;
    for (std::size_t i = start; i < out.size(); ++i) {
        ascii = ascii && static_cast<unsigned char>(out[i]) < 0x80;
        out[i] = to_ascii_lower(out[i]);
    }
    if (!ascii) {
        out.resize(start);
        std::u32string label;
        for (std::size_t i = 0; i < domain.size();) {
            // The domain is valid UTF-8 by now (percent-decoding is checked for it).
            const Utf8Char decoded = decode_utf8(domain, i);
            i += decoded.length;
            const char32_t c = map_domain_code_point(decoded.value.value_or(0xFFFD));
            if (c == disallowed_code_point) {
                return false;
            }
            if (c == U'.') {
                if (!append_label(label, out)) {
                    return false;
                }
                out += '.';
                label.clear();
            } else if (c != ignored_code_point) {
                label += c;
            }
        }
        if (!append_label(label, out)) {
            return false;
        }
    }
    if (out.size() == start) {
        return false;
    }
    const std::string_view result = std::string_view(out).substr(start);
    if (result.find("xn--") == std::string_view::npos) {
        return true;
    }
    for (std::size_t begin = 0; begin <= result.size();) {
        const auto dot = result.find('.', begin);
        const auto label = result.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
        if (label.starts_with("xn--") && !is_valid_ace_label(label)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        begin = dot + 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hosts.

// The host parser's first step (https://url.whatwg.org/#concept-host-parser).
bool append_ipv6_host(std::string_view text, std::string& out) {
    if (!text.ends_with(']')) {
        return false;
    }
    const auto address = parse_ipv6(text.substr(1, text.size() - 2));
    if (!address) {
        return false;
    }
    append_ipv6(out, *address);
    return true;
}

// https://url.whatwg.org/#concept-opaque-host-parser
bool append_opaque_host(std::string_view text, std::string& out) {
    for (const char c : text) {
        if (has_class(c, forbidden_host)) {
            return false;
        }
    }
    append_encoded(out, text, c0_control_set);
    return true;
}

// The host parser's steps for a special URL (https://url.whatwg.org/#concept-host-parser).
bool append_domain_host(std::string_view text, std::string& out) {
    std::string decoded;
    if (text.find('%') != std::string_view::npos) {
        decoded = percent_decode(text);
        if (!is_valid_utf8(decoded)) {
            decoded = utf8_lossy(decoded);
        }
        text = decoded;
    }
    const std::size_t start = out.size();
    if (!domain_to_ascii(text, out)) {
        return false;
    }
    const std::string_view ascii = std::string_view(out).substr(start);
    for (const char c : ascii) {
        if (has_class(c, forbidden_domain)) {
            return false;
        }
    }
    if (ends_in_a_number(ascii)) {
        const auto address = parse_ipv4(ascii);
        if (!address) {
            return false;
        }
        out.resize(start);
        append_ipv4(out, *address);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// What the parser uses.

// Ill-formed UTF-8 becomes U+FFFD as the Encoding Standard's UTF-8 decoder replaces it:
// https://encoding.whatwg.org/#utf-8-decoder
std::string clean_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Dropped as single bytes, so a tab inside a broken sequence still breaks it, as when
        // the text is decoded first and the tab removed afterwards.
        if (c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        const Utf8Char step = decode_utf8(text, i);
        if (step.value) {
            out.append(text.substr(i, step.length));
        } else {
            out.append(replacement_character);
        }
        i += step.length;
    }
    return out;
}

// UTF-8 percent-encode with a percent-encode set, over text that is UTF-8 already:
// https://url.whatwg.org/#utf-8-percent-encode
std::size_t append_encoded(std::string& out, std::string_view text, std::size_t pos,
                           std::uint16_t encode, std::uint16_t stop) {
    while (pos < text.size()) {
        std::size_t run_end = pos;
        while (run_end < text.size() && !has_class(text[run_end], encode | stop)) {
            ++run_end;
        }
        out.append(text.substr(pos, run_end - pos));
        pos = run_end;
        if (pos == text.size() || has_class(text[pos], stop)) {
            break;
        }
        append_percent_encoded_byte(out, text[pos]);
        ++pos;
    }
    return pos;
}

void append_decimal(std::string& out, std::uint32_t value) {
    std::array<char, 10> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), result.ptr);
}

// The host parser, isOpaque being !special: https://url.whatwg.org/#concept-host-parser
bool append_host(std::string_view text, bool special, std::string& out) {
    if (text.starts_with('[')) {
        return append_ipv6_host(text, out);
    }
    return special ? append_domain_host(text, out) : append_opaque_host(text, out);
}

} // namespace orvante::shell::url_detail

namespace orvante::shell {

// https://url.whatwg.org/#percent-decode
std::string percent_decode(std::string_view text) {
    using url_detail::hex_value;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string last_path_segment(const Url& url) {
    if (url.has_opaque_path()) {
        return {};
    }
    const std::string_view path = url.path();
    return percent_decode(path.substr(path.find_last_of('/') + 1));
}

} // namespace orvante::shell
