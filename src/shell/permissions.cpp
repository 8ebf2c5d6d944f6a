#include "shell/permissions.hpp"

#include "shell/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace orvante::shell {

namespace {

using namespace std::string_view_literals;

// Every command of each area, granted or not: a call for a command the shell does not know is
// refused like any other, but a known one must be listed here for the grant to name it.
constexpr auto app_commands = std::to_array({
    "version"sv,
    "name"sv,
    "shell_version"sv,
    "identifier"sv,
    "bundle_type"sv,
    "register_listener"sv,
    "remove_listener"sv,
    "supports_multiple_windows"sv,
    "app_show"sv,
    "app_hide"sv,
    "default_window_icon"sv,
    "set_app_theme"sv,
    "set_dock_visibility"sv,
    "fetch_data_store_identifiers"sv,
    "remove_data_store"sv,
});

constexpr auto event_commands = std::to_array({
    "listen"sv,
    "unlisten"sv,
    "emit"sv,
    "emit_to"sv,
});

constexpr auto image_commands = std::to_array({
    "new"sv,
    "from_bytes"sv,
    "from_path"sv,
    "rgba"sv,
    "size"sv,
});

constexpr auto menu_commands = std::to_array({
    "new"sv,
    "append"sv,
    "prepend"sv,
    "insert"sv,
    "remove"sv,
    "remove_at"sv,
    "items"sv,
    "get"sv,
    "popup"sv,
    "create_default"sv,
    "set_as_app_menu"sv,
    "set_as_window_menu"sv,
    "text"sv,
    "set_text"sv,
    "is_enabled"sv,
    "set_enabled"sv,
    "set_accelerator"sv,
    "set_as_windows_menu_for_nsapp"sv,
    "set_as_help_menu_for_nsapp"sv,
    "is_checked"sv,
    "set_checked"sv,
    "set_icon"sv,
});

constexpr auto path_commands = std::to_array({
    "resolve_directory"sv,
    "resolve"sv,
    "normalize"sv,
    "join"sv,
    "dirname"sv,
    "extname"sv,
    "basename"sv,
    "is_absolute"sv,
});

constexpr auto resources_commands = std::to_array({
    "close"sv,
});

constexpr auto tray_commands = std::to_array({
    "new"sv,
    "get_by_id"sv,
    "remove_by_id"sv,
    "set_icon"sv,
    "set_menu"sv,
    "set_tooltip"sv,
    "set_title"sv,
    "set_visible"sv,
    "set_temp_dir_path"sv,
    "set_icon_as_template"sv,
    "set_icon_with_as_template"sv,
    "set_show_menu_on_left_click"sv,
});

constexpr auto webview_commands = std::to_array({
    "get_all_webviews"sv,
    "webview_position"sv,
    "webview_size"sv,
    "internal_toggle_devtools"sv,
    "create_webview"sv,
    "create_webview_window"sv,
    "webview_close"sv,
    "set_webview_size"sv,
    "set_webview_position"sv,
    "set_webview_focus"sv,
    "set_webview_zoom"sv,
    "set_webview_background_color"sv,
    "clear_all_browsing_data"sv,
    "reparent"sv,
    "print"sv,
    "set_webview_auto_resize"sv,
});

constexpr auto window_commands = std::to_array({
    "get_all_windows"sv,
    "scale_factor"sv,
    "inner_position"sv,
    "outer_position"sv,
    "inner_size"sv,
    "outer_size"sv,
    "is_fullscreen"sv,
    "is_minimized"sv,
    "is_maximized"sv,
    "is_focused"sv,
    "is_decorated"sv,
    "is_resizable"sv,
    "is_maximizable"sv,
    "is_minimizable"sv,
    "is_closable"sv,
    "is_visible"sv,
    "is_enabled"sv,
    "title"sv,
    "current_monitor"sv,
    "primary_monitor"sv,
    "monitor_from_point"sv,
    "available_monitors"sv,
    "cursor_position"sv,
    "theme"sv,
    "is_always_on_top"sv,
    "activity_name"sv,
    "scene_identifier"sv,
    "internal_toggle_maximize"sv,
    "create"sv,
    "set_title"sv,
    "close"sv,
    "destroy"sv,
    "minimize"sv,
    "unminimize"sv,
    "maximize"sv,
    "unmaximize"sv,
    "toggle_maximize"sv,
    "hide"sv,
    "show"sv,
    "set_size"sv,
    "set_min_size"sv,
    "set_max_size"sv,
    "set_position"sv,
    "set_resizable"sv,
    "set_maximizable"sv,
    "set_minimizable"sv,
    "set_closable"sv,
    "set_fullscreen"sv,
    "set_focus"sv,
    "set_always_on_top"sv,
    "set_always_on_bottom"sv,
    "set_decorations"sv,
    "set_shadow"sv,
    "set_skip_taskbar"sv,
    "set_icon"sv,
    "set_cursor_grab"sv,
    "set_cursor_visible"sv,
    "set_cursor_icon"sv,
    "set_cursor_position"sv,
    "set_ignore_cursor_events"sv,
    "start_dragging"sv,
    "start_resize_dragging"sv,
    "request_user_attention"sv,
    "set_progress_bar"sv,
    "set_badge_count"sv,
    "set_overlay_icon"sv,
    "set_title_bar_style"sv,
    "set_theme"sv,
    "set_background_color"sv,
    "set_content_protected"sv,
    "set_enabled"sv,
    "set_visible_on_all_workspaces"sv,
    "center"sv,
    "set_size_constraints"sv,
    "set_focusable"sv,
});

constexpr auto opener_commands = std::to_array({
    "open_url"sv,
    "open_path"sv,
    "reveal_item_in_dir"sv,
});

constexpr std::array<CommandArea, 9> builtin_areas{{
    {"app", app_commands},
    {"event", event_commands},
    {"image", image_commands},
    {"menu", menu_commands},
    {"path", path_commands},
    {"resources", resources_commands},
    {"tray", tray_commands},
    {"webview", webview_commands},
    {"window", window_commands},
}};

constexpr CommandArea opener_area{"opener", opener_commands};

// One unit of a label or pattern: a UTF-8 scalar value, or a single ill-formed byte, which gets a
// value outside Unicode so that it only ever equals itself.
struct Unit {
    char32_t value;
    std::size_t length;
};

constexpr char32_t ill_formed_base = 0x110000;

Unit decode_unit(std::string_view text, std::size_t i) {
    const Utf8Char decoded = decode_utf8(text, i);
    if (decoded.value) {
        return {*decoded.value, decoded.length};
    }
    return {ill_formed_base + static_cast<std::uint8_t>(text[i]), 1};
}

// Reads the set that opens at `pattern[open]` ('['). Returns the index just past its ']' and,
// when `unit` is given, whether the set accepts it; nothing when the set is unterminated, empty
// or holds a reversed range.
std::optional<std::size_t> read_set(std::string_view pattern, std::size_t open,
                                    const char32_t* unit, bool* accepted) {
    std::size_t i = open + 1;
    bool negated = false;
    if (i < pattern.size() && pattern[i] == '!') {
        negated = true;
        ++i;
    }
    bool any_member = false;
    bool hit = false;
    while (i < pattern.size() && pattern[i] != ']') {
        const Unit low = decode_unit(pattern, i);
        i += low.length;
        char32_t high = low.value;
        // '-' first, last, or right after a range is a member of its own.
        if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
            const Unit end = decode_unit(pattern, i + 1);
            if (end.value < low.value) {
                return std::nullopt;
            }
            high = end.value;
            i += 1 + end.length;
        }
        any_member = true;
        if (unit != nullptr && *unit >= low.value && *unit <= high) {
            hit = true;
        }
    }
    if (i >= pattern.size() || !any_member) {
        return std::nullopt;
    }
    if (accepted != nullptr) {
        *accepted = hit != negated;
    }
    return i + 1;
}

