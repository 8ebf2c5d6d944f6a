#include "shell/url.hpp"

#include <array>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Expected values are what Node 20's `new URL(input)` gives (host, query and fragment absence
// read from its href), except where noted. tests/unit/url_corpus checks many more addresses
// against Node itself.

namespace orvante::shell {
namespace {

using namespace std::string_view_literals;

constexpr std::nullopt_t none = std::nullopt;

struct Expected {
    std::string_view input;
    std::string_view href;
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
    std::string_view username = {};
    std::string_view password = {};
};

// One row: a failed ASSERT ends this row only, and the table goes on.
void expect_parse(const Expected& c) {
    SCOPED_TRACE(c.input);
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->username(), c.username);
    EXPECT_EQ(url->password(), c.password);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    // A serialization reads back as itself.
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
}

void expect_parses(std::span<const Expected> cases) {
    for (const Expected& c : cases) {
        expect_parse(c);
    }
}

TEST(Url, SchemesAndDomainHosts) {
    static constexpr auto cases = std::to_array<Expected>({
        {"HTTPS://LOCALHOST/x", "https://localhost/x", "https", "localhost", none, "/x", none,
         none},
        {"HtTp://Example.COM", "http://example.com/", "http", "example.com", none, "/", none, none},
        {"https://orvante.com./", "https://orvante.com./", "https", "orvante.com.", none, "/", none,
         none},
        {"https://www./", "https://www./", "https", "www.", none, "/", none, none},
        // Special schemes need no slashes, and take backslashes for slashes.
        {"http:example.com/a", "http://example.com/a", "http", "example.com", none, "/a", none,
         none},
        {R"(http:\\example.com\a\b)", "http://example.com/a/b", "http", "example.com", none, "/a/b",
         none, none},
        {"https:////example.com///", "https://example.com///", "https", "example.com", none, "///",
         none, none},
        {"http://ex%61mple.%43OM/", "http://example.com/", "http", "example.com", none, "/", none,
         none},
        {"http://a\"b/", "http://a\"b/", "http", "a\"b", none, "/", none, none},
        // International names.
        {"http://%C3%A9.com/", "http://xn--9ca.com/", "http", "xn--9ca.com", none, "/", none, none},
        {"http://münchen.de/", "http://xn--mnchen-3ya.de/", "http", "xn--mnchen-3ya.de", none, "/",
         none, none},
        {"http://例え.テスト/", "http://xn--r8jz45g.xn--zckzah/", "http", "xn--r8jz45g.xn--zckzah",
         none, "/", none, none},
        {"http://ΑΘΗΝΑ.gr/", "http://xn--mxaard0a.gr/", "http", "xn--mxaard0a.gr", none, "/", none,
         none},
        {"http://XN--MNCHEN-3YA.de/", "http://xn--mnchen-3ya.de/", "http", "xn--mnchen-3ya.de",
         none, "/", none, none},
        {"http://ｅｘａｍｐｌｅ。com/", "http://example.com/", "http", "example.com", none, "/",
         none, none},
        {"http://a\u00adb.com/", "http://ab.com/", "http", "ab.com", none, "/", none, none},
        // Other special schemes.
        {"ws://chat.example:80/", "ws://chat.example/", "ws", "chat.example", none, "/", none,
         none},
        {"wss://chat.example:444/", "wss://chat.example:444/", "wss", "chat.example", 444, "/",
         none, none},
        {"ftp://files.example:21/", "ftp://files.example/", "ftp", "files.example", none, "/", none,
         none},
    });
    expect_parses(cases);
}

TEST(Url, NonSpecialHostsAreKeptAsWritten) {
    static constexpr auto cases = std::to_array<Expected>({
        {"sc://EXAMPLE.com/P", "sc://EXAMPLE.com/P", "sc", "EXAMPLE.com", none, "/P", none, none},
        {"sc://ex%41mple/", "sc://ex%41mple/", "sc", "ex%41mple", none, "/", none, none},
        {"sc://münchen.de/", "sc://m%C3%BCnchen.de/", "sc", "m%C3%BCnchen.de", none, "/", none,
         none},
        {"sc://a\001b/", "sc://a%01b/", "sc", "a%01b", none, "/", none, none},
        {"sc://127.1/", "sc://127.1/", "sc", "127.1", none, "/", none, none},
        {"sc://[0:0::1]/", "sc://[::1]/", "sc", "[::1]", none, "/", none, none},
        {"sc://", "sc://", "sc", "", none, "", none, none},
        {"sc://h?q", "sc://h?q", "sc", "h", none, "", "q", none},
    });
    expect_parses(cases);
}

TEST(Url, UserInformation) {
    static constexpr auto cases = std::to_array<Expected>({
        {"https://user:secret@example.com/", "https://user:secret@example.com/", "https",
         "example.com", none, "/", none, none, "user", "secret"},
        {"https://user@example.com/", "https://user@example.com/", "https", "example.com", none,
         "/", none, none, "user", ""},
        {"https://:secret@example.com/", "https://:secret@example.com/", "https", "example.com",
         none, "/", none, none, "", "secret"},
        {"https://:@example.com/", "https://example.com/", "https", "example.com", none, "/", none,
         none},
        // The last '@' ends the user information; the first ':' starts the password.
        {"https://a@b@example.com/", "https://a%40b@example.com/", "https", "example.com", none,
         "/", none, none, "a%40b", ""},
        {"https://a:b:c@example.com/", "https://a:b%3Ac@example.com/", "https", "example.com", none,
         "/", none, none, "a", "b%3Ac"},
        {"https://us er:pä ss@example.com/", "https://us%20er:p%C3%A4%20ss@example.com/", "https",
         "example.com", none, "/", none, none, "us%20er", "p%C3%A4%20ss"},
        {"https://u^|[]@example.com/", "https://u%5E%7C%5B%5D@example.com/", "https", "example.com",
         none, "/", none, none, "u%5E%7C%5B%5D", ""},
        // '/' ends the authority first; for non-special schemes '\' is plain text.
        {"https://user/@example.com/", "https://user/@example.com/", "https", "user", none,
         "/@example.com/", none, none},
        {"sc://user\\@example.com/", "sc://user%5C@example.com/", "sc", "example.com", none, "/",
         none, none, "user%5C", ""},
        {"http::@c:29", "http://c:29/", "http", "c", 29, "/", none, none},
    });
    expect_parses(cases);
}

TEST(Url, Ports) {
    static constexpr auto cases = std::to_array<Expected>({
        {"http://example.com:80/", "http://example.com/", "http", "example.com", none, "/", none,
         none},
        {"https://example.com:443/", "https://example.com/", "https", "example.com", none, "/",
         none, none},
        {"https://example.com:80/", "https://example.com:80/", "https", "example.com", 80, "/",
         none, none},
        {"http://example.com:00081/", "http://example.com:81/", "http", "example.com", 81, "/",
         none, none},
        {"http://example.com:0/", "http://example.com:0/", "http", "example.com", 0, "/", none,
         none},
        {"http://example.com:65535/", "http://example.com:65535/", "http", "example.com", 65535,
         "/", none, none},
        {"http://example.com:/", "http://example.com/", "http", "example.com", none, "/", none,
         none},
        {"ws://example.com:443/", "ws://example.com:443/", "ws", "example.com", 443, "/", none,
         none},
        {"sc://example.com:80/", "sc://example.com:80/", "sc", "example.com", 80, "/", none, none},
        {"http://[::1]:8080/", "http://[::1]:8080/", "http", "[::1]", 8080, "/", none, none},
    });
    expect_parses(cases);
}

TEST(Url, Ipv4Hosts) {
    static constexpr auto cases = std::to_array<Expected>({
        {"http://192.168.0.1/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none,
         none},
        {"http://0300.0250.0.1/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none,
         none},
        {"http://0xc0.0xA8.0.1/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none,
         none},
        {"http://3232235521/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none, none},
        {"http://192.168.1/", "http://192.168.0.1/", "http", "192.168.0.1", none, "/", none, none},
        {"http://127.1/", "http://127.0.0.1/", "http", "127.0.0.1", none, "/", none, none},
        {"http://0x/", "http://0.0.0.0/", "http", "0.0.0.0", none, "/", none, none},
        {"http://4294967295/", "http://255.255.255.255/", "http", "255.255.255.255", none, "/",
         none, none},
        {"http://1.2.3.4./", "http://1.2.3.4/", "http", "1.2.3.4", none, "/", none, none},
        {"http://%31%32%37.1/", "http://127.0.0.1/", "http", "127.0.0.1", none, "/", none, none},
        // Only a numeric last label makes an IPv4 host.
        {"http://1.2.3.4.example/", "http://1.2.3.4.example/", "http", "1.2.3.4.example", none, "/",
         none, none},
        {"http://example.1a/", "http://example.1a/", "http", "example.1a", none, "/", none, none},
        {"http://1.2.3../", "http://1.2.3../", "http", "1.2.3..", none, "/", none, none},
    });
    expect_parses(cases);
}

TEST(Url, Ipv6Hosts) {
    static constexpr auto cases = std::to_array<Expected>({
        {"http://[::]/", "http://[::]/", "http", "[::]", none, "/", none, none},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "http", "[::1]", none, "/", none, none},
        // The first longest run of zeros is compressed; a single zero never is.
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http",
         "[2001:db8::1:0:0:1]", none, "/", none, none},
        {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http", "[1:0:0:2::3]", none, "/",
         none, none},
        {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/", "http", "[1:0:1:0:1:0:1:0]",
         none, "/", none, none},
        {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/", "http", "[1:2:3:4:5:6:7:0]",
         none, "/", none, none},
        {"http://[::1:2:3:4:5:6:7]/", "http://[0:1:2:3:4:5:6:7]/", "http", "[0:1:2:3:4:5:6:7]",
         none, "/", none, none},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http", "[::ffff:c0a8:1]", none,
         "/", none, none},
        {"http://[64:ff9b::1.2.3.4]/", "http://[64:ff9b::102:304]/", "http", "[64:ff9b::102:304]",
         none, "/", none, none},
        {"http://[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/",
         "http://[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]/", "http",
         "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]", none, "/", none, none},
    });
    expect_parses(cases);
}

