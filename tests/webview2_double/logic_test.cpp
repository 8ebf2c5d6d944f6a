// The double's own rules, without COM: how it reads scenarios, names downloads and applies
// WebView2's text rules. A mistake here would make every scenario that relies on it lie.

#include <gtest/gtest.h>
#include <set>

#include "download_name.hpp"
#include "scenario.hpp"
#include "text_rules.hpp"

namespace orvante::testing::webview2 {
namespace {

TEST(WildcardMatch, FollowsTheFilterPatterns) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* uri;
        bool matches;
    };
    const Case cases[] = {
        {L"orvante-ipc://*", L"orvante-ipc://localhost/plugin%3Aapp%7Cversion", true},
        {L"orvante-ipc://*", L"https://orvante.com/orvante-ipc://", false},
        {L"*", L"", true},
        {L"*", L"anything", true},
        {L"a*b*c", L"aXbYc", true},
        {L"a*b*c", L"aXbY", false},
        {L"*ab", L"aab", true}, // the star has to give back a character it took
        {L"*.pdf", L"x.pdf.exe", false},
        {L"https://*/api", L"https://host/api", true},
        {L"https://*/api", L"https://host/api/more", false},
        {L"abc", L"ab", false},
        {L"ab", L"abc", false},
        {L"**b", L"ab", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wildcard_match(c.pattern, c.uri), c.matches)
            << "pattern " << ::testing::PrintToString(std::wstring(c.pattern)) << " against "
            << ::testing::PrintToString(std::wstring(c.uri));
    }
}

TEST(OriginPatternMatch, FollowsTheAllowedOriginsPatterns) {
    struct Case {
        const wchar_t* pattern;
        const wchar_t* origin;
        bool matches;
    };
    const Case cases[] = {
        {L"https://orvante.com", L"https://orvante.com", true},
        {L"https://orvante.com", L"https://www.orvante.com", false},
        {L"https://orvante.com", L"http://orvante.com", false},
        {L"https://*.example.com", L"https://www.example.com", true},
        {L"https://*.example.com", L"https://example.com", false},
        {L"*", L"https://ejemplo.org", true},
        {L"http?://orvante.com", L"https://orvante.com", true}, // `?`: one character
        {L"http?://orvante.com", L"http://orvante.com", true},  // or none
        {L"http?://orvante.com", L"httpxy://orvante.com", false},
        {L"https://orvante.com:*", L"https://orvante.com:8443", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(origin_pattern_match(c.pattern, c.origin), c.matches)
            << "pattern " << ::testing::PrintToString(std::wstring(c.pattern)) << " against "
            << ::testing::PrintToString(std::wstring(c.origin));
    }
}

TEST(HasScheme, TellsAbsoluteAddressesFromOthers) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"https://orvante.com/", true},
        {L"about:blank", true},
        {L"orvante-ipc://localhost", true},
        {L"x.y+z-w:1", true},
        {L"relative/path", false},
        {L":nothing", false},
        {L"1http://x", false},
        {L"ht tp://x", false},
        {L"", false},
    };
    for (const auto& [uri, absolute] : cases) {
        EXPECT_EQ(has_scheme(uri), absolute) << ::testing::PrintToString(std::wstring(uri));
    }
}

TEST(HeaderBlock, ReadsTheLinesCreateWebResourceResponseTakes) {
    const HeaderBlock parsed = parse_header_block(
        L"Content-Type: application/json\r\nLocation:  https://x:8/a  \r\n\r\nX-Empty:\n"
        L"NoColon\r\n: no name\r\nCache-Control: no-store");
    const HeaderList expected{
        {L"Content-Type", L"application/json"},
        {L"Location", L"https://x:8/a"},
        {L"X-Empty", L""},
        {L"Cache-Control", L"no-store"},
    };
    EXPECT_EQ(parsed.headers, expected);
    EXPECT_EQ(parsed.refused, (std::vector<std::wstring>{L"NoColon", L": no name"}));
}

