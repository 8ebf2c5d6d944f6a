#include "app/downloads.hpp"

#include "app/clipboard.hpp"
#include "shell/dangerous_types.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <type_traits>
#include <variant>

namespace orvante {

namespace {

using NativeString = shell::NativePath::string_type;
using shell::NameClaim;

bool fits(std::string_view name, const shell::FileNameRules& rules) {
    return !rules.longest_name || name_length(name, rules.system) <= *rules.longest_name;
}

void append_ascii(NativeString& text, std::string_view ascii) {
    text.append(ascii.begin(), ascii.end());
}

// What path_from_utf8 would give, without making (and parsing) a path of it. A template, so
// that only the native branch is compiled.
template <typename Text> void append_utf8(Text& text, std::string_view utf8) {
    if constexpr (std::is_same_v<typename Text::value_type, char>) {
        text.append(utf8);
    } else {
        const std::u16string units = shell::utf8_to_utf16(utf8);
        text.append(units.begin(), units.end());
    }
}

} // namespace

shell::NativePath unique_download_path(const shell::NativePath& folder, std::string_view name,
                                       const PathIsTaken& is_taken,
                                       const shell::FileNameRules& rules) {
    const NameParts parts = split_name(name);
    // Every candidate is this prefix and a name, joined as `folder / name` joins a plain name
    // (a separator unless the folder ends in one), without building a path per candidate.
    NativeString prefix = folder.native();
    if (folder.has_filename()) {
        prefix += shell::NativePath::preferred_separator;
    }
    NativeString candidate = prefix;
    append_utf8(candidate, fits(name, rules) ? std::string(name) : fitted_name(parts, "", rules));
    if (!is_taken(candidate)) {
        return {std::move(candidate)};
    }
    // The numbered names differ only in their digits; the pieces around them are converted
    // once. " (n)" is ASCII: one unit a character in every system.
    NativeString stem;
    append_utf8(stem, parts.stem);
    NativeString extension;
    if (parts.extension) {
        append_ascii(extension, ".");
        append_utf8(extension, *parts.extension);
    }
    const std::size_t unnumbered_length =
        name_length(parts.stem, rules.system) +
        (parts.extension ? 1 + name_length(*parts.extension, rules.system) : 0);
    std::array<char, 24> buffer{};
    for (std::uint64_t number = 2;; ++number) {
        const auto converted = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        const std::string_view digits(buffer.data(),
                                      static_cast<std::size_t>(converted.ptr - buffer.data()));
        candidate.resize(prefix.size()); // keeps the prefix and the storage
        if (!rules.longest_name || unnumbered_length + 3 + digits.size() <= *rules.longest_name) {
            candidate += stem;
            append_ascii(candidate, " (");
            append_ascii(candidate, digits);
            append_ascii(candidate, ")");
            candidate += extension;
        } else {
            const std::string suffix = " (" + std::string(digits) + ")";
            append_utf8(candidate, fitted_name(parts, suffix, rules));
        }
        if (!is_taken(candidate)) {
            return {std::move(candidate)};
        }
    }
}

bool goes_to_clipboard(const shell::NativePath& path) {
    const auto name = shell::file_name_text(path);
    return name && name->starts_with(clipboard_prefix);
}

void DownloadReservations::reserve(std::uint64_t download, Reservation reservation) {
    const std::lock_guard guard(m_lock);
    m_reservations.emplace_back(download, std::move(reservation));
}

std::optional<DownloadReservations::Reservation>
DownloadReservations::release(std::uint64_t download) {
    const std::lock_guard guard(m_lock);
    const auto found =
        std::ranges::find(m_reservations, download, [](const auto& entry) { return entry.first; });
    if (found == m_reservations.end()) {
        return std::nullopt;
    }
    Reservation reservation = std::move(found->second);
    m_reservations.erase(found);
    return reservation;
}

std::vector<NativeString> DownloadReservations::destinations() const {
    const std::lock_guard guard(m_lock);
    std::vector<NativeString> copies;
    copies.reserve(m_reservations.size());
    for (const auto& entry : m_reservations) {
        copies.push_back(entry.second.destination.native());
    }
    return copies;
}

DownloadReservations& download_reservations() {
    static auto* reservations = new DownloadReservations; // lives until the process ends
    return *reservations;
}

namespace {

void place_download(const shell::AppHandle& app, shell::DownloadRequested& request,
                    DownloadReservations& reservations) {
    if (request.chosen_by_user) {
        // Saved as the user asked: where, under which name, and nothing more.
        reservations.reserve(request.id, {request.destination, false, false});
        return;
    }
    shell::Platform& platform = app.platform();
    const auto folder = platform.download_dir();
    if (!folder) {
        return; // the web view's own proposal stands
    }
    // Only a name the folder's file system would refuse or change is changed.
    const shell::FileNameRules rules = platform.file_name_rules(*folder);
    const std::string name = acceptable_name(shell::file_name_text(request.destination)
                                                 .value_or(std::string(fallback_download_name)),
                                             rules.system)
                                 .value_or(std::string(fallback_download_name));
    // Requests arrive on the UI thread, which alone reserves: a copy taken now stays current.
    const std::vector<NativeString> reserved = reservations.destinations();
    // The search ends at the first name claimed, or that the system cannot tell about: a query
    // that keeps failing must not take every name.
    NameClaim claim = NameClaim::unknown;
    request.destination = unique_download_path(
        *folder, name,
        [&](const NativeString& candidate) {
            if (std::ranges::any_of(reserved, [&](const NativeString& destination) {
                    return platform.same_file_name(destination, candidate);
                })) {
                return true;
            }
            claim = platform.claim_name(candidate);
            return claim == NameClaim::taken;
        },
        rules);
    request.write_over = claim == NameClaim::claimed;
    reservations.reserve(request.id, {request.destination, request.write_over, true});
}

// Gives back the download's name, and the empty file holding it unless the download's file is
// there now. Whether the finished file is routed: one the hook never placed is, as it was.
bool release_reservation(shell::Platform& platform, const shell::DownloadFinished& finished,
                         DownloadReservations& reservations) {
    const auto reservation = reservations.release(finished.id);
    if (!reservation) {
        return true;
    }
    const bool saved_there =
        finished.success && finished.path &&
        platform.same_file_name(finished.path->native(), reservation->destination.native());
    if (reservation->claimed) {
        if (saved_there) {
            platform.keep_name(reservation->destination.native());
        } else {
            platform.release_name(reservation->destination.native());
        }
    }
    return reservation->routed;
}

void route_finished_download(const shell::AppHandle& app, const shell::DownloadFinished& finished,
                             DownloadReservations& reservations, const StageForClipboard& stage) {
    const bool routed = release_reservation(app.platform(), finished, reservations);
    if (!routed || !finished.success || !finished.path) {
        return;
    }
    const shell::NativePath& path = *finished.path;
    if (goes_to_clipboard(path)) {
        stage(path);
        return;
    }
    // Opening an executable, script or installer unasked would run downloaded code: such files
    // stay in the Downloads folder for the user to decide.
    if (shell::is_dangerous_download(path) || app.platform().is_dangerous_file_type(path)) {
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
