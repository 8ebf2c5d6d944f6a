#pragma once

#include "shell/app.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvante {

// The name a download gets when the web view proposes none that is usable text.
inline constexpr std::string_view fallback_download_name = "ORVANTE";
// The stem of a name that has no final component of its own.
inline constexpr std::string_view fallback_stem = "archivo";
// Finished files whose names start with these bytes go to the clipboard instead of being opened.
inline constexpr std::string_view clipboard_prefix = "Para la IA";

// A name split at its last dot. A name without a dot, or whose only dot is its first character
// (".env"), is its own stem and has no extension; "notas." has the empty extension.
struct NameParts {
    std::string stem;
    std::optional<std::string> extension;

    friend bool operator==(const NameParts&, const NameParts&) = default;
};

NameParts split_name(std::string_view name);
// "informe.pdf" and 2 give "informe (2).pdf".
std::string numbered_name(const NameParts& parts, std::uint64_t number);

// The length of UTF-8 text as `system` counts it: bytes on POSIX, UTF-16 units on Windows.
std::size_t name_length(std::string_view name, shell::NameSystem system);

// `name` as a file of `system` can bear it; nothing when no name is left. A POSIX file system
// takes every final component of a path. Windows: what it rejects (< > : " / \ | ? * and
// control characters) becomes '_'; trailing dots and spaces go, since Windows would drop them
// and the name asked about would not be the one written; a device name (CON, nul.txt,
// "COM1 .log") gets a leading '_', since it would open the device instead of a file.
std::optional<std::string> acceptable_name(std::string_view name, shell::NameSystem system);

// The name `parts` + `suffix` (" (2)", or nothing for the plain name) cut to fit
// `rules.longest_name`, for a name that does not fit as it is. The stem gives way from its end,
// on a character boundary, but keeps its beginning: "Para la IA" when it starts with it, else
// its leading dots and one character. The extension stays whole, unless it is longer than both
// 16 units and half the limit: no file type is that long, so it is the tail of a long name and
// keeps its beginning, up to half the limit. When the stem can give no more, the name is left
// too long, so that the download fails: an extension is never dropped.
std::string fitted_name(const NameParts& parts, std::string_view suffix,
                        const shell::FileNameRules& rules);

} // namespace orvante