TEST(DownloadProposal, NumbersANameTakenInTheFolder) {
    struct Case {
        const wchar_t* name;
        std::set<std::wstring> taken;
        const wchar_t* proposed;
    };
    const Case cases[] = {
        {L"a.pdf", {}, L"C:\\d\\a.pdf"},
        {L"a.pdf", {L"C:\\d\\a.pdf"}, L"C:\\d\\a (1).pdf"},
        {L"a.pdf", {L"C:\\d\\a.pdf", L"C:\\d\\a (1).pdf"}, L"C:\\d\\a (2).pdf"},
        {L"a.pdf", {L"C:\\d\\a (1).pdf"}, L"C:\\d\\a.pdf"},
        {L"README", {L"C:\\d\\README"}, L"C:\\d\\README (1)"},
        {L".profile", {L"C:\\d\\.profile"}, L"C:\\d\\.profile (1)"},
    };
    for (const Case& c : cases) {
        for (const wchar_t* folder : {L"C:\\d", L"C:\\d\\"}) {
            const auto taken = [&](const std::wstring& path) { return c.taken.contains(path); };
            EXPECT_EQ(propose_download_path(folder, c.name, taken), c.proposed)
                << ::testing::PrintToString(std::wstring(c.name)) << " in "
                << ::testing::PrintToString(std::wstring(folder));
        }
    }
}

TEST(DownloadProposal, EndsEvenWhenEveryNameIsTaken) {
    const std::wstring proposed =
        propose_download_path(L"C:\\d", L"a.pdf", [](const std::wstring&) { return true; });
    EXPECT_EQ(proposed, L"C:\\d\\a (10000).pdf");
}

TEST(DownloadProposal, TakesTheNameFromTheAddress) {
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"https://orvante.com/f/a.pdf?x=1#y", L"a.pdf"},
        {L"https://orvante.com/f/", L"orvante.com"},
        {L"https://orvante.com", L"orvante.com"},
        {L"https://user@orvante.com:8443", L"orvante.com"},
        {L"data:text/plain,hello", L"download"},
        {L"https://", L"download"},
    };
    for (const auto& [uri, name] : cases) {
        EXPECT_EQ(name_from_uri(uri), name) << ::testing::PrintToString(std::wstring(uri));
    }
}

