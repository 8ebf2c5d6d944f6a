#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell {

// An absolute address parsed as browsers parse it (the WHATWG URL Standard, without a base).
// Addresses from the web engines arrive canonical; raw ones come out as a browser writes them.
class Url {
public:
    // Input is UTF-8; ill-formed bytes are read as U+FFFD. Fails for anything a browser's
    // `new URL(input)` rejects (relative references included).
    static std::optional<Url> parse(std::string_view input);

    // The serialization (`href`).
    const std::string& href() const { return m_href; }
    // Lower case, without the trailing ':'.
    std::string_view scheme() const;
    std::string_view username() const;
    std::string_view password() const;
    // The serialized host: special schemes in ASCII lower case (international names in their
    // ASCII form), IPv4 in dotted decimal, IPv6 compressed inside brackets; other schemes as
    // written (percent-encoded). Never a port or user information. Absent when the address has
    // no host (`mailto:`, `about:blank`, `blob:`, `data:`); `file:///x` has the empty host.
    std::optional<std::string_view> host() const;
    // Absent when none is given or when it is the scheme's default.
    std::optional<std::uint16_t> port() const { return m_port; }
    // The serialized path ("/a/b", or the opaque path "a@b.com" of `mailto:a@b.com`).
    std::string_view path() const;
    // Without the leading '?' / '#'; absent when the address has none (an empty one is "").
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;

    bool is_special() const;
    bool has_opaque_path() const { return m_opaque_path; }

    friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

private:
    class Parser;

    // Offsets into m_href delimit every component, so accessors never allocate.
    std::string m_href;
    std::uint32_t m_scheme_end = 0;     // index of ':'
    std::uint32_t m_username_begin = 0; // these five are equal when there is no authority
    std::uint32_t m_username_end = 0;
    std::uint32_t m_password_end = 0; // == m_username_end when there is no password
    std::uint32_t m_host_begin = 0;
    std::uint32_t m_host_end = 0;
    std::uint32_t m_path_begin = 0;
    std::optional<std::uint32_t> m_query_begin;    // index of '?'
    std::optional<std::uint32_t> m_fragment_begin; // index of '#'
    std::optional<std::uint16_t> m_port;
    bool m_has_host = false;
    bool m_opaque_path = false;
    bool m_special = false;
};

// Every "%" followed by two hex digits as the byte they stand for; anything else as it is.
std::string percent_decode(std::string_view text);

// What follows the last '/' of the address's path, percent-decoded: "b c.pdf" for
// "http://h/a/b%20c.pdf?q". Empty when the path ends in '/' or is opaque ("mailto:a@b").
std::string last_path_segment(const Url& url);

} // namespace orvante::shell
