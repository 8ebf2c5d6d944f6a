#include "shell/url.hpp"

#include "shell/url_host.hpp"

#include <array>
#include <limits>
#include <string>

namespace orvante::shell {

using namespace url_detail;

namespace {

bool equals_ignore_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (to_ascii_lower(text[i]) != lower[i]) {
            return false;
        }
    }
    return true;
}

// Returns the input the parser works on: trimmed, without tab/newline, well-formed. Most
// addresses need no copy. The first steps of the URL Standard's basic URL parser
// (https://url.whatwg.org/#concept-basic-url-parser).
std::string_view prepare_input(std::string_view input, std::string& storage) {
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) {
        input.remove_prefix(1);
    }
    while (!input.empty() && is_c0_or_space(input.back())) {
        input.remove_suffix(1);
    }
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        const bool needs_copy = c == '\t' || c == '\n' || c == '\r';
        if (!needs_copy && static_cast<unsigned char>(c) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char step = needs_copy ? Utf8Char{1, std::nullopt} : decode_utf8(input, i);
        if (!step.value) {
            storage = clean_utf8(input);
            return storage;
        }
        i += step.length;
    }
    return input;
}

// ---------------------------------------------------------------------------------------------
// Schemes and paths.

struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

// The URL Standard's special schemes and their default ports:
// https://url.whatwg.org/#special-scheme
constexpr std::array<SpecialScheme, 6> special_schemes{
    {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt}}};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
    for (const SpecialScheme& special : special_schemes) {
        if (special.name == scheme) {
            return &special;
        }
    }
    return nullptr;
}

bool is_scheme_char(char c) {
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// https://url.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

// A normalized Windows drive letter at the start of the text, whatever follows it:
// https://url.whatwg.org/#normalized-windows-drive-letter
bool starts_with_normalized_windows_drive_letter(std::string_view text) {
    return text.size() >= 2 && is_ascii_alpha(text[0]) && text[1] == ':';
}

// https://url.whatwg.org/#single-dot-path-segment
bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_ignore_case(segment, "%2e");
}

// https://url.whatwg.org/#double-dot-path-segment
bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_ignore_case(segment, ".%2e") ||
           equals_ignore_case(segment, "%2e.") || equals_ignore_case(segment, "%2e%2e");
}
} // namespace

// ---------------------------------------------------------------------------------------------
// The parser writes the serialization straight into m_href, component by component, in the
// order the serialization has them; dot segments are resolved by truncating.

class Url::Parser {
public:
    Parser(std::string_view input, Url& url) : m_in(input), m_url(url), m_out(url.m_href) {}

    // The URL Standard's basic URL parser with no base URL and no state override, its states
    // grouped by component: https://url.whatwg.org/#concept-basic-url-parser
    bool run() {
        m_out.reserve(m_in.size() + 1);
        if (!parse_scheme()) {
            return false;
        }
        if (m_file) {
            if (!parse_file_authority()) {
                return false;
            }
        } else if (m_url.m_special) {
            // Any run of slashes and backslashes leads to the authority: "http:x", "http:\\x"
            // (the special authority slashes and ignore slashes states).
            while (m_pos < m_in.size() && (m_in[m_pos] == '/' || m_in[m_pos] == '\\')) {
                ++m_pos;
            }
            if (!parse_authority()) {
                return false;
            }
            parse_path_start();
        } else if (m_in.substr(m_pos).starts_with("//")) {
            m_pos += 2;
            if (!parse_authority()) {
                return false;
            }
            parse_path_start();
        } else if (at('/')) {
            mark_no_authority();
            ++m_pos;
            parse_path();
        } else {
            mark_no_authority();
            parse_opaque_path();
        }
        parse_query_and_fragment();
        // Offsets are 32-bit.
        return m_out.size() <= std::numeric_limits<std::uint32_t>::max();
    }

private:
    bool at(char c) const { return m_pos < m_in.size() && m_in[m_pos] == c; }
    bool at_slash() const { return at('/') || (m_url.m_special && at('\\')); }
    std::uint32_t out_pos() const { return static_cast<std::uint32_t>(m_out.size()); }

    // Scheme start state and scheme state (https://url.whatwg.org/#scheme-start-state,
    // https://url.whatwg.org/#scheme-state).
    bool parse_scheme() {
        if (m_in.empty() || !is_ascii_alpha(m_in[0])) {
            return false;
        }
        std::size_t end = 1;
        while (end < m_in.size() && is_scheme_char(m_in[end])) {
            ++end;
        }
        if (end == m_in.size() || m_in[end] != ':') {
            return false;
        }
        for (std::size_t i = 0; i < end; ++i) {
            m_out += to_ascii_lower(m_in[i]);
        }
        m_url.m_scheme_end = out_pos();
        if (const SpecialScheme* special = find_special_scheme(m_out)) {
            m_url.m_special = true;
            m_file = special->name == "file";
            m_default_port = special->default_port;
        }
        m_out += ':';
        m_pos = end + 1;
        return true;
    }