TEST(Scenario, ReadsSetupAndStepsInOrder) {
    const Scenario scenario = parse_scenario(
        "\xEF\xBB\xBF{\"setup\": \"runtime\", \"version\": \"150.0.1.2\"}\r\n"
        "{\"setup\": \"interfaces\", \"webview\": 10, \"environment\": 4}\n"
        "\n"
        "{\"setup\": \"fail\", \"call\": \"CreateCoreWebView2Controller\", \"hresult\": "
        "\"0x80070070\", \"attempt\": 2, \"sync\": true}\n"
        "{\"setup\": \"popup_downloads\", \"reach\": \"opener\"}\n"
        "{\"step\": \"close\", \"wait_for\": {\"method\": \"Navigate\", \"count\": 2}, "
        "\"delay_ms\": 50}\n"
        "{\"step\": \"download\", \"id\": \"d1\", \"uri\": \"https://x/a\", "
        "\"wait_for\": {\"event\": \"document_created\"}}\n"
        "{\"step\": \"sample\", \"ops\": 7, \"wait_for\": {\"absent\": \"Z:\\\\x.txt\"}}\n");
    EXPECT_TRUE(scenario.errors.empty()) << ::testing::PrintToString(scenario.errors);
    EXPECT_EQ(scenario.setup.version, "150.0.1.2");
    EXPECT_EQ(scenario.setup.interfaces.at("webview"), 10u);
    EXPECT_EQ(scenario.setup.interfaces.at("environment"), 4u);
    ASSERT_EQ(scenario.setup.failures.size(), 1u);
    const FailureRule& rule = scenario.setup.failures[0];
    EXPECT_EQ(rule.call, "CreateCoreWebView2Controller");
    EXPECT_EQ(static_cast<std::uint32_t>(rule.result), 0x80070070u);
    EXPECT_EQ(rule.attempt, 2u);
    EXPECT_TRUE(rule.sync);
    EXPECT_TRUE(scenario.setup.popup_downloads_reach_opener);
    EXPECT_FALSE(parse_scenario("").setup.popup_downloads_reach_opener);
    ASSERT_EQ(scenario.steps.size(), 3u);
    const Step& close = scenario.steps[0];
    EXPECT_EQ(close.kind, "close");
    EXPECT_EQ(close.number, 1u);
    EXPECT_EQ(close.line, 6u);
    ASSERT_TRUE(close.wait);
    EXPECT_EQ(close.wait->method, "Navigate");
    EXPECT_EQ(close.wait->count, 2u);
    EXPECT_EQ(close.delay_ms, 50u);
    const Step& download = scenario.steps[1];
    EXPECT_EQ(download.number, 2u);
    ASSERT_TRUE(download.wait);
    EXPECT_EQ(download.wait->event, "document_created");
    EXPECT_EQ(download.wait->count, 1u);
    EXPECT_EQ(download.text("id"), "d1");
    const Step& sample = scenario.steps[2];
    EXPECT_EQ(sample.kind, "sample");
    ASSERT_TRUE(sample.wait);
    EXPECT_EQ(sample.wait->absent, "Z:\\x.txt");
    EXPECT_EQ(sample.number_field("ops"), 7.0);
}

TEST(Scenario, OriginHeaderExposedUnlessTheScenarioSaysNot) {
    EXPECT_TRUE(parse_scenario("").setup.origin_exposed);
    EXPECT_FALSE(
        parse_scenario("{\"setup\": \"origin_header\", \"exposed\": false}").setup.origin_exposed);
    EXPECT_EQ(parse_scenario("{\"setup\": \"origin_header\"}").errors.size(), 1U);
}

TEST(Scenario, ACompletionThatNeverComesNeedsNoHresult) {
    const Scenario scenario = parse_scenario(
        "{\"setup\": \"fail\", \"call\": \"CreateCoreWebView2EnvironmentWithOptions\", "
        "\"never\": true}\n"
        "{\"setup\": \"shell_execute\", \"pumps\": false}\n");
    EXPECT_TRUE(scenario.errors.empty()) << ::testing::PrintToString(scenario.errors);
    ASSERT_EQ(scenario.setup.failures.size(), 1u);
    EXPECT_TRUE(scenario.setup.failures[0].never);
    EXPECT_FALSE(scenario.setup.shell_pumps);
}