TEST(Url, AddressesWithoutHost) {
    static constexpr auto cases = std::to_array<Expected>({
        {"mailto:someone@example.com?subject=Hello there&body=x",
         "mailto:someone@example.com?subject=Hello%20there&body=x", "mailto", none, none,
         "someone@example.com", "subject=Hello%20there&body=x", none},
        {"MAILTO:Someone@Example.COM", "mailto:Someone@Example.COM", "mailto", none, none,
         "Someone@Example.COM", none, none},
        {"tel:+1 555 0100", "tel:+1 555 0100", "tel", none, none, "+1 555 0100", none, none},
        {"about:blank", "about:blank", "about", none, none, "blank", none, none},
        {"about:blank#top", "about:blank#top", "about", none, none, "blank", none, "top"},
        {"blob:https://example.com/550e8400-e29b-41d4-a716-446655440000",
         "blob:https://example.com/550e8400-e29b-41d4-a716-446655440000", "blob", none, none,
         "https://example.com/550e8400-e29b-41d4-a716-446655440000", none, none},
        {"data:text/html,<h1>Hi there</h1>", "data:text/html,<h1>Hi there</h1>", "data", none, none,
         "text/html,<h1>Hi there</h1>", none, none},
        {"data:,a b  ?q", "data:,a b  ?q", "data", none, none, ",a b  ", "q", none},
        {"javascript:alert('x')", "javascript:alert('x')", "javascript", none, none, "alert('x')",
         none, none},
        {"sc:", "sc:", "sc", none, none, "", none, none},
        {"sc:a\177é", "sc:a%7F%C3%A9", "sc", none, none, "a%7F%C3%A9", none, none},
        // Non-special paths without a host; "/." keeps an empty first segment from reading back
        // as a host.
        {"sc:/a/b", "sc:/a/b", "sc", none, none, "/a/b", none, none},
        {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/", "web+demo", none, none,
         "//not-a-host/", none, none},
        {"sc:/a/..//b", "sc:/.//b", "sc", none, none, "//b", none, none},
        {"sc:/..", "sc:", "sc", none, none, "", none, none},
    });
    expect_parses(cases);
    EXPECT_TRUE(Url::parse("about:blank")->has_opaque_path());
    EXPECT_FALSE(Url::parse("sc:/a/b")->has_opaque_path());
    EXPECT_FALSE(Url::parse("sc://h")->has_opaque_path());
}

