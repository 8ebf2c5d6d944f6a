#pragma once

#include "app/download_names.hpp"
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

// Asked with the native text of a whole candidate path.
using PathIsTaken = std::function<bool(const shell::NativePath::string_type&)>;

// The first free path among the plain name and its numbered names from 2 upwards, in `folder`.
// Only asks `is_taken`, once per name; creates and changes nothing. Counting goes on past 999,
// so the result is never a path that is taken. A name longer than `rules` allow is cut to fit
// (fitted_name); one that fits is used as it is. The candidates are joined as `folder / name`
// would join them.
shell::NativePath unique_download_path(const shell::NativePath& folder, std::string_view name,
                                       const PathIsTaken& is_taken,
                                       const shell::FileNameRules& rules = {});

// Whether a finished file goes to the clipboard: its name, as valid Unicode, starts with the
// prefix byte for byte.
bool goes_to_clipboard(const shell::NativePath& path);

// Destinations handed out to downloads still in progress. Two downloads requested before either
// has finished would otherwise get the same free name, and the web view would overwrite or
// delete one of the files. Another process is kept off a name by the empty file claimed there.
class DownloadReservations {
public:
    struct Reservation {
        shell::NativePath destination;
        bool claimed = false; // an empty file of the download's is at the destination
        bool routed = true;   // opened or staged for the clipboard once finished
    };

    void reserve(std::uint64_t download, Reservation reservation);
    // What was reserved for `download`, no longer reserved.
    std::optional<Reservation> release(std::uint64_t download);
    // The native text of every reserved destination, copied under the lock.
    std::vector<shell::NativePath::string_type> destinations() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint64_t, Reservation>> m_reservations;
};

// The process-wide reservations of the download handler.
DownloadReservations& download_reservations();

using StageForClipboard = std::function<void(shell::NativePath)>;

// The download hook: places requested downloads in the Downloads folder under a free name and
// routes finished ones to the clipboard or to their default application. A destination the
// user chose is kept, and its file left there. Always allows.
bool handle_download(const shell::AppHandle& app, shell::Webview& webview,
                     shell::DownloadEvent& event);
bool handle_download(const shell::AppHandle& app, shell::DownloadEvent& event,
                     DownloadReservations& reservations, const StageForClipboard& stage);

} // namespace orvante