    void mark_no_authority() {
        m_url.m_username_begin = m_url.m_username_end = m_url.m_password_end = out_pos();
        m_url.m_host_begin = m_url.m_host_end = m_url.m_path_begin = out_pos();
    }

    // Authority state and host state (https://url.whatwg.org/#authority-state,
    // https://url.whatwg.org/#host-state).
    bool parse_authority() {
        std::size_t end = m_pos;
        while (end < m_in.size() &&
               !has_class(m_in[end], m_url.m_special ? ends_special_path : ends_path)) {
            ++end;
        }
        const std::string_view authority = m_in.substr(m_pos, end - m_pos);
        m_pos = end;
        m_out += "//";
        m_url.m_username_begin = out_pos();
        // The last '@' ends the user information; earlier ones belong to it.
        std::string_view host_and_port = authority;
        if (const auto at_sign = authority.rfind('@'); at_sign != std::string_view::npos) {
            host_and_port = authority.substr(at_sign + 1);
            if (host_and_port.empty()) {
                return false;
            }
            append_userinfo(authority.substr(0, at_sign));
        } else {
            m_url.m_username_end = m_url.m_password_end = out_pos();
        }
        m_url.m_host_begin = out_pos();
        std::size_t colon = std::string_view::npos;
        bool in_brackets = false;
        for (std::size_t i = 0; i < host_and_port.size() && colon == std::string_view::npos; ++i) {
            const char c = host_and_port[i];
            in_brackets = c == '[' || (in_brackets && c != ']');
            if (c == ':' && !in_brackets) {
                colon = i;
            }
        }
        const std::string_view host = host_and_port.substr(0, colon);
        if (host.empty() && (m_url.m_special || colon != std::string_view::npos)) {
            return false;
        }
        if (!append_host(host, m_url.m_special, m_out)) {
            return false;
        }
        m_url.m_has_host = true;
        m_url.m_host_end = out_pos();
        if (colon != std::string_view::npos && !parse_port(host_and_port.substr(colon + 1))) {
            return false;
        }
        m_url.m_path_begin = out_pos();
        return true;
    }

    void append_userinfo(std::string_view userinfo) {
        const auto colon = userinfo.find(':');
        append_encoded(m_out, userinfo.substr(0, colon), userinfo_set);
        m_url.m_username_end = out_pos();
        if (colon != std::string_view::npos) {
            m_out += ':';
            append_encoded(m_out, userinfo.substr(colon + 1), userinfo_set);
            if (out_pos() == m_url.m_username_end + 1) {
                m_out.pop_back(); // an empty password is not written
            }
        }
        m_url.m_password_end = out_pos();
        if (m_url.m_password_end != m_url.m_username_begin) {
            m_out += '@';
        }
    }

    // https://url.whatwg.org/#port-state
    bool parse_port(std::string_view digits) {
        if (digits.empty()) {
            return true;
        }
        std::uint32_t value = 0;
        for (const char c : digits) {
            if (!is_ascii_digit(c)) {
                return false;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > std::numeric_limits<std::uint16_t>::max()) {
                return false;
            }
        }
        if (m_default_port != value) {
            m_url.m_port = static_cast<std::uint16_t>(value);
            m_out += ':';
            append_decimal(m_out, value);
        }
        return true;
    }

    // File state and file slash state, without a base URL (https://url.whatwg.org/#file-state,
    // https://url.whatwg.org/#file-slash-state).
    bool parse_file_authority() {
        m_out += "//";
        m_url.m_username_begin = m_url.m_username_end = m_url.m_password_end = out_pos();
        m_url.m_host_begin = out_pos();
        m_url.m_has_host = true;
        if (at_slash()) {
            ++m_pos;
            if (at_slash()) {
                ++m_pos;
                return parse_file_host();
            }
        }
        m_url.m_host_end = m_url.m_path_begin = out_pos();
        parse_path();
        return true;
    }

