#include "scenario.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>

namespace orvante::testing::webview2 {

namespace {

using shell::JsonValue;

constexpr std::array step_kinds{
    "load",
    "navigation_start",
    "navigation_commit",
    "navigation_complete",
    "new_window",
    "external_uri",
    "download",
    "download_progress",
    "download_state",
    "download_block",
    "request",
    "frame",
    "frame_destroyed",
    "web_message",
    "process_failed",
    "activate",
    "resize",
    "minimize",
    "maximize",
    "restore",
    "geometry",
    "fullscreen",
    "dpi_changed",
    "close",
    "window_close",
    "beforeunload",
    "unload_answer",
    "unload_timeout",
    "windows",
    "sample",
    "clock",
};

constexpr std::array failable_calls{
    "CreateCoreWebView2EnvironmentWithOptions",
    "CreateCoreWebView2Controller",
};

// The steps that name a download must name one.
bool needs_id(std::string_view kind) {
    return kind.starts_with("download");
}

std::optional<std::size_t> whole_number(const JsonValue* value) {
    const double* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr || *number < 0 || std::floor(*number) != *number || *number > 1e12) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*number);
}

// The member `key` of a set-up line when it is one of `allowed`.
std::optional<std::string> choice(const JsonValue& line, std::string_view key,
                                  std::initializer_list<std::string_view> allowed) {
    const JsonValue* value = line.find(key);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    if (text == nullptr || std::find(allowed.begin(), allowed.end(), *text) == allowed.end()) {
        return std::nullopt;
    }
    return *text;
}

