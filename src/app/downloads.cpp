#include "app/downloads.hpp"

#include "app/clipboard.hpp"
#include "app/dangerous_types.hpp"

#include <algorithm>
#include <variant>

namespace orvante {

namespace {

bool fits(std::string_view name, const shell::FileNameRules& rules) {
    return !rules.longest_name || name_length(name, rules.system) <= *rules.longest_name;
}

} // namespace

shell::NativePath unique_download_path(const shell::NativePath& folder, std::string_view name,
                                       const PathIsTaken& is_taken,
                                       const shell::FileNameRules& rules) {
    const NameParts parts = split_name(name);
    const std::string plain_name =
        fits(name, rules) ? std::string(name) : fitted_name(parts, "", rules);
    shell::NativePath plain = folder / shell::path_from_utf8(plain_name);
    if (!is_taken(plain)) {
        return plain;
    }
    for (std::uint64_t number = 2;; ++number) {
        std::string numbered = numbered_name(parts, number);
        if (!fits(numbered, rules)) {
            numbered = fitted_name(parts, " (" + std::to_string(number) + ")", rules);
        }
        shell::NativePath path = folder / shell::path_from_utf8(numbered);
        if (!is_taken(path)) {
            return path;
        }
    }
}

bool goes_to_clipboard(const shell::NativePath& path) {
    const auto name = shell::file_name_text(path);
    return name && name->starts_with(clipboard_prefix);
}

void DownloadReservations::reserve(std::uint64_t download, shell::NativePath destination) {
    const std::lock_guard guard(m_lock);
    m_destinations.emplace_back(download, std::move(destination));
}

void DownloadReservations::release(std::uint64_t download) {
    const std::lock_guard guard(m_lock);
    std::erase_if(m_destinations, [&](const auto& entry) { return entry.first == download; });
}

bool DownloadReservations::holds(
    const shell::NativePath& path,
    const std::function<bool(const shell::NativePath&, const shell::NativePath&)>& same_file)
    const {
    const std::lock_guard guard(m_lock);
    return std::ranges::any_of(m_destinations,
                               [&](const auto& entry) { return same_file(entry.second, path); });
}

DownloadReservations& download_reservations() {
    static auto* reservations = new DownloadReservations; // lives until the process ends
    return *reservations;
}

namespace {

void place_download(const shell::AppHandle& app, shell::DownloadRequested& request,
                    DownloadReservations& reservations) {
    shell::Runtime& runtime = app.runtime();
    const auto folder = runtime.download_dir();
    if (!folder) {
        return; // the web view's own proposal stands
    }
    // Only a name the folder's file system would refuse or change is changed.
    const shell::FileNameRules rules = runtime.file_name_rules(*folder);
    const std::string name = acceptable_name(shell::file_name_text(request.destination)
                                                 .value_or(std::string(fallback_download_name)),
                                             rules.system)
                                 .value_or(std::string(fallback_download_name));
    const auto same_file = [&runtime](const shell::NativePath& a, const shell::NativePath& b) {
        return runtime.same_file_name(a, b);
    };
    request.destination = unique_download_path(
        *folder, name,
        [&](const shell::NativePath& candidate) {
            return runtime.path_is_taken(candidate) || reservations.holds(candidate, same_file);
        },
        rules);
    reservations.reserve(request.id, request.destination);
}

void route_finished_download(const shell::AppHandle& app, const shell::DownloadFinished& finished,
                             DownloadReservations& reservations, const StageForClipboard& stage) {
    reservations.release(finished.id);
    if (!finished.success || !finished.path) {
        return;
    }
    const shell::NativePath& path = *finished.path;
    if (goes_to_clipboard(path)) {
        stage(path);
        return;
    }
    // Opening an executable, script or installer unasked would run downloaded code: such files
    // stay in the Downloads folder for the user to decide.
    if (is_dangerous_download(path) || app.runtime().is_dangerous_file_type(path)) {
        return;
    }
    // No associated application, or a path that cannot be opened: the file simply stays saved.
    (void)app.opener().open_path(shell::path_text_lossy(path));
}

} // namespace

bool handle_download(const shell::AppHandle& app, shell::DownloadEvent& event,
                     DownloadReservations& reservations, const StageForClipboard& stage) {
    if (auto* request = std::get_if<shell::DownloadRequested>(&event)) {
        place_download(app, *request, reservations);
    } else {
        route_finished_download(app, std::get<shell::DownloadFinished>(event), reservations, stage);
    }
    return true; // the handler never cancels a download
}

bool handle_download(const shell::AppHandle& app, shell::Webview& /*webview*/,
                     shell::DownloadEvent& event) {
    return handle_download(app, event, download_reservations(), [&app](shell::NativePath path) {
        stage_for_clipboard(std::move(path), app);
    });
}

} // namespace orvante