    // https://url.whatwg.org/#file-host-state
    bool parse_file_host() {
        std::size_t end = m_pos;
        while (end < m_in.size() && !has_class(m_in[end], ends_special_path)) {
            ++end;
        }
        const std::string_view buffer = m_in.substr(m_pos, end - m_pos);
        m_pos = end;
        if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host.
            m_url.m_host_end = m_url.m_path_begin = out_pos();
            parse_path(buffer);
            return true;
        }
        if (!buffer.empty()) {
            if (!append_host(buffer, true, m_out)) {
                return false;
            }
            if (std::string_view(m_out).substr(m_url.m_host_begin) == "localhost") {
                m_out.resize(m_url.m_host_begin);
            }
        }
        m_url.m_host_end = m_url.m_path_begin = out_pos();
        parse_path_start();
        return true;
    }

    // https://url.whatwg.org/#path-start-state
    void parse_path_start() {
        if (m_url.m_special) {
            if (at_slash()) {
                ++m_pos;
            }
            parse_path();
            return;
        }
        if (m_pos == m_in.size() || at('?') || at('#')) {
            return;
        }
        if (at('/')) {
            ++m_pos;
        }
        parse_path();
    }

    // Reads segments up to '?', '#' or the end; `first_segment` is text already read for it.
    // Path state: https://url.whatwg.org/#path-state
    void parse_path(std::string_view first_segment = {}) {
        const std::uint16_t stop = m_url.m_special ? ends_special_path : ends_path;
        for (;;) {
            m_out += '/';
            const std::size_t segment = m_out.size();
            m_out += first_segment;
            first_segment = {};
            m_pos = append_encoded(m_out, m_in, m_pos, path_set, stop);
            const bool slash = at_slash();
            finish_segment(segment, slash);
            if (!slash) {
                break;
            }
            ++m_pos;
        }
        // Without a host, a path starting with an empty segment would read back as an authority.
        if (!m_url.m_has_host &&
            std::string_view(m_out).substr(m_url.m_path_begin).starts_with("//")) {
            m_out.insert(m_url.m_path_begin, "/.");
            m_url.m_path_begin += 2;
        }
    }

    // `segment` is where the segment text starts, just after its '/'.
    void finish_segment(std::size_t segment, bool slash_follows) {
        const std::string_view text = std::string_view(m_out).substr(segment);
        if (is_double_dot_segment(text)) {
            m_out.resize(segment - 1);
            const bool had_segments = m_out.size() > m_url.m_path_begin;
            shorten_path();
            // Non-special addresses keep an empty path when ".." had nothing to remove, as the
            // engines do.
            if (!slash_follows && (m_url.m_special || had_segments)) {
                m_out += '/';
            }
        } else if (is_single_dot_segment(text)) {
            m_out.resize(slash_follows ? segment - 1 : segment);
        } else if (m_file && segment - 1 == m_url.m_path_begin && is_windows_drive_letter(text)) {
            m_out[segment + 1] = ':';
        }
    }

    // https://url.whatwg.org/#shorten-a-urls-path
    void shorten_path() {
        if (m_out.size() == m_url.m_path_begin) {
            return;
        }
        const auto last = m_out.rfind('/');
        // ".." never climbs above the drive; like the engines, "C:abc" counts as one.
        if (m_file && last == m_url.m_path_begin &&
            starts_with_normalized_windows_drive_letter(std::string_view(m_out).substr(last + 1))) {
            return;
        }
        m_out.resize(last);
    }

    // Opaque path state: https://url.whatwg.org/#cannot-be-a-base-url-path-state
    // A space before '?' or '#' stays a space, as in Node 20; the standard now writes "%20".
    void parse_opaque_path() {
        m_url.m_opaque_path = true;
        m_pos = append_encoded(m_out, m_in, m_pos, c0_control_set, ends_opaque_path);
    }

    // Query state and fragment state (https://url.whatwg.org/#query-state,
    // https://url.whatwg.org/#fragment-state), always in UTF-8.
    void parse_query_and_fragment() {
        if (at('?')) {
            ++m_pos;
            m_url.m_query_begin = out_pos();
            m_out += '?';
            m_pos = append_encoded(m_out, m_in, m_pos,
                                   m_url.m_special ? special_query_set : query_set, ends_query);
        }
        if (at('#')) {
            ++m_pos;
            m_url.m_fragment_begin = out_pos();
            m_out += '#';
            m_pos = append_encoded(m_out, m_in, m_pos, fragment_set, 0);
        }
    }

    std::string_view m_in;
    std::size_t m_pos = 0;
    Url& m_url;
    std::string& m_out;
    bool m_file = false;
    std::optional<std::uint16_t> m_default_port;
};

std::optional<Url> Url::parse(std::string_view input) {
    std::string storage;
    Url url;
    if (!Parser(prepare_input(input, storage), url).run()) {
        return std::nullopt;
    }
    return url;
}

std::string_view Url::scheme() const {
    return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::username() const {
    return std::string_view(m_href).substr(m_username_begin, m_username_end - m_username_begin);
}

std::string_view Url::password() const {
    if (m_password_end == m_username_end) {
        return {};
    }
    return std::string_view(m_href).substr(m_username_end + 1, m_password_end - m_username_end - 1);
}

std::optional<std::string_view> Url::host() const {
    if (!m_has_host) {
        return std::nullopt;
    }
    return std::string_view(m_href).substr(m_host_begin, m_host_end - m_host_begin);
}

std::string_view Url::path() const {
    const std::uint32_t end = m_query_begin.value_or(
        m_fragment_begin.value_or(static_cast<std::uint32_t>(m_href.size())));
    return std::string_view(m_href).substr(m_path_begin, end - m_path_begin);
}

std::optional<std::string_view> Url::query() const {
    if (!m_query_begin) {
        return std::nullopt;
    }
    const std::uint32_t end = m_fragment_begin.value_or(static_cast<std::uint32_t>(m_href.size()));
    return std::string_view(m_href).substr(*m_query_begin + 1, end - *m_query_begin - 1);
}

std::optional<std::string_view> Url::fragment() const {
    if (!m_fragment_begin) {
        return std::nullopt;
    }
    return std::string_view(m_href).substr(*m_fragment_begin + 1);
}

bool Url::is_special() const {
    return m_special;
}

} // namespace orvante::shell