TEST(Scenario, ReadsWhatTheRuntimeDoesWithClosedViewsAndPermissions) {
    const auto defaults = parse_scenario("").setup;
    EXPECT_FALSE(defaults.closed_view_handlers_kept);
    EXPECT_FALSE(defaults.shutdown_removes_partials);
    EXPECT_FALSE(defaults.cancel_keeps_partial);
    EXPECT_EQ(defaults.permission_prompt_answer, "dismiss");
    EXPECT_FALSE(defaults.saved_permission_raises_event);
    EXPECT_TRUE(defaults.unsubscribed_frames_have_webview);
    const Scenario scenario = parse_scenario(
        "{\"setup\": \"closed_webview_downloads\", \"handlers\": \"silent\"}\n"
        "{\"setup\": \"shutdown\", \"partial\": \"removed\"}\n"
        "{\"setup\": \"cancel\", \"partial\": \"kept\"}\n"
        "{\"setup\": \"permission_prompt\", \"answer\": \"block\"}\n"
        "{\"setup\": \"saved_permission_events\", \"raised\": true}\n"
        "{\"setup\": \"saved_permission\", \"permission\": \"MULTIPLE_AUTOMATIC_DOWNLOADS\", "
        "\"origin\": \"https://x\", \"state\": \"deny\"}\n"
        "{\"setup\": \"frame_web_messages\", \"unsubscribed\": \"unsent\"}\n");
    EXPECT_TRUE(scenario.errors.empty()) << ::testing::PrintToString(scenario.errors);
    EXPECT_FALSE(scenario.setup.unsubscribed_frames_have_webview);
    EXPECT_TRUE(scenario.setup.closed_view_handlers_kept);
    EXPECT_TRUE(scenario.setup.shutdown_removes_partials);
    EXPECT_TRUE(scenario.setup.cancel_keeps_partial);
    EXPECT_EQ(scenario.setup.permission_prompt_answer, "block");
    EXPECT_TRUE(scenario.setup.saved_permission_raises_event);
    ASSERT_EQ(scenario.setup.saved_permissions.size(), 1u);
    EXPECT_EQ(scenario.setup.saved_permissions[0].kind, "MULTIPLE_AUTOMATIC_DOWNLOADS");
    EXPECT_EQ(scenario.setup.saved_permissions[0].origin, "https://x");
    EXPECT_EQ(scenario.setup.saved_permissions[0].state, "deny");
}

TEST(Scenario, NoRuntimeIsANullVersion) {
    EXPECT_FALSE(parse_scenario("{\"setup\": \"runtime\", \"version\": null}").setup.version);
    EXPECT_EQ(parse_scenario("").setup.version, "131.0.2903.70");
}