TEST(Url, FileAddresses) {
    static constexpr auto cases = std::to_array<Expected>({
        {"file:///C:/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
        // Drive letters: '|' becomes ':', even where a host would be, and ".." stops at them.
        {"file:///c|/x", "file:///c:/x", "file", "", none, "/c:/x", none, none},
        {"file://C|/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
        {"file:C:/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
        {"file:/C|/x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
        {"file:c:\\x\\y", "file:///c:/x/y", "file", "", none, "/c:/x/y", none, none},
        {"file:///C:/../../x", "file:///C:/x", "file", "", none, "/C:/x", none, none},
        {"file:///C:/..", "file:///C:/", "file", "", none, "/C:/", none, none},
        {"file:///C:abc/x/../..", "file:///C:abc/", "file", "", none, "/C:abc/", none, none},
        {"file:///x/C|/y", "file:///x/C|/y", "file", "", none, "/x/C|/y", none, none},
        // Hosts.
        {"file://host/x", "file://host/x", "file", "host", none, "/x", none, none},
        {"file://HOST/C|/x", "file://host/C:/x", "file", "host", none, "/C:/x", none, none},
        {"file://localhost/x", "file:///x", "file", "", none, "/x", none, none},
        {"file://LOCALHOST/x", "file:///x", "file", "", none, "/x", none, none},
        {R"(file:\\server\share)", "file://server/share", "file", "server", none, "/share", none,
         none},
        {"file://127.1/x", "file://127.0.0.1/x", "file", "127.0.0.1", none, "/x", none, none},
        {"file://[::1]/x", "file://[::1]/x", "file", "[::1]", none, "/x", none, none},
        {"file://münchen.de/x", "file://xn--mnchen-3ya.de/x", "file", "xn--mnchen-3ya.de", none,
         "/x", none, none},
        // Without a host.
        {"file:/x", "file:///x", "file", "", none, "/x", none, none},
        {"file:x", "file:///x", "file", "", none, "/x", none, none},
        {"file:", "file:///", "file", "", none, "/", none, none},
        {"file:////x", "file:////x", "file", "", none, "//x", none, none},
        {"file:?q#f", "file:///?q#f", "file", "", none, "/", "q", "f"},
    });
    expect_parses(cases);
}

TEST(Url, Paths) {
    static constexpr auto cases = std::to_array<Expected>({
        {"http://example.com/a/b/../c", "http://example.com/a/c", "http", "example.com", none,
         "/a/c", none, none},
        {"http://example.com/a/./b/.", "http://example.com/a/b/", "http", "example.com", none,
         "/a/b/", none, none},
        {"http://example.com/../../a", "http://example.com/a", "http", "example.com", none, "/a",
         none, none},
        {"http://example.com/..", "http://example.com/", "http", "example.com", none, "/", none,
         none},
        // Browsers resolve dot segments after a segment such as ".well-known"; Node 20 keeps
        // them (a bug of its parser).
        {"http://example.com/.well-known/../a/.b/./c/..", "http://example.com/a/.b/", "http",
         "example.com", none, "/a/.b/", none, none},
        {"http://example.com/a/%2e%2E/b", "http://example.com/b", "http", "example.com", none, "/b",
         none, none},
        {"http://example.com/a/.%2e/b", "http://example.com/b", "http", "example.com", none, "/b",
         none, none},
        {"http://example.com/a/%2e/b", "http://example.com/a/b", "http", "example.com", none,
         "/a/b", none, none},
        {"http://example.com/a/..%2f/b", "http://example.com/a/..%2f/b", "http", "example.com",
         none, "/a/..%2f/b", none, none},
        {"http://example.com/a/...", "http://example.com/a/...", "http", "example.com", none,
         "/a/...", none, none},
        {R"(http://example.com/a\b\..\c)", "http://example.com/a/c", "http", "example.com", none,
         "/a/c", none, none},
        {"http://example.com//a//", "http://example.com//a//", "http", "example.com", none, "//a//",
         none, none},
        {"http://example.com/a b/é/\"<>`{}|^'",
         "http://example.com/a%20b/%C3%A9/%22%3C%3E%60%7B%7D|^'", "http", "example.com", none,
         "/a%20b/%C3%A9/%22%3C%3E%60%7B%7D|^'", none, none},
        {"http://example.com/%zz%41", "http://example.com/%zz%41", "http", "example.com", none,
         "/%zz%41", none, none},
        // Non-special: '\' is text, and ".." with nothing to remove leaves the path empty.
        {"sc://h/a\\b/../c", "sc://h/c", "sc", "h", none, "/c", none, none},
        {"sc://h/..", "sc://h", "sc", "h", none, "", none, none},
        {"sc://h/a/..", "sc://h/", "sc", "h", none, "/", none, none},
        {"sc:/a/../..", "sc:", "sc", none, none, "", none, none},
        {"sc://h/a b/é", "sc://h/a%20b/%C3%A9", "sc", "h", none, "/a%20b/%C3%A9", none, none},
    });
    expect_parses(cases);
}

TEST(Url, QueriesAndFragments) {
    static constexpr auto cases = std::to_array<Expected>({
        {"http://example.com/?a b'\"<>`{}|#a b'\"<>`{}|",
         "http://example.com/?a%20b%27%22%3C%3E`{}|#a%20b'%22%3C%3E%60{}|", "http", "example.com",
         none, "/", "a%20b%27%22%3C%3E`{}|", "a%20b'%22%3C%3E%60{}|"},
        // Only special schemes encode the apostrophe in the query.
        {"sc://example.com/?a b'\"<>#a b", "sc://example.com/?a%20b'%22%3C%3E#a%20b", "sc",
         "example.com", none, "/", "a%20b'%22%3C%3E", "a%20b"},
        {"http://example.com/?", "http://example.com/?", "http", "example.com", none, "/", "",
         none},
        {"http://example.com/#", "http://example.com/#", "http", "example.com", none, "/", none,
         ""},
        {"http://example.com/?#", "http://example.com/?#", "http", "example.com", none, "/", "",
         ""},
        {"http://example.com/?q#f?g#h", "http://example.com/?q#f?g#h", "http", "example.com", none,
         "/", "q", "f?g#h"},
        {"http://example.com?q", "http://example.com/?q", "http", "example.com", none, "/", "q",
         none},
        {"sc://h#f", "sc://h#f", "sc", "h", none, "", none, "f"},
        {"http://example.com/?é#é", "http://example.com/?%C3%A9#%C3%A9", "http", "example.com",
         none, "/", "%C3%A9", "%C3%A9"},
    });
    expect_parses(cases);
}

TEST(Url, InputIsTrimmedAndCleaned) {
    struct Case {
        std::string_view input;
        std::string_view href;
    };
    static constexpr auto cases = std::to_array<Case>({
        {"\0\x1f http://example.com/ \0"sv, "http://example.com/"},
        {"ht\ntp://ex\tample.com/p\ra\nth", "http://example.com/path"},
        {"http://example.com/a\0b"sv, "http://example.com/a%00b"},
        {"sc:a\0b"sv, "sc:a%00b"},
        // Ill-formed UTF-8 reads as U+FFFD, one per maximal ill-formed sequence.
        {"http://example.com/\xff\xc3", "http://example.com/%EF%BF%BD%EF%BF%BD"},
        {"http://example.com/\xe2\x82x", "http://example.com/%EF%BF%BDx"},
        {"http://example.com/\xf0\x9f\x98", "http://example.com/%EF%BF%BD"},
        {"http://example.com/?\xc0\xaf#\xed\xa0\x80",
         "http://example.com/?%EF%BF%BD%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"sc://ex\xff/", "sc://ex%EF%BF%BD/"},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        const auto url = Url::parse(c.input);
        if (!url) {
            ADD_FAILURE() << "the address does not parse";
            continue;
        }
        EXPECT_EQ(url->href(), c.href);
    }
}

TEST(Url, RejectsWhatBrowsersReject) {
    static constexpr auto inputs = std::to_array<std::string_view>(
        {// Relative references and bad schemes.
         "/x", "//x", "x", "?q", "#f", "", "  ", "example.com", "1http://x", "ht tp://x",
         "h_ttp://x", ":x",
         // Missing hosts.
         "http://", "https:///", "http://?q", "http://#f", "http://user@/", "http://user:pass@/",
         "sc://user@/", "http://:80/", "sc://:80/",
         // Ports.
         "http://example.com:65536/", "http://example.com:99999999999/", "http://example.com:8a/",
         "http://example.com:-1/", "http://example.com: 80/", "sc://h:0x1/",
         // Forbidden code points, also once percent-decoded.
         "http://a b/", "http://a<b/", "http://a^b/", "http://a|b/", "http://a%b/", "http://a%25b/",
         "http://a%2Fb/", "http://a%20b/", "http://%00/", "http://a\177b/",
         "http://exa\0mple.com/"sv, "sc://a b/", "sc://a<b/", "sc://a^b/", "sc://a]b/",
         "sc://a\0b/"sv,
         // IPv4.
         "http://1.2.3.4.5/", "http://256.0.0.1/", "http://1.2.65536/", "http://4294967296/",
         "http://0x100000000/", "http://08/", "http://1..2/", "http://example.1/",
         "http://example.0x1/",
         // IPv6.
         "http://[::1/", "http://[::1]x/", "http://[1:2:3:4:5:6:7]/", "http://[1:2:3:4:5:6:7:8:9]/",
         "http://[1::2::3]/", "http://[:1]/", "http://[1:]/", "http://[12345::]/",
         "http://[::1.2.3]/", "http://[::1.2.3.256]/", "http://[::01.2.3.4]/",
         "http://[1:2:3:4:5:6:7:1.2.3.4]/", "http://[fe80::1%eth0]/", "http://[]/", "sc://[zz]/",
         // File hosts take no port or user information.
         "file://host:80/x", "file://user@host/x", "file://a b/x",
         // International names.
         "http://xn--/", "http://xn--a/", "http://é.xn--abc/", "http://xn--é/", "http://a\ufffdb/",
         "http://a\u00a0b/", "http://\u00ad/", "http://a\u200eb/", "http://%C3/",
         "http://ex\377ample.com/"});
    for (const std::string_view input : inputs) {
        EXPECT_FALSE(Url::parse(input).has_value()) << testing::PrintToString(std::string(input));
    }
}

TEST(Url, ComponentsStayValidAcrossCopiesAndMoves) {
    std::optional<Url> copy;
    std::optional<Url> moved;
    {
        auto original = Url::parse("https://user:pw@example.com:8443/a/b?q=1#top");
        ASSERT_TRUE(original.has_value());
        copy = *original;
        auto source = *original;
        moved = std::move(source);
    }
    for (const auto& [what, url] : {std::pair{"copy", &*copy}, std::pair{"moved", &*moved}}) {
        SCOPED_TRACE(what);
        const std::string_view href = url->href();
        EXPECT_EQ(href, "https://user:pw@example.com:8443/a/b?q=1#top");
        EXPECT_EQ(url->scheme(), "https");
        EXPECT_EQ(url->username(), "user");
        EXPECT_EQ(url->password(), "pw");
        EXPECT_EQ(url->host(), "example.com");
        EXPECT_EQ(url->port(), 8443);
        EXPECT_EQ(url->path(), "/a/b");
        EXPECT_EQ(url->query(), "q=1");
        EXPECT_EQ(url->fragment(), "top");
        // Views point into the object's own href, not into a copy or a temporary.
        for (const auto& [name, part] :
             {std::pair{"scheme", url->scheme()}, std::pair{"username", url->username()},
              std::pair{"path", url->path()}}) {
            EXPECT_GE(part.data(), href.data()) << name;
            EXPECT_LE(part.data() + part.size(), href.data() + href.size()) << name;
        }
    }
}

TEST(Url, EqualityComparesSerializations) {
    EXPECT_EQ(Url::parse("HTTP://Example.COM:80"), Url::parse("http://example.com/"));
    EXPECT_NE(Url::parse("http://example.com/a"), Url::parse("http://example.com/A"));
}

TEST(Url, SpecialSchemes) {
    for (const std::string_view input :
         {"http://h/", "HTTPS://h/", "ws://h/", "wss://h/", "ftp://h/", "file:///x"}) {
        EXPECT_TRUE(Url::parse(input)->is_special()) << input;
    }
    for (const std::string_view input : {"httpx://h/", "sc://h/", "mailto:a@b", "blob:x"}) {
        EXPECT_FALSE(Url::parse(input)->is_special()) << input;
    }
}

TEST(Url, LastPathSegment) {
    struct Case {
        std::string_view input;
        std::string_view segment;
    };
    static constexpr auto cases = std::to_array<Case>({
        {"http://h/a/b%20c.pdf?q=1#f", "b c.pdf"},
        {"http://h/informe%C3%B1.pdf", "informe\xc3\xb1.pdf"},
        {"http://h/a%2Fb.pdf", "a/b.pdf"}, // decoded as it is: a name made of it must check
        {"http://h/a/", ""},
        {"http://h", ""},
        {"file:///tmp/x.pdf", "x.pdf"},
        {"mailto:a@b.com", ""},
        {"blob:http://h/3f2a", ""},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = Url::parse(c.input);
        if (!url) {
            ADD_FAILURE() << "the address does not parse";
            continue;
        }
        EXPECT_EQ(last_path_segment(*url), c.segment);
    }
}

} // namespace
} // namespace orvante::shell
