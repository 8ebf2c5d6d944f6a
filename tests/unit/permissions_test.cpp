#include "orvante/app_config.hpp"
#include "shell/permissions.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {
namespace {

// Written out rather than built with refusal_message(): the page sees this exact text.
std::string expected_refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

bool is_granted(std::string_view key) {
    return std::find(config::granted_commands.begin(), config::granted_commands.end(), key) !=
           config::granted_commands.end();
}

std::vector<std::string> all_catalogue_keys() {
    std::vector<std::string> keys;
    for (const CommandArea& area : builtin_command_areas()) {
        for (const std::string_view command : area.commands) {
            keys.push_back(command_key(area.name, command));
        }
    }
    for (const std::string_view command : opener_command_area().commands) {
        keys.push_back(command_key(opener_command_area().name, command));
    }
    return keys;
}

Url parse_url(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) {
        ADD_FAILURE() << "test address does not parse: " << text;
        return *Url::parse("https://invalid.test/");
    }
    return *url;
}

// The configured commands for the service at https://orvante.com/, whatever frontend this build
// was configured with: the decision tables below are written for that host.
PageGrant config_grant() {
    const Url service = parse_url("https://orvante.com/");
    auto grant = make_page_grant(service, config::granted_commands, config::grant_window_pattern);
    if (!grant) {
        ADD_FAILURE() << grant.error();
        return PageGrant{service, {}, {}};
    }
    return std::move(grant).value();
}

TEST(CatalogueTest, HasTheNineAreasInOrderAndTheOpener) {
    std::vector<std::string_view> names;
    for (const CommandArea& area : builtin_command_areas()) {
        names.push_back(area.name);
        EXPECT_FALSE(area.commands.empty()) << area.name;
    }
    const std::vector<std::string_view> expected = {
        "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"};
    EXPECT_EQ(names, expected);

    EXPECT_EQ(opener_command_area().name, "opener");
    const std::vector<std::string_view> opener(opener_command_area().commands.begin(),
                                               opener_command_area().commands.end());
    EXPECT_EQ(opener,
              (std::vector<std::string_view>{"open_url", "open_path", "reveal_item_in_dir"}));
}

TEST(CatalogueTest, KeysAreUniqueAndWellFormed) {
    EXPECT_EQ(command_key("window", "title"), "plugin:window|title");
    std::set<std::string> seen;
    for (const std::string& key : all_catalogue_keys()) {
        EXPECT_TRUE(seen.insert(key).second) << "duplicate " << key;
    }
}

TEST(CatalogueTest, HoldsEveryGrantedCommandAndTheUngrantedOnes) {
    const std::vector<std::string> keys = all_catalogue_keys();
    for (const std::string_view key : config::granted_commands) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
    // Commands the page must be refused need a catalogue entry, or the refusal means nothing.
    for (const std::string_view key :
         {"plugin:window|set_title", "plugin:window|close", "plugin:window|create",
          "plugin:webview|create_webview_window", "plugin:app|remove_data_store"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
        EXPECT_FALSE(is_granted(key)) << key;
    }
    // These areas have nothing the page is denied: exactly the granted lists.
    for (const CommandArea& area : builtin_command_areas()) {
        if (area.name == "app" || area.name == "webview" || area.name == "window") {
            continue;
        }
        for (const std::string_view command : area.commands) {
            EXPECT_TRUE(is_granted(command_key(area.name, command)))
                << command_key(area.name, command);
        }
    }
}

TEST(PageGrantTest, BuildsFromTheConfiguredGrant) {
    const Url own = parse_url(config::frontend_source);
    const auto grant = make_page_grant(own, config::granted_commands, config::grant_window_pattern);
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_EQ(grant.value().own_content, own);
    EXPECT_EQ(grant.value().catalogue, all_catalogue_keys());
    ASSERT_EQ(grant.value().granted.size(), config::granted_commands.size());
    for (std::size_t i = 0; i < config::granted_commands.size(); ++i) {
        SCOPED_TRACE(config::granted_commands[i]);
        EXPECT_EQ(grant.value().granted[i].key, config::granted_commands[i]);
        EXPECT_EQ(grant.value().granted[i].windows.text(), config::grant_window_pattern);
    }
}

TEST(PageGrantTest, FailsForUnknownKeysAndBadPatterns) {
    struct Case {
        std::vector<std::string_view> keys;
        std::string_view pattern;
        std::string_view named; // what the message must mention
    };
    const Case cases[] = {
        {{"plugin:window|title", "plugin:window|fly"}, "principal", "plugin:window|fly"},
        {{"window|title"}, "principal", "window|title"},
        {{"plugin:shell|execute"}, "principal", "plugin:shell|execute"},
        {{"plugin:window|title "}, "principal", "plugin:window|title "},
        {{"plugin:window|title"}, "", "\"\""},
        {{"plugin:window|title"}, "principal[", "principal["},
        {{"plugin:window|title"}, "[]", "[]"},
    };
    const Url own = parse_url(config::frontend_source);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        const auto grant = make_page_grant(own, c.keys, c.pattern);
        if (grant) {
            ADD_FAILURE() << "the grant was built";
            continue;
        }
        EXPECT_NE(grant.error().find(c.named), std::string::npos) << grant.error();
    }
}