// Whether a compiled pattern's element at `p` accepts the label's unit at `s`; `next_p` is set
// past the element.
bool element_accepts(std::string_view pattern, std::size_t p, std::string_view label, std::size_t s,
                     std::size_t& next_p, std::size_t& next_s) {
    const Unit unit = decode_unit(label, s);
    next_s = s + unit.length;
    if (pattern[p] == '?') {
        next_p = p + 1;
        return true;
    }
    if (pattern[p] == '[') {
        bool accepted = false;
        next_p = *read_set(pattern, p, &unit.value, &accepted);
        return accepted;
    }
    const Unit literal = decode_unit(pattern, p);
    next_p = p + literal.length;
    return literal.value == unit.value;
}

} // namespace

std::span<const CommandArea> builtin_command_areas() {
    return builtin_areas;
}

const CommandArea& opener_command_area() {
    return opener_area;
}

std::string command_key(std::string_view area, std::string_view command) {
    std::string key;
    key.reserve(8 + area.size() + command.size());
    key.append("plugin:").append(area).append("|").append(command);
    return key;
}

std::string refusal_message(std::string_view key) {
    std::string message = "Command ";
    message.append(key).append(" not allowed by ACL");
    return message;
}

std::optional<WindowPattern> WindowPattern::compile(std::string_view pattern) {
    if (pattern.empty()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] == '[') {
            const auto end = read_set(pattern, i, nullptr, nullptr);
            if (!end) {
                return std::nullopt;
            }
            i = *end;
        } else {
            ++i;
        }
    }
    return WindowPattern{std::string(pattern)};
}