std::optional<std::string> read_setup(const JsonValue& line, const std::string& kind,
                                      Setup& setup) {
    if (kind == "runtime") {
        const JsonValue* version = line.find("version");
        if (version == nullptr) {
            return "a runtime line needs \"version\" (a string, or null for no runtime)";
        }
        if (version->is_null()) {
            setup.version.reset();
        } else if (const std::string* text = version->if_string();
                   text != nullptr && major_version(*text)) {
            setup.version = *text;
        } else {
            return "\"version\" must be a version string such as \"131.0.2903.70\", or null";
        }
        return std::nullopt;
    }
    if (kind == "interfaces") {
        for (const auto& [key, value] : *line.if_object()) {
            if (key == "setup") {
                continue;
            }
            const auto highest = whole_number(&value);
            if (!highest || *highest == 0) {
                return "\"" + key + "\" must be a version number from 1";
            }
            setup.interfaces[key] = static_cast<unsigned>(*highest);
        }
        return std::nullopt;
    }
    if (kind == "fail") {
        FailureRule rule;
        const JsonValue* call = line.find("call");
        if (call == nullptr || call->if_string() == nullptr ||
            std::find(failable_calls.begin(), failable_calls.end(), *call->if_string()) ==
                failable_calls.end()) {
            return "\"call\" must be CreateCoreWebView2EnvironmentWithOptions or "
                   "CreateCoreWebView2Controller";
        }
        rule.call = *call->if_string();
        if (const JsonValue* never = line.find("never"); never != nullptr) {
            if (never->if_bool() == nullptr) {
                return "\"never\" must be true or false";
            }
            rule.never = *never->if_bool();
        }
        const JsonValue* result = line.find("hresult");
        const auto hresult = result != nullptr ? parse_hresult(*result) : std::nullopt;
        if (!rule.never && (!hresult || *hresult >= 0)) {
            return "\"hresult\" must be a failure HRESULT such as \"0x8007139F\"";
        }
        rule.result = hresult.value_or(0);
        if (const JsonValue* attempt = line.find("attempt"); attempt != nullptr) {
            const auto number = whole_number(attempt);
            if (!number || *number == 0) {
                return "\"attempt\" must be a number from 1";
            }
            rule.attempt = static_cast<unsigned>(*number);
        }
        if (const JsonValue* sync = line.find("sync"); sync != nullptr) {
            if (sync->if_bool() == nullptr) {
                return "\"sync\" must be true or false";
            }
            rule.sync = *sync->if_bool();
        }
        setup.failures.push_back(std::move(rule));
        return std::nullopt;
    }
    if (kind == "navigation_failure") {
        const JsonValue* uri = line.find("uri");
        const JsonValue* error = line.find("error");
        if (uri == nullptr || uri->if_string() == nullptr || error == nullptr ||
            error->if_string() == nullptr) {
            return "a navigation_failure line needs \"uri\" and \"error\"";
        }
        NavigationFailure failure{*uri->if_string(), *error->if_string(), std::nullopt};
        if (const JsonValue* times = line.find("times"); times != nullptr) {
            const auto number = whole_number(times);
            if (!number || *number == 0) {
                return "\"times\" must be a number from 1";
            }
            failure.times = static_cast<unsigned>(*number);
        }
        setup.navigation_failures.push_back(std::move(failure));
        return std::nullopt;
    }
    if (kind == "origin_header") {
        const JsonValue* exposed = line.find("exposed");
        if (exposed == nullptr || exposed->if_bool() == nullptr) {
            return "an origin_header line needs \"exposed\": true or false";
        }
        setup.origin_exposed = *exposed->if_bool();
        return std::nullopt;
    }
    if (kind == "frame_web_messages") {
        const auto unsubscribed = choice(line, "unsubscribed", {"unheard", "unsent"});
        if (!unsubscribed) {
            return "\"unsubscribed\" must be \"unheard\" or \"unsent\"";
        }
        setup.unsubscribed_frames_have_webview = *unsubscribed == "unheard";
        return std::nullopt;
    }
    if (kind == "shell_execute") {
        const JsonValue* pumps = line.find("pumps");
        if (pumps == nullptr || pumps->if_bool() == nullptr) {
            return "a shell_execute line needs \"pumps\": true or false";
        }
        setup.shell_pumps = *pumps->if_bool();
        return std::nullopt;
    }
    if (kind == "fullscreen_end") {
        const JsonValue* raised = line.find("raised");
        if (raised == nullptr || raised->if_bool() == nullptr) {
            return "a fullscreen_end line needs \"raised\": true or false";
        }
        setup.fullscreen_end_raised = *raised->if_bool();
        return std::nullopt;
    }
    if (kind == "popup_downloads") {
        const JsonValue* reach = line.find("reach");
        const std::string* text = reach != nullptr ? reach->if_string() : nullptr;
        if (text == nullptr || (*text != "popup" && *text != "opener")) {
            return "\"reach\" must be \"popup\" or \"opener\"";
        }
        setup.popup_downloads_reach_opener = *text == "opener";
        return std::nullopt;
    }
    if (kind == "closed_webview_downloads") {
        const auto handlers = choice(line, "handlers", {"released", "silent"});
        if (!handlers) {
            return "\"handlers\" must be \"released\" or \"silent\"";
        }
        setup.closed_view_handlers_kept = *handlers == "silent";
        return std::nullopt;
    }
    if (kind == "saved_permission") {
        const JsonValue* permission = line.find("permission");
        const JsonValue* origin = line.find("origin");
        const auto state = choice(line, "state", {"allow", "deny"});
        if (permission == nullptr || permission->if_string() == nullptr || origin == nullptr ||
            origin->if_string() == nullptr || !state) {
            return "a saved_permission line needs \"permission\", \"origin\" and \"state\" "
                   "(\"allow\" or \"deny\")";
        }
        setup.saved_permissions.push_back(
            SavedPermission{*permission->if_string(), *origin->if_string(), *state});
        return std::nullopt;
    }
    if (kind == "permission_prompt") {
        const auto answer = choice(line, "answer", {"allow", "block", "dismiss"});
        if (!answer) {
            return "\"answer\" must be \"allow\", \"block\" or \"dismiss\"";
        }
        setup.permission_prompt_answer = *answer;
        return std::nullopt;
    }
    if (kind == "cancelled_navigations") {
        const JsonValue* completed = line.find("completed");
        if (completed == nullptr || completed->if_bool() == nullptr) {
            return "a cancelled_navigations line needs \"completed\": true or false";
        }
        setup.cancelled_navigations_complete = *completed->if_bool();
        return std::nullopt;
    }
    if (kind == "saved_permission_events") {
        const JsonValue* raised = line.find("raised");
        if (raised == nullptr || raised->if_bool() == nullptr) {
            return "a saved_permission_events line needs \"raised\": true or false";
        }
        setup.saved_permission_raises_event = *raised->if_bool();
        return std::nullopt;
    }
    if (kind == "shutdown") {
        const auto partial = choice(line, "partial", {"kept", "removed"});
        if (!partial) {
            return "\"partial\" must be \"kept\" or \"removed\"";
        }
        setup.shutdown_removes_partials = *partial == "removed";
        return std::nullopt;
    }
    if (kind == "cancel") {
        const auto partial = choice(line, "partial", {"kept", "removed"});
        if (!partial) {
            return "\"partial\" must be \"kept\" or \"removed\"";
        }
        setup.cancel_keeps_partial = *partial == "kept";
        return std::nullopt;
    }
    if (kind == "proposals") {
        const JsonValue* count = line.find("count_downloads_in_progress");
        if (count == nullptr || count->if_bool() == nullptr) {
            return "a proposals line needs \"count_downloads_in_progress\": true or false";
        }
        setup.proposals_count_downloads = *count->if_bool();
        return std::nullopt;
    }
    return "unknown setup \"" + kind + "\"";
}

