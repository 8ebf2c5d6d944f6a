#pragma once

#include "shell/app.hpp"
#include "shell/text.hpp"
#include "shell/window.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

using PathIsTaken = std::function<bool(const shell::NativePath&)>;

// The first free path among the plain name and its numbered names from 2 upwards, in `folder`.
// Only asks `is_taken`; creates and changes nothing. Counting goes on past 999, so the result is
// never a path that is taken.
shell::NativePath unique_download_path(const shell::NativePath& folder, std::string_view name,
                                       const PathIsTaken& is_taken);

// Whether a finished file goes to the clipboard: its name, as valid Unicode, starts with the
// prefix byte for byte.
bool goes_to_clipboard(const shell::NativePath& path);

// Destinations handed out to downloads still in progress. Two downloads requested before either
// has finished would otherwise get the same free name, and the web view would overwrite or
// delete one of the files.
class DownloadReservations {
public:
    void reserve(std::uint64_t download, shell::NativePath destination);
    void release(std::uint64_t download);
    bool holds(const shell::NativePath& path,
               const std::function<bool(const shell::NativePath&, const shell::NativePath&)>&
                   same_file) const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint64_t, shell::NativePath>> m_destinations;
};

// The process-wide reservations of the download handler.
DownloadReservations& download_reservations();

using StageForClipboard = std::function<void(shell::NativePath)>;

// The download hook: places requested downloads in the Downloads folder under a free name and
// routes finished ones to the clipboard or to their default application. Always allows.
bool handle_download(const shell::AppHandle& app, shell::Webview& webview,
                     shell::DownloadEvent& event);
bool handle_download(const shell::AppHandle& app, shell::DownloadEvent& event,
                     DownloadReservations& reservations, const StageForClipboard& stage);

} // namespace orvante
