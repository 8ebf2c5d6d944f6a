#include "app/context.hpp"
#include "orvante/app_config.hpp"
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvante::shell {
namespace {

// What the bridge answers for the application's version: the configured one, as JSON text.
std::string version_json() {
    return '"' + std::string(config::app_version) + '"';
}

// Written out: the page sees this exact text.
std::string refusal_body(std::string_view key) {
    return R"({"error":"Command )" + std::string(key) + R"( not allowed by ACL"})";
}

std::string error_body(std::string_view text) {
    return to_json(JsonValue::object({{"error", text}}));
}

Url url(std::string_view text) {
    auto parsed = Url::parse(text);
    if (!parsed) {
        ADD_FAILURE() << "test address does not parse: " << text;
        return *Url::parse("https://invalid.test/");
    }
    return *parsed;
}

// A calling window with fixed facts; every question it is asked is counted.
class FakeHost final : public BridgeHost {
public:
    std::string window_title() const override { return asked(title); }
    std::optional<PhysicalSize> inner_size() const override {
        return asked(PhysicalSize{1280, 820});
    }
    std::optional<PhysicalSize> outer_size() const override { return asked(std::nullopt); }
    std::optional<PhysicalPosition> inner_position() const override { return asked(std::nullopt); }
    std::optional<PhysicalPosition> outer_position() const override {
        return asked(PhysicalPosition{-8, 30});
    }
    double scale_factor() const override { return asked(2.0); }
    std::optional<bool> window_flag(WindowFlag flag) const override {
        const auto found = flags.find(flag);
        return asked(found != flags.end() ? std::optional<bool>(found->second) : std::nullopt);
    }
    std::optional<Theme> theme() const override { return asked(Theme::dark); }
    std::optional<PhysicalPosition> cursor_position() const override { return asked(std::nullopt); }
    std::optional<std::optional<MonitorInfo>> current_monitor() const override {
        return asked(std::optional<MonitorInfo>(monitors[1]));
    }
    std::optional<std::optional<MonitorInfo>> primary_monitor() const override {
        return asked(std::nullopt);
    }
    std::optional<std::vector<MonitorInfo>> available_monitors() const override {
        return asked(monitors);
    }
    void toggle_maximize() override {
        ++questions;
        ++toggles;
    }
    PhysicalSize webview_size() const override { return asked(PhysicalSize{1280, 800}); }
    PhysicalPosition webview_position() const override { return asked(PhysicalPosition{0, 20}); }
    std::vector<std::string> window_labels() const override { return asked(labels); }
    std::optional<NativePath> known_folder(KnownFolder folder) const override {
        const auto found = folders.find(folder);
        return asked(found != folders.end() ? std::optional<NativePath>(found->second)
                                            : std::nullopt);
    }
    std::optional<NativePath> current_folder() const override {
        return asked(NativePath("/home/ana/trabajo"));
    }
    WebviewId webview_id() const override { return asked(webview); }
    bool deliver_event(WebviewId target, const JsonValue& detail) override {
        ++questions;
        if (gone.contains(target)) {
            return false;
        }
        events.emplace_back(target, to_json(detail));
        return true;
    }

    std::string title = "ORVANTE";
    std::map<WindowFlag, bool> flags{
        {WindowFlag::maximized, false}, {WindowFlag::focused, true}, {WindowFlag::resizable, true}};
    std::vector<MonitorInfo> monitors{
        {"HDMI-1", {0, 0}, {1920, 1080}, 1},
        {std::nullopt, {1920, 0}, {2560, 1440}, 2},
    };
    std::vector<std::string> labels{"principal"};
    std::map<KnownFolder, NativePath> folders{
        {KnownFolder::download, "/home/ana/Descargas"},
        {KnownFolder::data, "/home/ana/.local/share"},
        {KnownFolder::local_data, "/home/ana/.local/share"},
        {KnownFolder::config, "/home/ana/.config"},
    };
    WebviewId webview = 7;
    std::set<WebviewId> gone;

    mutable int questions = 0;
    int toggles = 0;
    std::vector<std::pair<WebviewId, std::string>> events;

private:
    template <typename T> T asked(T value) const {
        ++questions;
        return value;
    }
};

class BridgeTest : public ::testing::Test {
protected:
    BridgeReply call(std::string_view key, std::string_view body = "{}",
                     std::string_view label = "principal") {
        return call_from(own, key, body, label);
    }

    BridgeReply call_from(const std::optional<Url>& caller, std::string_view key,
                          std::string_view body = "{}", std::string_view label = "principal") {
        const std::string path = "/" + encode(key);
        return bridge.handle(host, BridgeMessage{path, body, label, caller});
    }

    // As encodeURIComponent does for the characters of a key.
    static std::string encode(std::string_view key) {
        std::string out;
        for (const char c : key) {
            if (c == ':') {
                out += "%3A";
            } else if (c == '|') {
                out += "%7C";
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    void expect_answer(std::string_view key, std::string_view body, std::string_view expected) {
        SCOPED_TRACE(std::string(key) + " " + std::string(body));
        const BridgeReply reply = call(key, body);
        EXPECT_EQ(reply.outcome, BridgeOutcome::ok);
        EXPECT_EQ(reply.body, expected);
    }

    void expect_error(std::string_view key, std::string_view body, BridgeOutcome outcome,
                      std::string_view text) {
        SCOPED_TRACE(std::string(key) + " " + std::string(body));
        const BridgeReply reply = call(key, body);
        EXPECT_EQ(reply.outcome, outcome);
        EXPECT_EQ(reply.body, error_body(text));
    }

    AppContext context = create_app_context();
    Url own = url(config::frontend_source);
    FakeHost host;
    Bridge bridge{context};
};

TEST_F(BridgeTest, AnswersTheApplicationFacts) {
    const std::pair<std::string_view, std::string> cases[] = {
        {"plugin:app|version", version_json()},
        {"plugin:app|name", R"("ORVANTE")"},
        {"plugin:app|shell_version", version_json()},
        {"plugin:app|identifier", to_json(JsonValue(config::app_identifier))},
        {"plugin:app|bundle_type", "null"},
        {"plugin:app|supports_multiple_windows", "true"},
    };
    for (const auto& [key, expected] : cases) {
        expect_answer(key, "{}", expected);
    }
    // No body at all is the same as no arguments.
    expect_answer("plugin:app|version", "", version_json());
}

TEST_F(BridgeTest, AnswersForTheCallingWindow) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plugin:window|title", R"("ORVANTE")"},
        {"plugin:window|inner_size", R"({"width":1280,"height":820})"},
        {"plugin:window|outer_position", R"({"x":-8,"y":30})"},
        {"plugin:window|scale_factor", "2"},
        {"plugin:window|is_maximized", "false"},
        {"plugin:window|is_focused", "true"},
        {"plugin:window|theme", R"("dark")"},
        {"plugin:window|get_all_windows", R"(["principal"])"},
        {"plugin:window|current_monitor",
         R"({"name":null,"position":{"x":1920,"y":0},"size":{"width":2560,"height":1440},)"
         R"("scaleFactor":2})"},
        {"plugin:webview|webview_size", R"({"width":1280,"height":800})"},
        {"plugin:webview|webview_position", R"({"x":0,"y":20})"},
        {"plugin:webview|get_all_webviews", R"([{"label":"principal","windowLabel":"principal"}])"},
    };
    for (const auto& [key, expected] : cases) {
        expect_answer(key, "{}", expected);
        // Naming the calling window itself changes nothing.
        expect_answer(key, R"({"label":"principal"})", expected);
    }
    host.title = "Informe \"final\"";
    expect_answer("plugin:window|title", "{}", R"("Informe \"final\"")");
}

TEST_F(BridgeTest, FindsMonitorsAndTogglesMaximize) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"x":0,"y":0})", R"("HDMI-1")"},     {R"({"x":1919.5,"y":1079})", R"("HDMI-1")"},
        {R"({"x":1920,"y":10})", "null"}, // the second monitor, which has no name
        {R"({"x":4479,"y":1439})", "null"},      {R"({"x":4480,"y":0})", "no monitor"},
        {R"({"x":100,"y":1080})", "no monitor"}, {R"({"x":-1,"y":0})", "no monitor"},
    };
    for (const auto& [point, name] : cases) {
        SCOPED_TRACE(point);
        // A lambda per row: a failed ASSERT ends this row only.
        [&, point = point, name = name] {
            const BridgeReply reply = call("plugin:window|monitor_from_point", point);
            ASSERT_EQ(reply.outcome, BridgeOutcome::ok) << reply.body;
            const auto monitor = parse_json(reply.body);
            ASSERT_TRUE(monitor);
            if (name == "no monitor") {
                EXPECT_TRUE(monitor.value().is_null()) << reply.body;
            } else {
                ASSERT_NE(monitor.value().find("name"), nullptr) << reply.body;
                EXPECT_EQ(to_json(*monitor.value().find("name")), name);
            }
        }();
    }
    const auto all = parse_json(call("plugin:window|available_monitors").body);
    ASSERT_TRUE(all);
    ASSERT_NE(all.value().if_array(), nullptr);
    EXPECT_EQ(all.value().if_array()->size(), 2u);

    expect_answer("plugin:window|internal_toggle_maximize", "{}", "null");
    EXPECT_EQ(host.toggles, 1);
}