bool WindowPattern::matches(std::string_view label) const {
    const std::string_view pattern = m_pattern;
    std::size_t p = 0;
    std::size_t s = 0;
    // Where the last '*' resumes in the pattern, and how far into the label it reaches. Only the
    // last star is ever retried: whatever an earlier one could take in addition, it can take too.
    std::optional<std::size_t> star_p;
    std::size_t star_s = 0;
    while (s < label.size()) {
        std::size_t next_p = 0;
        std::size_t next_s = 0;
        if (p < pattern.size() && pattern[p] == '*') {
            star_p = ++p;
            star_s = s;
        } else if (p < pattern.size() && element_accepts(pattern, p, label, s, next_p, next_s)) {
            p = next_p;
            s = next_s;
        } else if (star_p) {
            star_s += decode_unit(label, star_s).length;
            p = *star_p;
            s = star_s;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

Expected<PageGrant> make_page_grant(const Url& own_content,
                                    std::span<const std::string_view> granted_keys,
                                    std::string_view window_pattern) {
    PageGrant grant{own_content, {}, {}};
    const auto add_area = [&](const CommandArea& area) {
        for (const std::string_view command : area.commands) {
            grant.catalogue.push_back(command_key(area.name, command));
        }
    };
    for (const CommandArea& area : builtin_areas) {
        add_area(area);
    }
    add_area(opener_area);

    const auto pattern = WindowPattern::compile(window_pattern);
    if (!pattern) {
        return Expected<PageGrant>::failure("invalid window pattern \"" +
                                            std::string(window_pattern) + "\"");
    }
    grant.granted.reserve(granted_keys.size());
    for (const std::string_view key : granted_keys) {
        if (std::find(grant.catalogue.begin(), grant.catalogue.end(), key) ==
            grant.catalogue.end()) {
            return Expected<PageGrant>::failure("the page grant names the unknown command \"" +
                                                std::string(key) + "\"");
        }
        grant.granted.push_back(GrantedCommand{std::string(key), *pattern});
    }
    return grant;
}

bool is_own_content(const PageGrant& grant, const Url& caller) {
    const Url& own = grant.own_content;
    const auto caller_host = caller.host();
    const auto own_host = own.host();
    // An empty host (file:) names no site, so it cannot be anyone's own content either.
    if (!caller_host || !own_host || caller_host->empty()) {
        return false;
    }
    // Default ports are never spelled out in a parsed address, so for one scheme equal ports
    // mean the same port.
    return caller.scheme() == own.scheme() && *caller_host == *own_host &&
           caller.port() == own.port();
}

Status authorize(const PageGrant& grant, std::string_view key, std::string_view window_label,
                 const std::optional<Url>& caller) {
    if (caller && is_own_content(grant, *caller)) {
        for (const GrantedCommand& entry : grant.granted) {
            if (entry.key == key && entry.windows.matches(window_label)) {
                return Status::ok();
            }
        }
    }
    return Status::failure(refusal_message(key));
}

} // namespace orvante::shell