TEST(AccessDecisionTest, DecidesByCallerWindowAndKey) {
    struct Case {
        const char* caller; // nullptr: the engine reported no origin
        std::string_view key;
        std::string_view window;
        bool allowed;
    };
    constexpr std::string_view title = "plugin:window|title";
    const Case cases[] = {
        {"https://orvante.com/", title, "principal", true},
        {"https://orvante.com", title, "principal", true},
        {"https://orvante.com/cuenta/ajustes?pestana=2#datos", title, "principal", true},
        {"https://orvante.com:443/x", title, "principal", true},
        {"https://usuario:clave@orvante.com/", title, "principal", true},
        {"https://orvante.com/", "plugin:event|listen", "principal", true},

        {"http://orvante.com/", title, "principal", false},
        {"wss://orvante.com/", title, "principal", false},
        {"https://www.orvante.com/", title, "principal", false},
        {"https://app.orvante.com/", title, "principal", false},
        {"https://orvante.com:8443/", title, "principal", false},
        {"https://orvante.com:80/", title, "principal", false},
        {"https://orvante.com./", title, "principal", false},
        {"https://orvante.com.evil.example/", title, "principal", false},
        {"https://orvante.co/", title, "principal", false},
        {"https://0rvante.com/", title, "principal", false},
        {"https://evil.example/orvante.com/", title, "principal", false},
        {"https://orvante.com@evil.example/", title, "principal", false},
        {"data:text/html,<p>orvante.com</p>", title, "principal", false},
        {"about:blank", title, "principal", false},
        {"blob:https://orvante.com/5f1d7e3a", title, "principal", false},
        {"file:///orvante.com/index.html", title, "principal", false},
        {nullptr, title, "principal", false},

        {"https://orvante.com/", title, "principal2", false},
        {"https://orvante.com/", title, "Principal", false},
        {"https://orvante.com/", title, "principa", false},
        {"https://orvante.com/", title, "otra", false},
        {"https://orvante.com/", title, "", false},

        {"https://orvante.com/", "plugin:window|set_title", "principal", false},
        {"https://orvante.com/", "plugin:window|close", "principal", false},
        {"https://orvante.com/", "plugin:webview|create_webview_window", "principal", false},
        {"https://orvante.com/", "plugin:opener|open_url", "principal", false},
        {"https://orvante.com/", "plugin:opener|open_path", "principal", false},
        {"https://orvante.com/", "plugin:opener|reveal_item_in_dir", "principal", false},
        {"https://orvante.com/", "plugin:window|fly", "principal", false},
        {"https://orvante.com/", "plugin:Window|title", "principal", false},
        {"https://orvante.com/", "plugin:window|title ", "principal", false},
        {"https://orvante.com/", "window|title", "principal", false},
        {"https://orvante.com/", "", "principal", false},
    };
    const PageGrant grant = config_grant();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.caller ? c.caller : "(no caller)") << " " << c.key
                                        << " in \"" << c.window << "\"");
        const std::optional<Url> caller =
            c.caller ? std::optional<Url>(parse_url(c.caller)) : std::nullopt;
        const Status status = authorize(grant, c.key, c.window, caller);
        EXPECT_EQ(status.is_ok(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(status.message(), expected_refusal(c.key));
        }
    }
}

TEST(AccessDecisionTest, OwnContentMayCallExactlyTheGrantedCommands) {
    const PageGrant grant = config_grant();
    const std::optional<Url> own = parse_url("https://orvante.com/inicio");
    for (const std::string& key : all_catalogue_keys()) {
        SCOPED_TRACE(key);
        const Status status = authorize(grant, key, "principal", own);
        EXPECT_EQ(status.is_ok(), is_granted(key));
        if (!is_granted(key)) {
            EXPECT_EQ(status.message(), expected_refusal(key));
        }
    }
}