std::optional<std::string> read_step(const JsonValue& line, const std::string& kind, Step& step) {
    if (std::find(step_kinds.begin(), step_kinds.end(), kind) == step_kinds.end()) {
        return "unknown step \"" + kind + "\"";
    }
    step.kind = kind;
    step.fields = line;
    if (needs_id(kind) && !step.text("id")) {
        return "a " + kind + " step needs \"id\"";
    }
    if ((kind == "download" || kind == "new_window" || kind == "request" ||
         kind == "external_uri") &&
        !step.text("uri")) {
        return "a " + kind + " step needs \"uri\"";
    }
    if (kind.starts_with("frame") && !step.text("name")) {
        return "a " + kind + " step needs \"name\"";
    }
    if (kind == "web_message" && (line.find("text") != nullptr) == (line.find("json") != nullptr)) {
        return "a web_message step needs either \"text\" or \"json\"";
    }
    if (kind == "web_message" && line.find("text") != nullptr && !step.text("text")) {
        return "a web_message step's \"text\" must be a string";
    }
    if (kind == "web_message" && line.find("repeat") != nullptr) {
        const auto times = whole_number(line.find("repeat"));
        if (!times || *times == 0) {
            return "a web_message step's \"repeat\" must be a whole number from 1";
        }
    }
    if (kind == "web_message" && line.find("id") != nullptr && !step.text("id")) {
        return "a web_message step's \"id\" must be a string";
    }
    if (kind == "download_state" && !step.text("state")) {
        return "a download_state step needs \"state\"";
    }
    if (kind == "clock") {
        const auto rate = whole_number(line.find("rate"));
        if (!rate || *rate == 0 || *rate > 1000) {
            return "a clock step needs \"rate\", a whole number from 1 to 1000";
        }
    }
    if (kind == "process_failed" && !step.text("kind")) {
        return "a process_failed step needs \"kind\"";
    }
    if (const JsonValue* wait = line.find("wait_for"); wait != nullptr) {
        Wait condition;
        const JsonValue* method = wait->find("method");
        const JsonValue* event = wait->find("event");
        const JsonValue* absent = wait->find("absent");
        const int given = (method != nullptr) + (event != nullptr) + (absent != nullptr);
        if (given == 1 && method != nullptr && method->if_string() != nullptr) {
            condition.method = *method->if_string();
        } else if (given == 1 && event != nullptr && event->if_string() != nullptr) {
            condition.event = *event->if_string();
        } else if (given == 1 && absent != nullptr && absent->if_string() != nullptr &&
                   !absent->if_string()->empty()) {
            condition.absent = *absent->if_string();
        } else {
            return "\"wait_for\" needs one of \"method\", \"event\" or \"absent\", a string";
        }
        if (const JsonValue* count = wait->find("count"); count != nullptr) {
            const auto number = whole_number(count);
            if (!number || *number == 0) {
                return "\"count\" must be a number from 1";
            }
            condition.count = *number;
        }
        step.wait = std::move(condition);
    }
    if (const JsonValue* delay = line.find("delay_ms"); delay != nullptr) {
        const auto number = whole_number(delay);
        if (!number || *number > 600000) {
            return "\"delay_ms\" must be a number of milliseconds up to 600000";
        }
        step.delay_ms = static_cast<unsigned>(*number);
    }
    if (const JsonValue* joined = line.find("with_next"); joined != nullptr) {
        if (joined->if_bool() == nullptr) {
            return "\"with_next\" must be true or false";
        }
        step.with_next = *joined->if_bool();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> Step::text(std::string_view key) const {
    const JsonValue* value = fields.find(key);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<double> Step::number_field(std::string_view key) const {
    const JsonValue* value = fields.find(key);
    const double* found = value != nullptr ? value->if_number() : nullptr;
    return found != nullptr ? std::optional<double>(*found) : std::nullopt;
}

std::optional<bool> Step::flag(std::string_view key) const {
    const JsonValue* value = fields.find(key);
    const bool* flag = value != nullptr ? value->if_bool() : nullptr;
    return flag != nullptr ? std::optional<bool>(*flag) : std::nullopt;
}

Scenario parse_scenario(std::string_view text) {
    Scenario scenario;
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        ++line_number;
        if (line_number == 1 && line.starts_with("\xEF\xBB\xBF")) {
            line.remove_prefix(3); // a byte order mark some editors write
        }
        while (!line.empty() &&
               (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        const auto refuse = [&](const std::string& message) {
            scenario.errors.push_back("line " + std::to_string(line_number) + ": " + message);
        };
        auto parsed = shell::parse_json(line);
        if (!parsed) {
            refuse(parsed.error());
            continue;
        }
        const JsonValue& value = parsed.value();
        const JsonValue* setup = value.find("setup");
        const JsonValue* step = value.find("step");
        if ((setup == nullptr) == (step == nullptr)) {
            refuse("a line needs either \"setup\" or \"step\"");
            continue;
        }
        const JsonValue* kind = setup != nullptr ? setup : step;
        if (kind->if_string() == nullptr) {
            refuse("\"setup\" and \"step\" name a kind, as a string");
            continue;
        }
        if (setup != nullptr) {
            if (const auto error = read_setup(value, *kind->if_string(), scenario.setup)) {
                refuse(*error);
            }
            continue;
        }
        Step entry;
        entry.line = line_number;
        if (const auto error = read_step(value, *kind->if_string(), entry)) {
            refuse(*error);
            continue;
        }
        entry.number = scenario.steps.size() + 1;
        scenario.steps.push_back(std::move(entry));
    }
    return scenario;
}

std::optional<std::int32_t> parse_hresult(const JsonValue& value) {
    if (const double* number = value.if_number(); number != nullptr) {
        if (std::floor(*number) != *number || *number < -2147483648.0 || *number > 4294967295.0) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(
            *number < 0 ? static_cast<std::int64_t>(*number) + 4294967296LL
                        : static_cast<std::int64_t>(*number)));
    }
    const std::string* text = value.if_string();
    if (text == nullptr || text->size() < 3 || text->size() > 10 ||
        !(text->starts_with("0x") || text->starts_with("0X"))) {
        return std::nullopt;
    }
    std::uint32_t bits = 0;
    const char* first = text->data() + 2;
    const char* last = text->data() + text->size();
    const auto [end, error] = std::from_chars(first, last, bits, 16);
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(bits);
}

std::optional<unsigned> major_version(std::string_view version) {
    unsigned major = 0;
    const auto [end, error] =
        std::from_chars(version.data(), version.data() + version.size(), major);
    if (error != std::errc() || end == version.data() ||
        (end != version.data() + version.size() && *end != '.')) {
        return std::nullopt;
    }
    return major;
}

} // namespace orvante::testing::webview2