TEST_F(BridgeTest, AnswersOnlyForTheCallingWindow) {
    expect_error("plugin:window|title", R"({"label":"otra"})", BridgeOutcome::failed,
                 "plugin:window|title: only the calling window 'principal' can be asked, not "
                 "'otra'");
    expect_error("plugin:webview|webview_size", R"({"label":5})", BridgeOutcome::malformed,
                 "plugin:webview|webview_size: the argument 'label' must be a string");
    expect_error("plugin:window|internal_toggle_maximize", R"({"label":"otra"})",
                 BridgeOutcome::failed,
                 "plugin:window|internal_toggle_maximize: only the calling window 'principal' "
                 "can be asked, not 'otra'");
    EXPECT_EQ(host.toggles, 0);
}

TEST_F(BridgeTest, SaysWhatThisPlatformCannotTell) {
    for (const std::string_view key :
         {"plugin:window|outer_size", "plugin:window|inner_position",
          "plugin:window|cursor_position", "plugin:window|primary_monitor",
          "plugin:window|is_always_on_top", "plugin:window|activity_name",
          "plugin:window|scene_identifier", "plugin:app|register_listener"}) {
        expect_error(key, "{}", BridgeOutcome::unavailable,
                     std::string(key) + " is not available on this platform");
    }
}