TEST(Scenario, RefusesLinesItCannotUseAndKeepsTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"{\"step\": \"close\"", "line 2: "},
        {"{\"other\": 1}", "either \"setup\" or \"step\""},
        {"{\"setup\": \"runtime\", \"step\": \"close\"}", "either \"setup\" or \"step\""},
        {"{\"step\": 3}", "as a string"},
        {"{\"step\": \"dance\"}", "unknown step"},
        {"{\"setup\": \"weather\"}", "unknown setup"},
        {"{\"step\": \"download\", \"uri\": \"https://x/a\"}", "needs \"id\""},
        {"{\"step\": \"download_state\", \"id\": \"d1\"}", "needs \"state\""},
        {"{\"step\": \"request\"}", "needs \"uri\""},
        {"{\"step\": \"process_failed\"}", "needs \"kind\""},
        {"{\"step\": \"web_message\"}", "either \"text\" or \"json\""},
        {"{\"step\": \"web_message\", \"text\": \"a\", \"json\": 1}",
         "either \"text\" or \"json\""},
        {"{\"step\": \"web_message\", \"text\": 1}", "\"text\" must be a string"},
        {"{\"step\": \"web_message\", \"text\": \"a\", \"repeat\": 0}", "\"repeat\""},
        {"{\"step\": \"web_message\", \"text\": \"a\", \"repeat\": 2.5}", "\"repeat\""},
        {"{\"step\": \"web_message\", \"text\": \"a\", \"id\": 7}", "\"id\""},
        {"{\"setup\": \"frame_web_messages\", \"unsubscribed\": \"lost\"}", "\"unsubscribed\""},
        {"{\"step\": \"close\", \"wait_for\": {\"method\": \"A\", \"event\": \"b\"}}",
         "one of \"method\", \"event\" or \"absent\""},
        {"{\"step\": \"close\", \"wait_for\": {\"absent\": \"\"}}",
         "one of \"method\", \"event\" or \"absent\""},
        {"{\"step\": \"close\", \"wait_for\": {\"method\": \"A\", \"count\": 0}}", "\"count\""},
        {"{\"step\": \"close\", \"delay_ms\": -1}", "\"delay_ms\""},
        {"{\"step\": \"clock\"}", "\"rate\""},
        {"{\"step\": \"clock\", \"rate\": 1001}", "\"rate\""},
        {"{\"setup\": \"cancel\", \"partial\": \"left\"}", "\"partial\""},
        {"{\"setup\": \"runtime\", \"version\": \"latest\"}", "\"version\""},
        {"{\"setup\": \"interfaces\", \"webview\": 0}", "\"webview\""},
        {"{\"setup\": \"popup_downloads\", \"reach\": \"tab\"}", "\"reach\""},
        {"{\"setup\": \"fail\", \"call\": \"Navigate\", \"hresult\": \"0x80004005\"}", "\"call\""},
        {"{\"setup\": \"fail\", \"call\": \"CreateCoreWebView2Controller\", \"hresult\": 0}",
         "\"hresult\""},
        {"{\"setup\": \"fail\", \"call\": \"CreateCoreWebView2Controller\", \"hresult\": "
         "\"0x80004005\", \"attempt\": 0}",
         "\"attempt\""},
        {"{\"setup\": \"fail\", \"call\": \"CreateCoreWebView2Controller\", \"never\": 1}",
         "\"never\""},
        {"{\"setup\": \"shell_execute\"}", "\"pumps\""},
        {"{\"setup\": \"closed_webview_downloads\", \"handlers\": \"kept\"}", "\"handlers\""},
        {"{\"setup\": \"shutdown\"}", "\"partial\""},
        {"{\"setup\": \"permission_prompt\", \"answer\": \"later\"}", "\"answer\""},
        {"{\"setup\": \"saved_permission_events\", \"raised\": 1}", "\"raised\""},
        {"{\"setup\": \"saved_permission\", \"permission\": \"CAMERA\", \"origin\": \"https://x\", "
         "\"state\": \"default\"}",
         "\"state\""},
    };
    for (const auto& [line, message] : cases) {
        SCOPED_TRACE(line);
        // A lambda per row: a failed ASSERT ends this row only.
        [line = line, message = message] {
            const Scenario scenario = parse_scenario(std::string("{\"step\": \"activate\"}\n") +
                                                     line + "\n{\"step\": \"close\"}\n");
            ASSERT_EQ(scenario.errors.size(), 1u);
            EXPECT_TRUE(scenario.errors[0].starts_with("line 2: ")) << scenario.errors[0];
            EXPECT_NE(scenario.errors[0].find(message), std::string::npos) << scenario.errors[0];
            ASSERT_EQ(scenario.steps.size(), 2u);
            EXPECT_EQ(scenario.steps[1].kind, "close");
            EXPECT_EQ(scenario.steps[1].number, 2u) << "a refused step takes no number";
        }();
    }
}

TEST(Scenario, ReadsHresultsAsTextOrNumbers) {
    using shell::JsonValue;
    const std::pair<JsonValue, std::optional<std::uint32_t>> cases[] = {
        {JsonValue("0x8007139F"), 0x8007139Fu},  {JsonValue("0X80004005"), 0x80004005u},
        {JsonValue(2147942405.0), 0x80070005u},  {JsonValue(-2147024891.0), 0x80070005u},
        {JsonValue("8007139F"), std::nullopt},   {JsonValue("0x1FFFFFFFF"), std::nullopt},
        {JsonValue("0x8007139G"), std::nullopt}, {JsonValue(1.5), std::nullopt},
        {JsonValue(true), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        const auto parsed = parse_hresult(value);
        EXPECT_EQ(parsed ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*parsed))
                         : std::nullopt,
                  expected)
            << shell::to_json(value);
    }
}

TEST(Scenario, ReadsTheMajorVersion) {
    const std::pair<const char*, std::optional<unsigned>> cases[] = {
        {"131.0.2903.70", 131u}, {"150", 150u},      {"149.9", 149u},
        {"x.1", std::nullopt},   {"", std::nullopt}, {"131a.0", std::nullopt},
    };
    for (const auto& [version, major] : cases) {
        EXPECT_EQ(major_version(version), major) << version;
    }
}

} // namespace
} // namespace orvante::testing::webview2
