#include "shell/bridge.hpp"

#include "shell/bridge_path.hpp"
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#ifndef ORVANTE_SHELL_VERSION
#error "the build defines ORVANTE_SHELL_VERSION as the project version"
#endif

namespace orvante::shell {

std::string_view shell_version() {
    return ORVANTE_SHELL_VERSION;
}

int http_status(BridgeOutcome outcome) {
    switch (outcome) {
    case BridgeOutcome::ok:
        return 200;
    case BridgeOutcome::malformed:
        return 400;
    case BridgeOutcome::refused:
        return 403;
    case BridgeOutcome::failed:
        return 500;
    case BridgeOutcome::unavailable:
        return 501;
    }
    return 500;
}

std::optional<std::string> command_key_from_path(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    const auto hex_value = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::string key;
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '%') {
            key.push_back(path[i]);
            continue;
        }
        const int high = i + 2 < path.size() ? hex_value(path[i + 1]) : -1;
        const int low = high >= 0 ? hex_value(path[i + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        key.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (key.empty() || !is_valid_utf8(key)) {
        return std::nullopt;
    }
    return key;
}

namespace {

struct CommandAnswer {
    BridgeOutcome outcome = BridgeOutcome::ok;
    JsonValue value;
    std::string error;
};

CommandAnswer answer(JsonValue value) {
    return CommandAnswer{BridgeOutcome::ok, std::move(value), {}};
}

CommandAnswer error(BridgeOutcome outcome, std::string text) {
    return CommandAnswer{outcome, nullptr, std::move(text)};
}

BridgeReply to_reply(const CommandAnswer& result) {
    if (result.outcome == BridgeOutcome::ok) {
        return BridgeReply{BridgeOutcome::ok, to_json(result.value)};
    }
    return BridgeReply{result.outcome, to_json(JsonValue::object({{"error", result.error}}))};
}

struct Invocation {
    const AppContext& context;
    BridgeHost& host;
    const BridgeCall& call;
    EventChannel& events;

    const std::string& key() const { return call.key; }
    const JsonValue* argument(std::string_view name) const { return call.arguments.find(name); }
};

CommandAnswer not_on_this_platform(const Invocation& in) {
    return error(BridgeOutcome::unavailable, in.key() + " is not available on this platform");
}

CommandAnswer not_in_this_shell(std::string_view key) {
    return error(BridgeOutcome::unavailable, std::string(key) + " is not available in this shell");
}

CommandAnswer bad_argument(const Invocation& in, std::string_view name, std::string_view what) {
    return error(BridgeOutcome::malformed, in.key() + ": the argument '" + std::string(name) +
                                               "' must be " + std::string(what));
}

CommandAnswer failure(const Invocation& in, std::string_view text) {
    return error(BridgeOutcome::failed, in.key() + ": " + std::string(text));
}

// A required string argument, or the answer that reports it missing.
const std::string* string_argument(const Invocation& in, std::string_view name,
                                   CommandAnswer& missing) {
    const JsonValue* value = in.argument(name);
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    if (text == nullptr) {
        missing = bad_argument(in, name, "a string");
    }
    return text;
}

// A required array of strings.
std::optional<std::vector<std::string>>
strings_argument(const Invocation& in, std::string_view name, CommandAnswer& missing) {
    const JsonValue* value = in.argument(name);
    const JsonArray* items = value != nullptr ? value->if_array() : nullptr;
    std::vector<std::string> texts;
    if (items != nullptr) {
        for (const JsonValue& item : *items) {
            if (item.if_string() == nullptr) {
                items = nullptr;
                break;
            }
            texts.push_back(*item.if_string());
        }
    }
    if (items == nullptr) {
        missing = bad_argument(in, name, "an array of strings");
        return std::nullopt;
    }
    return texts;
}

std::optional<double> number_argument(const Invocation& in, std::string_view name,
                                      CommandAnswer& missing) {
    const JsonValue* value = in.argument(name);
    const double* number = value != nullptr ? value->if_number() : nullptr;
    if (number == nullptr) {
        missing = bad_argument(in, name, "a number");
        return std::nullopt;
    }
    return *number;
}

JsonValue size_json(const PhysicalSize& size) {
    return JsonValue::object({{"width", size.width}, {"height", size.height}});
}

JsonValue position_json(const PhysicalPosition& position) {
    return JsonValue::object({{"x", position.x}, {"y", position.y}});
}

JsonValue monitor_json(const std::optional<MonitorInfo>& monitor) {
    if (!monitor) {
        return nullptr;
    }
    return JsonValue::object({
        {"name", monitor->name ? JsonValue(*monitor->name) : JsonValue()},
        {"position", position_json(monitor->position)},
        {"size", size_json(monitor->size)},
        {"scaleFactor", monitor->scale_factor},
    });
}

// ---- app ----

CommandAnswer app_version(Invocation& in) {
    return answer(in.context.settings.app_version);
}

CommandAnswer app_name(Invocation& in) {
    return answer(in.context.settings.product_name);
}

CommandAnswer app_shell_version(Invocation& /*in*/) {
    return answer(shell_version());
}

CommandAnswer app_identifier(Invocation& in) {
    return answer(in.context.settings.app_identifier);
}

// The program is not told how it was packaged (it may run from a build folder), so it does not
// claim a package format.
CommandAnswer app_bundle_type(Invocation& /*in*/) {
    return answer(nullptr);
}

CommandAnswer app_supports_multiple_windows(Invocation& /*in*/) {
    return answer(true);
}

// ---- window and webview: they answer for the calling window only ----

std::optional<CommandAnswer> other_window_asked(const Invocation& in) {
    const JsonValue* label = in.argument("label");
    if (label == nullptr || label->is_null()) {
        return std::nullopt;
    }
    if (label->if_string() == nullptr) {
        return bad_argument(in, "label", "a string");
    }
    if (*label->if_string() != in.call.window_label) {
        return failure(in, "only the calling window '" + in.call.window_label +
                               "' can be asked, not '" + *label->if_string() + "'");
    }
    return std::nullopt;
}

template <WindowFlag flag> CommandAnswer window_flag(Invocation& in) {
    const auto value = in.host.window_flag(flag);
    return value ? answer(*value) : not_on_this_platform(in);
}

CommandAnswer window_title(Invocation& in) {
    return answer(in.host.window_title());
}

CommandAnswer window_scale_factor(Invocation& in) {
    return answer(in.host.scale_factor());
}

template <auto getter> CommandAnswer window_size(Invocation& in) {
    const std::optional<PhysicalSize> size = (in.host.*getter)();
    return size ? answer(size_json(*size)) : not_on_this_platform(in);
}

template <auto getter> CommandAnswer window_position(Invocation& in) {
    const std::optional<PhysicalPosition> position = (in.host.*getter)();
    return position ? answer(position_json(*position)) : not_on_this_platform(in);
}

CommandAnswer window_cursor_position(Invocation& in) {
    const auto position = in.host.cursor_position();
    return position ? answer(position_json(*position)) : not_on_this_platform(in);
}

CommandAnswer window_theme(Invocation& in) {
    const auto theme = in.host.theme();
    if (!theme) {
        return not_on_this_platform(in);
    }
    return answer(*theme == Theme::dark ? "dark" : "light");
}

CommandAnswer window_current_monitor(Invocation& in) {
    const auto monitor = in.host.current_monitor();
    return monitor ? answer(monitor_json(*monitor)) : not_on_this_platform(in);
}

CommandAnswer window_primary_monitor(Invocation& in) {
    const auto monitor = in.host.primary_monitor();
    return monitor ? answer(monitor_json(*monitor)) : not_on_this_platform(in);
}

CommandAnswer window_available_monitors(Invocation& in) {
    const auto monitors = in.host.available_monitors();
    if (!monitors) {
        return not_on_this_platform(in);
    }
    JsonArray list;
    for (const MonitorInfo& monitor : *monitors) {
        list.push_back(monitor_json(monitor));
    }
    return answer(std::move(list));
}

// Both coordinates are physical pixels of the virtual screen.
CommandAnswer window_monitor_from_point(Invocation& in) {
    CommandAnswer missing;
    const auto x = number_argument(in, "x", missing);
    const auto y = x ? number_argument(in, "y", missing) : std::nullopt;
    if (!y) {
        return missing;
    }
    const auto monitors = in.host.available_monitors();
    if (!monitors) {
        return not_on_this_platform(in);
    }
    for (const MonitorInfo& monitor : *monitors) {
        const auto& at = monitor.position;
        if (*x >= static_cast<double>(at.x) && *y >= static_cast<double>(at.y) &&
            *x < static_cast<double>(at.x + monitor.size.width) &&
            *y < static_cast<double>(at.y + monitor.size.height)) {
            return answer(monitor_json(monitor));
        }
    }
    return answer(nullptr);
}

CommandAnswer window_get_all_windows(Invocation& in) {
    JsonArray labels;
    for (std::string& label : in.host.window_labels()) {
        labels.emplace_back(std::move(label));
    }
    return answer(std::move(labels));
}

CommandAnswer window_toggle_maximize(Invocation& in) {
    in.host.toggle_maximize();
    return answer(nullptr);
}

// Phone and tablet concepts.
CommandAnswer not_on_desktop(Invocation& in) {
    return not_on_this_platform(in);
}

// The shell's web views are its windows' only content, so each carries its window's label.
CommandAnswer webview_get_all(Invocation& in) {
    JsonArray views;
    for (const std::string& label : in.host.window_labels()) {
        views.push_back(JsonValue::object({{"label", label}, {"windowLabel", label}}));
    }
    return answer(std::move(views));
}

CommandAnswer webview_size(Invocation& in) {
    return answer(size_json(in.host.webview_size()));
}

CommandAnswer webview_position(Invocation& in) {
    return answer(position_json(in.host.webview_position()));
}

// ---- path ----

template <std::optional<std::string> (*part)(std::string_view)>
CommandAnswer path_part(Invocation& in, std::string_view none) {
    CommandAnswer missing;
    const std::string* path = string_argument(in, "path", missing);
    if (path == nullptr) {
        return missing;
    }
    auto result = part(*path);
    return result ? answer(std::move(*result))
                  : failure(in, "'" + *path + "' " + std::string(none));
}

CommandAnswer path_normalize(Invocation& in) {
    CommandAnswer missing;
    const std::string* path = string_argument(in, "path", missing);
    return path != nullptr ? answer(normalize_path(*path)) : missing;
}

CommandAnswer path_join(Invocation& in) {
    CommandAnswer missing;
    const auto parts = strings_argument(in, "paths", missing);
    return parts ? answer(join_paths(*parts)) : missing;
}

CommandAnswer path_resolve(Invocation& in) {
    CommandAnswer missing;
    const auto parts = strings_argument(in, "paths", missing);
    if (!parts) {
        return missing;
    }
    const auto current = in.host.current_folder();
    if (!current) {
        return failure(in, "the current folder is not known");
    }
    return answer(resolve_paths(*parts, *current));
}

CommandAnswer path_dirname_command(Invocation& in) {
    return path_part<path_dirname>(in, "has no parent folder");
}

CommandAnswer path_extname_command(Invocation& in) {
    return path_part<path_extname>(in, "has no extension");
}

CommandAnswer path_basename_command(Invocation& in) {
    CommandAnswer missing;
    const std::string* path = string_argument(in, "path", missing);
    if (path == nullptr) {
        return missing;
    }
    const JsonValue* ext = in.argument("ext");
    if (ext != nullptr && !ext->is_null() && ext->if_string() == nullptr) {
        return bad_argument(in, "ext", "a string");
    }
    auto name = path_basename(*path);
    if (!name) {
        return failure(in, "'" + *path + "' has no last component");
    }
    // As Node's path.basename: a matching suffix goes, unless it is the whole name.
    if (ext != nullptr && ext->if_string() != nullptr) {
        const std::string& suffix = *ext->if_string();
        if (!suffix.empty() && name->size() > suffix.size() && name->ends_with(suffix)) {
            name->resize(name->size() - suffix.size());
        }
    }
    return answer(std::move(*name));
}

CommandAnswer path_is_absolute_command(Invocation& in) {
    CommandAnswer missing;
    const std::string* path = string_argument(in, "path", missing);
    return path != nullptr ? answer(path_is_absolute(*path)) : missing;
}

struct FolderName {
    std::string_view name;
    KnownFolder folder;
    bool per_application; // the application's own folder inside it
    std::string_view below;
};

constexpr auto folder_names = std::to_array<FolderName>({
    {"audio", KnownFolder::audio, false, ""},
    {"cache", KnownFolder::cache, false, ""},
    {"config", KnownFolder::config, false, ""},
    {"data", KnownFolder::data, false, ""},
    {"localData", KnownFolder::local_data, false, ""},
    {"desktop", KnownFolder::desktop, false, ""},
    {"document", KnownFolder::document, false, ""},
    {"download", KnownFolder::download, false, ""},
    {"font", KnownFolder::font, false, ""},
    {"home", KnownFolder::home, false, ""},
    {"picture", KnownFolder::picture, false, ""},
    {"public", KnownFolder::public_share, false, ""},
    {"runtime", KnownFolder::runtime, false, ""},
    {"template", KnownFolder::template_folder, false, ""},
    {"temp", KnownFolder::temp, false, ""},
    {"video", KnownFolder::video, false, ""},
    {"appCache", KnownFolder::cache, true, ""},
    {"appConfig", KnownFolder::config, true, ""},
    {"appData", KnownFolder::data, true, ""},
    {"appLocalData", KnownFolder::local_data, true, ""},
    {"appLog", KnownFolder::local_data, true, "logs"},
});

CommandAnswer path_resolve_directory(Invocation& in) {
    CommandAnswer missing;
    const std::string* name = string_argument(in, "directory", missing);
    if (name == nullptr) {
        return missing;
    }
    const JsonValue* below = in.argument("path");
    if (below != nullptr && !below->is_null() && below->if_string() == nullptr) {
        return bad_argument(in, "path", "a string");
    }
    const auto entry = std::find_if(folder_names.begin(), folder_names.end(),
                                    [name](const FolderName& item) { return item.name == *name; });
    if (entry == folder_names.end()) {
        return failure(in, "unknown folder '" + *name + "'");
    }
    const auto base = in.host.known_folder(entry->folder);
    if (!base) {
        return failure(in, "this user has no " + *name + " folder");
    }
    std::vector<std::string> parts{path_text_lossy(*base)};
    if (entry->per_application) {
        parts.push_back(in.context.settings.app_identifier);
    }
    if (!entry->below.empty()) {
        parts.emplace_back(entry->below);
    }
    if (below != nullptr && below->if_string() != nullptr) {
        if (path_is_absolute(*below->if_string())) {
            return bad_argument(in, "path", "a relative path");
        }
        parts.push_back(*below->if_string());
    }
    return answer(join_paths(parts));
}

// ---- event ----

constexpr std::string_view event_name_rule = "1 to 128 letters, digits, '-', '/', ':' or '_'";

CommandAnswer event_listen(Invocation& in) {
    CommandAnswer missing;
    const std::string* event = string_argument(in, "event", missing);
    if (event == nullptr) {
        return missing;
    }
    if (!is_valid_event_name(*event)) {
        return bad_argument(in, "event", event_name_rule);
    }
    const auto id = in.events.listen(*event, in.host.webview_id(), in.call.window_label);
    if (!id) {
        return failure(in, id.error());
    }
    return answer(id.value());
}

CommandAnswer event_unlisten(Invocation& in) {
    CommandAnswer missing;
    const std::string* event = string_argument(in, "event", missing);
    const auto id = event != nullptr ? number_argument(in, "eventId", missing) : std::nullopt;
    if (!id) {
        return missing;
    }
    if (*id >= 0 && *id == std::trunc(*id) && *id < 9007199254740992.0) {
        in.events.unlisten(*event, static_cast<std::uint64_t>(*id), in.host.webview_id());
    }
    return answer(nullptr);
}

CommandAnswer deliver(Invocation& in, const std::optional<std::string_view>& target) {
    CommandAnswer missing;
    const std::string* event = string_argument(in, "event", missing);
    if (event == nullptr) {
        return missing;
    }
    if (!is_valid_event_name(*event)) {
        return bad_argument(in, "event", event_name_rule);
    }
    const JsonValue* payload = in.argument("payload");
    for (const EventListener& listener : in.events.listeners(*event, target)) {
        const JsonValue detail = JsonValue::object({
            {"event", *event},
            {"id", listener.id},
            {"payload", payload != nullptr ? *payload : JsonValue()},
        });
        if (!in.host.deliver_event(listener.webview, detail)) {
            in.events.forget(listener.webview);
        }
    }
    return answer(nullptr);
}

CommandAnswer event_emit(Invocation& in) {
    return deliver(in, std::nullopt);
}

// The target is a window label, or an object with one.
CommandAnswer event_emit_to(Invocation& in) {
    const JsonValue* target = in.argument("target");
    if (target != nullptr && target->if_object() != nullptr) {
        target = target->find("label");
    }
    const std::string* label = target != nullptr ? target->if_string() : nullptr;
    if (label == nullptr) {
        return bad_argument(in, "target", "a window label or {label}");
    }
    return deliver(in, std::string_view(*label));
}

struct Command {
    std::string_view key;
    CommandAnswer (*run)(Invocation&);
    bool names_a_window; // takes an optional label that must be the caller's
};

constexpr auto commands = std::to_array<Command>({
    {"plugin:app|version", app_version, false},
    {"plugin:app|name", app_name, false},
    {"plugin:app|shell_version", app_shell_version, false},
    {"plugin:app|identifier", app_identifier, false},
    {"plugin:app|bundle_type", app_bundle_type, false},
    {"plugin:app|supports_multiple_windows", app_supports_multiple_windows, false},
    {"plugin:app|register_listener", not_on_desktop, false},
    {"plugin:app|remove_listener", not_on_desktop, false},

    {"plugin:window|get_all_windows", window_get_all_windows, false},
    {"plugin:window|title", window_title, true},
    {"plugin:window|scale_factor", window_scale_factor, true},
    {"plugin:window|inner_size", window_size<&BridgeHost::inner_size>, true},
    {"plugin:window|outer_size", window_size<&BridgeHost::outer_size>, true},
    {"plugin:window|inner_position", window_position<&BridgeHost::inner_position>, true},
    {"plugin:window|outer_position", window_position<&BridgeHost::outer_position>, true},
    {"plugin:window|is_fullscreen", window_flag<WindowFlag::fullscreen>, true},
    {"plugin:window|is_maximized", window_flag<WindowFlag::maximized>, true},
    {"plugin:window|is_minimized", window_flag<WindowFlag::minimized>, true},
    {"plugin:window|is_focused", window_flag<WindowFlag::focused>, true},
    {"plugin:window|is_decorated", window_flag<WindowFlag::decorated>, true},
    {"plugin:window|is_resizable", window_flag<WindowFlag::resizable>, true},
    {"plugin:window|is_maximizable", window_flag<WindowFlag::maximizable>, true},
    {"plugin:window|is_minimizable", window_flag<WindowFlag::minimizable>, true},
    {"plugin:window|is_closable", window_flag<WindowFlag::closable>, true},
    {"plugin:window|is_visible", window_flag<WindowFlag::visible>, true},
    {"plugin:window|is_enabled", window_flag<WindowFlag::enabled>, true},
    {"plugin:window|is_always_on_top", window_flag<WindowFlag::always_on_top>, true},
    {"plugin:window|theme", window_theme, true},
    {"plugin:window|current_monitor", window_current_monitor, true},
    {"plugin:window|primary_monitor", window_primary_monitor, true},
    {"plugin:window|available_monitors", window_available_monitors, true},
    {"plugin:window|monitor_from_point", window_monitor_from_point, true},
    {"plugin:window|cursor_position", window_cursor_position, true},
    {"plugin:window|activity_name", not_on_desktop, true},
    {"plugin:window|scene_identifier", not_on_desktop, true},
    {"plugin:window|internal_toggle_maximize", window_toggle_maximize, true},

    {"plugin:webview|get_all_webviews", webview_get_all, false},
    {"plugin:webview|webview_size", webview_size, true},
    {"plugin:webview|webview_position", webview_position, true},

    {"plugin:path|normalize", path_normalize, false},
    {"plugin:path|join", path_join, false},
    {"plugin:path|resolve", path_resolve, false},
    {"plugin:path|dirname", path_dirname_command, false},
    {"plugin:path|basename", path_basename_command, false},
    {"plugin:path|extname", path_extname_command, false},
    {"plugin:path|is_absolute", path_is_absolute_command, false},
    {"plugin:path|resolve_directory", path_resolve_directory, false},

    {"plugin:event|listen", event_listen, false},
    {"plugin:event|unlisten", event_unlisten, false},
    {"plugin:event|emit", event_emit, false},
    {"plugin:event|emit_to", event_emit_to, false},
});

} // namespace

BridgeReply Bridge::handle(BridgeHost& host, const BridgeMessage& message) {
    return handle(host, message.path, message.window_label, message.caller,
                  [&message](std::string& body) {
                      body.assign(message.body);
                      return Status::ok();
                  });
}

BridgeReply Bridge::handle(BridgeHost& host, std::string_view path, std::string_view window_label,
                           const std::optional<Url>& caller, const BridgeBodyReader& read_body) {
    auto key = command_key_from_path(path);
    if (!key) {
        return to_reply(error(BridgeOutcome::malformed,
                              "the message names no command: its path is \"/\" + "
                              "encodeURIComponent(command key)"));
    }
    const Status allowed = authorize(m_context.page_grant, *key, window_label, caller);
    if (!allowed) {
        return to_reply(error(BridgeOutcome::refused, allowed.message()));
    }
    std::string body;
    if (const Status read = read_body(body); !read) {
        return to_reply(error(BridgeOutcome::malformed, read.message()));
    }
    if (body.size() > max_bridge_message_bytes) {
        return to_reply(
            error(BridgeOutcome::malformed, "the arguments of " + *key + " are larger than 1 MiB"));
    }
    JsonValue arguments{JsonObject{}};
    if (!body.empty()) {
        auto parsed = parse_json(body);
        if (!parsed) {
            return to_reply(error(BridgeOutcome::malformed,
                                  "the arguments of " + *key + " are not JSON: " + parsed.error()));
        }
        if (parsed.value().if_object() == nullptr) {
            return to_reply(error(BridgeOutcome::malformed,
                                  "the arguments of " + *key + " must be a JSON object"));
        }
        arguments = std::move(parsed).value();
    }
    return run(
        host, BridgeCall{std::move(*key), std::move(arguments), std::string(window_label), caller});
}

namespace {

bool is_form_data(std::string_view content_type) {
    constexpr std::string_view form = "multipart/form-data";
    return content_type.size() >= form.size() &&
           std::equal(form.begin(), form.end(), content_type.begin(), [](char a, char b) {
               return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
           });
}

} // namespace

std::optional<Url> caller_from_origin_header(std::optional<std::string_view> origin) {
    if (!origin || origin->empty() || *origin == "null") {
        return std::nullopt;
    }
    return Url::parse(*origin);
}

BridgeResponse Bridge::answer(BridgeHost& host, const BridgeRequest& request,
                              const BridgeBodyReader& read_body) {
    // A CORS-preflight request (https://fetch.whatwg.org/#cors-preflight-request): the
    // backend answers it with the allowed method and header, and the call that follows decides.
    if (request.method == "OPTIONS") {
        return BridgeResponse{204, "", true};
    }
    if (request.method != "POST") {
        return BridgeResponse{
            405, to_json(JsonValue::object({{"error", "the bridge takes POST requests"}})), false};
    }
    // A form is never a JSON object, and on WebKitGTK reading one that carries a file takes the
    // whole program down: it is refused unread.
    const BridgeBodyReader refuse_form = [](std::string& /*body*/) {
        return Status::failure("the arguments are form data, not a JSON object");
    };
    const BridgeReply reply =
        handle(host, request.path, request.window_label, caller_from_origin_header(request.origin),
               is_form_data(request.content_type) ? refuse_form : read_body);
    return BridgeResponse{http_status(reply.outcome), reply.body, false};
}

BridgeReply Bridge::dispatch(BridgeHost& host, const BridgeCall& call) {
    const Status allowed =
        authorize(m_context.page_grant, call.key, call.window_label, call.caller);
    if (!allowed) {
        return to_reply(error(BridgeOutcome::refused, allowed.message()));
    }
    if (call.arguments.if_object() == nullptr) {
        return to_reply(error(BridgeOutcome::malformed,
                              "the arguments of " + call.key + " must be a JSON object"));
    }
    return run(host, call);
}

BridgeReply Bridge::run(BridgeHost& host, const BridgeCall& call) {
    const auto command =
        std::find_if(commands.begin(), commands.end(),
                     [&call](const Command& item) { return item.key == call.key; });
    // Granted, but of an area this shell does not offer (menu, tray, image, resources) or a
    // command it does not implement.
    if (command == commands.end()) {
        return to_reply(not_in_this_shell(call.key));
    }
    Invocation invocation{m_context, host, call, m_events};
    if (command->names_a_window) {
        if (auto refused = other_window_asked(invocation)) {
            return to_reply(*refused);
        }
    }
    return to_reply(command->run(invocation));
}

} // namespace orvante::shell
