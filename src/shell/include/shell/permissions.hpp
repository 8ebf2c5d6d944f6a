#pragma once

#include "shell/status.hpp"
#include "shell/url.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell {

// The commands the shell can offer a page, by area. The page names a command by its key,
// "plugin:" + area + "|" + command.
struct CommandArea {
    std::string_view name;
    std::span<const std::string_view> commands;
};

// The shell's nine built-in areas (app, event, image, menu, path, resources, tray, webview,
// window), every command of each, granted or not.
std::span<const CommandArea> builtin_command_areas();
// The area of the system opener facility.
const CommandArea& opener_command_area();

std::string command_key(std::string_view area, std::string_view command);
// "Command " + key + " not allowed by ACL": the error every refused call fails with.
std::string refusal_message(std::string_view key);

// A window label pattern: '*' matches any run of characters, '?' one character, "[...]" one of
// a set ("[!...]" none of it, "a-z" a range); every other character matches itself.
class WindowPattern {
public:
    // Fails for an empty pattern or an unterminated or empty set.
    static std::optional<WindowPattern> compile(std::string_view pattern);
    bool matches(std::string_view label) const;
    const std::string& text() const { return m_pattern; }

private:
    explicit WindowPattern(std::string pattern) : m_pattern(std::move(pattern)) {}
    std::string m_pattern;
};

struct GrantedCommand {
    std::string key;
    WindowPattern windows;
};

// What the pages of the application's windows may call. Only own content is ever granted
// anything: a page whose address has the scheme, host and port of `own_content`.
struct PageGrant {
    Url own_content;
    std::vector<std::string> catalogue; // every known key, granted or not
    std::vector<GrantedCommand> granted;
};

// Builds the grant: the catalogue of the built-in areas and the opener, then the granted keys
// (each must be in the catalogue), each bound to the window pattern. Fails with a message when a
// key is unknown or the pattern does not compile.
Expected<PageGrant> make_page_grant(const Url& own_content,
                                    std::span<const std::string_view> granted_keys,
                                    std::string_view window_pattern);

bool is_own_content(const PageGrant& grant, const Url& caller);

// The access decision for one call: `caller` is the address (or serialized origin) of the calling
// document as the engine reports it, never anything the page itself sends. A refusal carries
// refusal_message(key).
Status authorize(const PageGrant& grant, std::string_view key, std::string_view window_label,
                 const std::optional<Url>& caller);

} // namespace orvante::shell