TEST_F(BridgeTest, RefusesEveryoneButOwnContentInTheMainWindow) {
    // Own content under another scheme or port is another origin.
    const std::string other_scheme = (own.scheme() == "https" ? "http://" : "https://") +
                                     std::string(own.host().value_or("")) +
                                     (own.port() ? ":" + std::to_string(*own.port()) : "");
    const std::string other_port =
        std::string(own.scheme()) + "://" + std::string(own.host().value_or("")) + ":" +
        std::to_string(own.port().value_or(own.scheme() == "https" ? 443 : 80) + 1);
    struct Case {
        std::string_view key;
        std::optional<Url> caller;
        std::string_view label;
    };
    const Case cases[] = {
        {"plugin:app|version", url("https://example.com/"), "principal"},
        {"plugin:window|title", url("https://example.com/"), "principal"},
        {"plugin:window|title", url(other_scheme), "principal"},
        {"plugin:window|title", url(other_port), "principal"},
        {"plugin:window|title", url("file:///home/ana/pagina.html"), "principal"},
        // No origin from the engine, or an opaque one ("null"): nobody is known to call.
        {"plugin:app|version", std::nullopt, "principal"},
        {"plugin:window|title", std::nullopt, "principal"},
        // Own content in any window but the main one.
        {"plugin:app|version", own, "secundaria"},
        {"plugin:window|title", own, ""},
        {"plugin:window|title", own, "principal2"},
        // Commands the page is never granted, from own content in the main window.
        {"plugin:window|set_title", own, "principal"},
        {"plugin:window|close", own, "principal"},
        {"plugin:window|create", own, "principal"},
        {"plugin:opener|open_url", own, "principal"},
        {"plugin:opener|open_path", own, "principal"},
        {"plugin:app|remove_data_store", own, "principal"},
        {"plugin:App|version", own, "principal"},
        {"plugin:nada|version", own, "principal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + (c.caller ? c.caller->href() : "nobody") +
                     " in '" + std::string(c.label) + "'");
        const BridgeReply reply =
            call_from(c.caller, c.key, R"({"title":"x","url":"https://example.com/"})", c.label);
        EXPECT_EQ(reply.outcome, BridgeOutcome::refused);
        EXPECT_EQ(reply.body, refusal_body(c.key));
        // The same through dispatch, for calls read some other way.
        const BridgeReply dispatched =
            bridge.dispatch(host, BridgeCall{std::string(c.key), JsonValue::object({}),
                                             std::string(c.label), c.caller});
        EXPECT_EQ(dispatched.body, refusal_body(c.key));
    }
    EXPECT_EQ(host.questions, 0) << "a refused caller made the shell look at the window";
}

TEST_F(BridgeTest, TakesTheCallerOnlyFromTheEngine) {
    const std::string forged = to_json(JsonValue::object({
        {"origin", own.href()},
        {"caller", own.href()},
        {"label", "principal"},
        {"windowLabel", "principal"},
    }));
    const BridgeReply reply = call_from(url("https://example.com/"), "plugin:app|version", forged);
    EXPECT_EQ(reply.outcome, BridgeOutcome::refused);
    EXPECT_EQ(reply.body, refusal_body("plugin:app|version"));
}

TEST_F(BridgeTest, RefusesBeforeReadingTheArguments) {
    const std::string oversized(max_bridge_message_bytes + 1, ' ');
    for (const std::string_view body :
         {std::string_view("no es JSON"), std::string_view("[]"), std::string_view(oversized)}) {
        SCOPED_TRACE(std::string(body.substr(0, 20)) + " (" + std::to_string(body.size()) +
                     " bytes)");
        const BridgeReply reply = call_from(std::nullopt, "plugin:app|version", body);
        EXPECT_EQ(reply.body, refusal_body("plugin:app|version"));
    }
}

// The whole request as a backend hands it over. A refused caller's body is never read: reading
// one that holds a Blob ends the whole program on WebKitGTK 2.50, and any page can send one.
TEST_F(BridgeTest, AnswersRequestsAndReadsTheBodyOnlyOfCallersLetThrough) {
    const std::string own_origin = serialized_origin(own);
    const std::string version = "/plugin%3Aapp%7Cversion";
    const std::string form_error = error_body("the arguments are form data, not a JSON object");
    struct Case {
        std::string_view method;
        std::string path;
        std::optional<std::string_view> origin;
        std::string_view content_type;
        std::string_view label;
        int status;
        std::string body;
        bool read;
    };
    const Case cases[] = {
        {"POST", version, own_origin, "text/plain;charset=UTF-8", "principal", 200, version_json(),
         true},
        {"OPTIONS", version, "https://example.com", "", "", 204, "", false},
        {"GET", version, own_origin, "", "principal", 405,
         error_body("the bridge takes POST requests"), false},
        {"post", version, own_origin, "", "principal", 405,
         error_body("the bridge takes POST requests"), false},
        {"POST", version, "https://example.com", "", "principal", 403,
         refusal_body("plugin:app|version"), false},
        {"POST", version, "null", "", "principal", 403, refusal_body("plugin:app|version"), false},
        {"POST", version, "", "", "principal", 403, refusal_body("plugin:app|version"), false},
        {"POST", version, std::nullopt, "", "principal", 403, refusal_body("plugin:app|version"),
         false},
        {"POST", version, "no es un origen", "", "principal", 403,
         refusal_body("plugin:app|version"), false},
        {"POST", version, own_origin, "", "otra", 403, refusal_body("plugin:app|version"), false},
        {"POST", "/plugin%3Awindow%7Cclose", own_origin, "", "principal", 403,
         refusal_body("plugin:window|close"), false},
        {"POST", "/%FF", own_origin, "", "principal", 400,
         error_body(R"(the message names no command: its path is "/" + )"
                    "encodeURIComponent(command key)"),
         false},
        // A form never holds a JSON object; one with a file would crash WebKitGTK when read.
        {"POST", version, own_origin, "multipart/form-data; boundary=x", "principal", 400,
         form_error, false},
        {"POST", version, own_origin, "Multipart/Form-Data;boundary=x", "principal", 400,
         form_error, false},
        {"POST", version, "https://example.com", "multipart/form-data", "principal", 403,
         refusal_body("plugin:app|version"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " from " +
                     std::string(c.origin.value_or("(none)")) + " in '" + std::string(c.label) +
                     "' as " + std::string(c.content_type));
        int reads = 0;
        const BridgeResponse response =
            bridge.answer(host, BridgeRequest{c.method, c.path, c.origin, c.content_type, c.label},
                          [&reads](std::string& body) {
                              ++reads;
                              body = "{}";
                              return Status::ok();
                          });
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.preflight, c.method == "OPTIONS");
        EXPECT_EQ(reads, c.read ? 1 : 0);
    }

    // A body the backend could not read, or one over the limit, is the caller's error.
    const auto answer_with = [&](const BridgeBodyReader& read) {
        return bridge.answer(host, BridgeRequest{"POST", version, own_origin, "", "principal"},
                             read);
    };
    const BridgeResponse unreadable = answer_with([](std::string& /*body*/) {
        return Status::failure("the message could not be read: se cortó");
    });
    EXPECT_EQ(unreadable.status, 400);
    EXPECT_EQ(unreadable.body, error_body("the message could not be read: se cortó"));
    const BridgeResponse oversized = answer_with([](std::string& body) {
        body.assign(max_bridge_message_bytes + 1, ' ');
        return Status::ok();
    });
    EXPECT_EQ(oversized.status, 400);
    EXPECT_EQ(oversized.body,
              error_body("the arguments of plugin:app|version are larger than 1 MiB"));
}

TEST_F(BridgeTest, AnswersMalformedMessagesWithAnError) {
    const std::string no_command =
        R"(the message names no command: its path is "/" + encodeURIComponent(command key))";
    struct Case {
        std::string path;
        std::string body;
        std::string error;
    };
    const std::string version = "plugin%3Aapp%7Cversion";
    const Case cases[] = {
        {"", "{}", no_command},
        {"/", "{}", no_command},
        {"plugin:app|version", "{}", no_command},
        {"/plugin%3Aapp%7", "{}", no_command},
        {"/plugin%3Aapp%7Gversion", "{}", no_command},
        {"/%FF", "{}", no_command},
        {"/" + version, "no es JSON",
         "the arguments of plugin:app|version are not JSON: "
         "invalid JSON at byte 0: invalid literal"},
        {"/" + version, "{\"a\":",
         "the arguments of plugin:app|version are not JSON: "
         "invalid JSON at byte 5: unexpected end of the text"},
        {"/" + version, "[]", "the arguments of plugin:app|version must be a JSON object"},
        {"/" + version, "\"x\"", "the arguments of plugin:app|version must be a JSON object"},
        {"/" + version, std::string(100'000, '['),
         "the arguments of plugin:app|version are not JSON: invalid JSON at byte 64: nested "
         "deeper than 64 levels"},
        {"/" + version, "{\"a\":\"" + std::string(max_bridge_message_bytes, 'x') + "\"}",
         "the arguments of plugin:app|version are larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 40));
        const BridgeReply reply =
            bridge.handle(host, BridgeMessage{c.path, c.body, "principal", own});
        EXPECT_EQ(reply.outcome, BridgeOutcome::malformed);
        EXPECT_EQ(reply.body, error_body(c.error));
    }

    // Exactly the limit is still read.
    std::string largest = R"({"a":""})";
    largest.insert(6, max_bridge_message_bytes - largest.size(), 'x');
    ASSERT_EQ(largest.size(), max_bridge_message_bytes);
    expect_answer("plugin:app|version", largest, version_json());
    // A key the page did not encode reads the same.
    EXPECT_EQ(bridge.handle(host, BridgeMessage{"/plugin:app|version", "", "principal", own}).body,
              version_json());
}

TEST_F(BridgeTest, ChecksTheArgumentsOfEachCommand) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plugin:path|basename", "{}"},
        {"plugin:path|basename", R"({"path":3})"},
        {"plugin:path|join", R"({"paths":"a"})"},
        {"plugin:path|join", R"({"paths":["a",1]})"},
        {"plugin:path|resolve_directory", R"({"directory":7})"},
        {"plugin:window|monitor_from_point", R"({"x":1})"},
        {"plugin:event|listen", R"({"event":null})"},
        {"plugin:event|unlisten", R"({"event":"a","eventId":"1"})"},
        {"plugin:event|emit_to", R"({"event":"a"})"},
    };
    for (const auto& [key, body] : cases) {
        SCOPED_TRACE(std::string(key) + " " + std::string(body));
        const BridgeReply reply = call(key, body);
        EXPECT_EQ(reply.outcome, BridgeOutcome::malformed);
        EXPECT_NE(reply.body.find(R"({"error":")" + std::string(key) + ": the argument '"),
                  std::string::npos)
            << reply.body;
    }
}

TEST_F(BridgeTest, OffersEveryGrantedCommandOfItsOwnAreas) {
    const std::set<std::string_view> not_offered_areas = {"menu", "tray", "image", "resources"};
    for (const std::string_view key : config::granted_commands) {
        SCOPED_TRACE(key);
        const std::string_view area = key.substr(7, key.find('|') - 7);
        const BridgeReply reply = call(key, "{}");
        EXPECT_NE(reply.outcome, BridgeOutcome::refused) << reply.body;
        const bool not_offered =
            reply.body == error_body(std::string(key) + " is not available in this shell");
        // The web inspector is off in this program.
        EXPECT_EQ(not_offered, not_offered_areas.contains(area) ||
                                   key == "plugin:webview|internal_toggle_devtools")
            << reply.body;
    }
}

#ifndef _WIN32
TEST_F(BridgeTest, ComputesPathsOnThePlatformRules) {
    const std::string app = std::string(config::app_identifier);
    struct Case {
        std::string_view command;
        std::string_view arguments;
        std::string answer;
    };
    const Case answers[] = {
        {"normalize", R"({"path":"a/./b/../c/"})", R"("a/c")"},
        {"normalize", R"({"path":""})", R"(".")"},
        {"normalize", R"({"path":"/../x"})", R"("/x")"},
        {"normalize", R"({"path":"//a//b"})", R"("/a/b")"},
        {"join", R"({"paths":["a","b/c","../d"]})", R"("a/b/d")"},
        {"join", R"({"paths":["a","/abs","x"]})", R"("/abs/x")"},
        {"join", R"({"paths":[]})", R"(".")"},
        {"resolve", R"({"paths":["x","./y"]})", R"("/home/ana/trabajo/x/y")"},
        {"resolve", R"({"paths":["/y","z"]})", R"("/y/z")"},
        {"dirname", R"({"path":"/a/b/"})", R"("/a")"},
        {"dirname", R"({"path":"/a"})", R"("/")"},
        {"dirname", R"({"path":"a/b.txt"})", R"("a")"},
        {"basename", R"({"path":"/a/b.txt"})", R"("b.txt")"},
        {"basename", R"({"path":"/a/b.txt/"})", R"("b.txt")"},
        {"basename", R"({"path":"/a/b.txt","ext":".txt"})", R"("b")"},
        {"basename", R"({"path":"/a/b.txt","ext":"b.txt"})", R"("b.txt")"},
        {"basename", R"({"path":"..","ext":null})", R"("..")"},
        {"extname", R"({"path":"a/b.tar.gz"})", R"("gz")"},
        {"is_absolute", R"({"path":"/a"})", "true"},
        {"is_absolute", R"({"path":"a/b"})", "false"},
        {"resolve_directory", R"({"directory":"download"})", R"("/home/ana/Descargas")"},
        {"resolve_directory", R"({"directory":"download","path":"x/../y"})",
         R"("/home/ana/Descargas/y")"},
        {"resolve_directory", R"({"directory":"appData"})",
         to_json(JsonValue("/home/ana/.local/share/" + app))},
        {"resolve_directory", R"({"directory":"appConfig","path":"ajustes.json"})",
         to_json(JsonValue("/home/ana/.config/" + app + "/ajustes.json"))},
        {"resolve_directory", R"({"directory":"appLog"})",
         to_json(JsonValue("/home/ana/.local/share/" + app + "/logs"))},
    };
    for (const Case& c : answers) {
        expect_answer("plugin:path|" + std::string(c.command), c.arguments, c.answer);
    }

    const Case failures[] = {
        {"dirname", R"({"path":"a"})", "'a' has no parent folder"},
        {"dirname", R"({"path":"/"})", "'/' has no parent folder"},
        {"basename", R"({"path":"/"})", "'/' has no last component"},
        {"extname", R"({"path":".bashrc"})", "'.bashrc' has no extension"},
        {"extname", R"({"path":"a."})", "'a.' has no extension"},
        {"extname", R"({"path":"a/"})", "'a/' has no extension"},
        {"resolve_directory", R"({"directory":"nada"})", "unknown folder 'nada'"},
        {"resolve_directory", R"({"directory":"video"})", "this user has no video folder"},
    };
    for (const Case& c : failures) {
        const std::string key = "plugin:path|" + std::string(c.command);
        expect_error(key, c.arguments, BridgeOutcome::failed, key + ": " + c.answer);
    }
    expect_error("plugin:path|resolve_directory", R"({"directory":"download","path":"/etc"})",
                 BridgeOutcome::malformed,
                 "plugin:path|resolve_directory: the argument 'path' must be a relative path");
}
#endif

TEST_F(BridgeTest, DeliversEventsToTheirListeners) {
    host.webview = 7;
    expect_answer("plugin:event|listen", R"({"event":"guardado"})", "1");
    expect_answer("plugin:event|listen", R"({"event":"otro"})", "2");
    host.webview = 8; // a pop-up of the same window
    expect_answer("plugin:event|listen", R"({"event":"guardado"})", "3");

    expect_answer("plugin:event|emit", R"({"event":"guardado","payload":{"n":[1,"dos"]}})", "null");
    const std::vector<std::pair<WebviewId, std::string>> both = {
        {7, std::string(R"({"event":"guardado","id":1,"payload":{"n":[1,"dos"]}})")},
        {8, std::string(R"({"event":"guardado","id":3,"payload":{"n":[1,"dos"]}})")},
    };
    EXPECT_EQ(host.events, both);

    host.events.clear();
    expect_answer("plugin:event|emit_to", R"({"target":"otra","event":"guardado"})", "null");
    EXPECT_TRUE(host.events.empty());
    expect_answer("plugin:event|emit_to", R"({"target":{"label":"principal"},"event":"otro"})",
                  "null");
    const std::vector<std::pair<WebviewId, std::string>> other = {
        {7, std::string(R"({"event":"otro","id":2,"payload":null})")}};
    EXPECT_EQ(host.events, other);

    // Only the web view that listens can end its listener.
    host.events.clear();
    host.webview = 8;
    expect_answer("plugin:event|unlisten", R"({"event":"guardado","eventId":1})", "null");
    expect_answer("plugin:event|unlisten", R"({"event":"guardado","eventId":3})", "null");
    expect_answer("plugin:event|emit", R"({"event":"guardado"})", "null");
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, 7u);

    // A web view that is gone, or shows another document, hears nothing more.
    host.events.clear();
    host.gone = {7};
    expect_answer("plugin:event|emit", R"({"event":"guardado"})", "null");
    host.gone.clear();
    expect_answer("plugin:event|emit", R"({"event":"otro"})", "null");
    EXPECT_TRUE(host.events.empty());
    expect_answer("plugin:event|listen", R"({"event":"guardado"})", "4");
    bridge.forget_webview(8);
    expect_answer("plugin:event|emit", R"({"event":"guardado"})", "null");
    EXPECT_TRUE(host.events.empty());

    expect_error("plugin:event|listen", R"({"event":"con espacio"})", BridgeOutcome::malformed,
                 "plugin:event|listen: the argument 'event' must be 1 to 128 letters, digits, "
                 "'-', '/', ':' or '_'");
    expect_error("plugin:event|emit", R"({"event":""})", BridgeOutcome::malformed,
                 "plugin:event|emit: the argument 'event' must be 1 to 128 letters, digits, "
                 "'-', '/', ':' or '_'");
}

TEST_F(BridgeTest, LimitsTheListenersOfOnePage) {
    for (std::size_t i = 0; i < EventChannel::max_listeners_per_webview; ++i) {
        ASSERT_EQ(call("plugin:event|listen", R"({"event":"e"})").outcome, BridgeOutcome::ok);
    }
    expect_error("plugin:event|listen", R"({"event":"e"})", BridgeOutcome::failed,
                 "plugin:event|listen: this page already has 1000 listeners");
    host.webview = 9;
    expect_answer("plugin:event|listen", R"({"event":"e"})", "1001");
}

TEST(BridgeFormatTest, ReadsCommandKeysFromPaths) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/plugin%3Aapp%7Cversion", "plugin:app|version"},
        {"/plugin%3aapp%7cversion", "plugin:app|version"},
        {"/plugin:app|version", "plugin:app|version"},
        {"/%C3%B1", "\xC3\xB1"},
        {"/a%2Fb", "a/b"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"x", std::nullopt},
        {"/%", std::nullopt},
        {"/%3", std::nullopt},
        {"/%G0", std::nullopt},
        {"/%FF", std::nullopt},
    };
    for (const auto& [path, key] : cases) {
        EXPECT_EQ(command_key_from_path(path), key) << path;
    }
}

TEST(BridgeFormatTest, SerializesOriginsAsBrowsersDo) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://orvante.com/", "https://orvante.com"},
        {"https://ORVANTE.com:443/a?b#c", "https://orvante.com"},
        {"http://127.0.0.1:8766/x", "http://127.0.0.1:8766"},
        {"http://[::1]:80/", "http://[::1]"},
        {"http://user:pw@localhost:8080/", "http://localhost:8080"},
    };
    for (const auto& [address, origin] : cases) {
        EXPECT_EQ(serialized_origin(url(address)), origin) << address;
    }
}

} // namespace
} // namespace orvante::shell