TEST(AccessDecisionTest, UsesTheWindowPatternOfTheGrant) {
    const auto grant =
        make_page_grant(parse_url("http://localhost:5173/"),
                        std::vector<std::string_view>{"plugin:window|title"}, "principal-[0-9]*");
    ASSERT_TRUE(grant) << grant.error();
    const std::optional<Url> own = parse_url("http://localhost:5173/app");
    EXPECT_TRUE(authorize(grant.value(), "plugin:window|title", "principal-1", own).is_ok());
    EXPECT_TRUE(authorize(grant.value(), "plugin:window|title", "principal-42b", own).is_ok());
    EXPECT_FALSE(authorize(grant.value(), "plugin:window|title", "principal", own).is_ok());
    EXPECT_FALSE(authorize(grant.value(), "plugin:window|title", "principal-x", own).is_ok());
    EXPECT_FALSE(authorize(grant.value(), "plugin:window|title", "principal-1",
                           parse_url("http://localhost:5174/app"))
                     .is_ok());
    EXPECT_FALSE(authorize(grant.value(), "plugin:window|title", "principal-1",
                           parse_url("http://localhost/app"))
                     .is_ok());
}

TEST(AccessDecisionTest, PagesWithoutASiteAreNeverOwnContent) {
    // A file: address has an empty host, which names no site: even a grant built on one grants
    // nothing.
    const auto grant = make_page_grant(parse_url("file:///app/index.html"),
                                       std::vector<std::string_view>{"plugin:window|title"}, "*");
    ASSERT_TRUE(grant) << grant.error();
    EXPECT_FALSE(is_own_content(grant.value(), parse_url("file:///app/index.html")));
    EXPECT_EQ(authorize(grant.value(), "plugin:window|title", "principal",
                        parse_url("file:///app/index.html"))
                  .message(),
              expected_refusal("plugin:window|title"));
}

TEST(WindowPatternTest, MatchesLabels) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    const Case cases[] = {
        {"principal", "principal", true},
        {"principal", "principal2", false},
        {"principal", "Principal", false},
        {"principal", "principa", false},
        {"principal", "", false},
        {"a]!-", "a]!-", true},
        {"\xC3\xA9", "\xC3\xA9", true},
        {"\xC3\xA9", "\xC3\xA3", false}, // é vs ã: same first byte

        {"*", "", true},
        {"*", "cualquier-ventana", true},
        {"**", "", true},
        {"main-*", "main-", true},
        {"main-*", "main-12", true},
        {"main-*", "main", false},
        {"*-panel", "left-panel", true},
        {"*-panel", "panel", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abcbc", true},
        {"a*b*c", "aXbY", false},
        {"a*b*c", "acb", false},
        {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},

        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"?", "\xC3\xA9", true},     // é: one code point, two bytes
        {"?", "\xE6\x97\xA5", true}, // 日
        {"??", "\xC3\xA9", false},
        {"v?n", "ven", true},
        {"v?n", "vn", false},
        {"*?", "", false},
        {"*?", "x", true},
        {"?*\xC3\xA9", "a\xC3\xA9\xC3\xA9", true},

        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[abc]", "", false},
        {"[abc]", "ab", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[a-cx-z]", "y", true},
        {"[a-cx-z]", "m", false},
        {"ventana-[0-9]", "ventana-7", true},
        {"ventana-[0-9]", "ventana-10", false},
        {"[!a-c]", "d", true},
        {"[!a-c]", "b", false},
        {"[!a-c]", "", false},
        {"[!a-c]", "\xC3\xA9", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"[a-]", "b", false},
        {"[!-]", "-", false},
        {"[*?[]", "*", true},
        {"[*?[]", "[", true},
        {"[*?[]", "a", false},
        {"[\xC3\xA9]", "\xC3\xA9", true},
        {"[\xC3\xA9]", "e", false},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true},
        {"[\xC3\xA0-\xC3\xBF]", "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.pattern << "\" vs \"" << c.label << "\"");
        const auto pattern = WindowPattern::compile(c.pattern);
        if (!pattern) {
            ADD_FAILURE() << "the pattern does not compile";
            continue;
        }
        EXPECT_EQ(pattern->text(), c.pattern);
        EXPECT_EQ(pattern->matches(c.label), c.matches);
    }
}

TEST(WindowPatternTest, RejectsBadPatterns) {
    for (const std::string_view text :
         {"", "[", "[a", "[a-", "[!", "ventana-[0-9", "[]", "[!]", "a[]b", "[z-a]"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WindowPattern::compile(text).has_value());
    }
}

} // namespace
} // namespace orvante::shell
