#include "shell/gtk/gtk_platform.hpp"

#include "shell/gtk/gtk_bridge.hpp"
#include "shell/gtk/gtk_clipboard.hpp"
#include "shell/gtk/gtk_downloads.hpp"
#include "shell/gtk/gtk_window.hpp"
#include "shell/gtk/running_downloads.hpp"
#include "shell/gtk/spelling.hpp"
#include "shell/posix/names.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <utility>

namespace orvante::shell::gtk {

namespace {

// How long the program may wait, once its window has closed, for WebKit to remove the files of
// the downloads it cancelled; a closing program must not seem to hang.
constexpr std::chrono::milliseconds download_removal_bound{3000};

Status launch_default_for_uri(const char* uri) {
    GError* raw_error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &raw_error) != FALSE) {
        return Status::ok();
    }
    const GErrorPtr error(raw_error);
    return Status::failure(error ? error->message : "no application could be started");
}

// A per-user folder named after the application under `base`, or nothing without a base.
GCharPtr application_folder(const char* base, const std::string& app_identifier) {
    if (base == nullptr || *base == '\0' || app_identifier.empty()) {
        return nullptr;
    }
    return GCharPtr(g_build_filename(base, app_identifier.c_str(), nullptr));
}

// WebKit's sandbox aborts the whole process when it cannot set up the user's data, cache or
// config folder. Something in the way that is not a folder is reported instead; any other
// trouble (a read-only file system, say) is left to WebKit, which copes with it.
Status prepare_user_folders() {
    if (const char* home = g_get_home_dir(); home != nullptr && *home != '\0') {
        struct stat metadata {};
        if (::stat(home, &metadata) == 0 ? !S_ISDIR(metadata.st_mode) : errno == ENOTDIR) {
            return Status::failure(std::string("the home folder '") + home + "' is not a folder");
        }
    }
    for (const char* folder :
         {g_get_user_data_dir(), g_get_user_cache_dir(), g_get_user_config_dir()}) {
        if (folder == nullptr || *folder == '\0') {
            continue;
        }
        if (g_mkdir_with_parents(folder, 0700) == 0) {
            continue;
        }
        if (const int error = errno; error == ENOTDIR || error == EEXIST) {
            return Status::failure(std::string("cannot create the folder '") + folder +
                                   "': " + g_strerror(error));
        }
    }
    return Status::ok();
}

// WebKit makes the folder readable by everyone and its cookie file too; cookies and the
// page's storage are secrets, so the folder is the user's alone, even one an earlier version
// left open. A failure is left to WebKit, which reports what it cannot create.
void make_private_folder(const char* folder) {
    if (g_mkdir_with_parents(folder, 0700) == 0) {
        ::chmod(folder, 0700);
    }
}

// WebKit keeps a session's cookies in memory unless told where to store them; the sign-in must
// outlive the program, like the profile's other data in the same folder. Session cookies still
// end with the session. The engine's default policy already accepts first-party cookies.
void keep_cookies_in(WebKitNetworkSession* session, const char* data_dir) {
    const GCharPtr file(g_build_filename(data_dir, "cookies.sqlite", nullptr));
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 file.get(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

} // namespace

std::optional<NativePath> user_download_dir() {
    // GLib caches user-dirs.dirs; the user may have changed it since the last download.
    g_reload_user_special_dirs_cache();
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        folder != nullptr && *folder != '\0') {
        return NativePath(folder);
    }
    // GLib 2.74 gives no Downloads folder when user-dirs.dirs has no XDG_DOWNLOAD_DIR line (or
    // no such file, or a relative value); the XDG user-dirs default is $HOME/Downloads.
    // g_get_home_dir reads $HOME and falls back to the password database.
    if (const char* home = g_get_home_dir(); home != nullptr && *home != '\0') {
        return NativePath(home) / "Downloads";
    }
    return std::nullopt;
}

GtkPlatform::GtkPlatform(GtkApplication* application, std::string app_identifier,
                         RenderingPath rendering)
    : m_application(application), m_app_identifier(std::move(app_identifier)),
      m_rendering(rendering) {}

GtkPlatform::~GtkPlatform() {
    if (m_session && m_download_handler != 0) {
        g_signal_handler_disconnect(m_session.get(), m_download_handler);
    }
}

WebKitNetworkSession* GtkPlatform::session() {
    if (m_session) {
        return m_session.get();
    }
    const GCharPtr data_dir = application_folder(g_get_user_data_dir(), m_app_identifier);
    const GCharPtr cache_dir = application_folder(g_get_user_cache_dir(), m_app_identifier);
    if (data_dir && cache_dir) {
        make_private_folder(data_dir.get());
        m_session = adopt(webkit_network_session_new(data_dir.get(), cache_dir.get()));
        keep_cookies_in(m_session.get(), data_dir.get());
    } else {
        m_session = retain(webkit_network_session_get_default());
    }
    // Pop-ups share this session, so its downloads are watched here, once.
    m_download_handler = watch_downloads(m_session.get());
    return m_session.get();
}

Status GtkPlatform::build_window(const AppHandle& app, WindowDescription description) {
    if (!m_session) {
        if (Status prepared = prepare_user_folders(); !prepared) {
            return prepared;
        }
    }
    if (!m_bridge) {
        m_bridge = GtkBridgeService::install(app.context());
    }
    auto view = build_main_window(m_application, session(), app.context(), std::move(description),
                                  m_rendering);
    if (!view) {
        return Status::failure(view.error());
    }
    if (!m_spelling_scheduled) {
        // Every window's pages share the default web context, so once is enough.
        enable_spell_checking_after_first_load(view.value());
        m_spelling_scheduled = true;
    }
    return Status::ok();
}

Status GtkPlatform::open_address(std::string_view address) {
    return launch_default_for_uri(std::string(address).c_str());
}

Status GtkPlatform::open_file(std::string_view path) {
    const auto file = adopt(g_file_new_for_path(std::string(path).c_str()));
    const GCharPtr uri(g_file_get_uri(file.get()));
    return launch_default_for_uri(uri.get());
}

bool GtkPlatform::path_is_taken(const NativePath::string_type& path) {
    return posix::path_is_taken(path);
}

NameClaim GtkPlatform::claim_name(const NativePath::string_type& path) {
    const NameClaim claim = posix::claim_name(path);
    if (claim == NameClaim::claimed) {
        m_held_names.hold(path);
    }
    return claim;
}

void GtkPlatform::release_name(const NativePath::string_type& path) {
    m_held_names.release(path);
}

void GtkPlatform::keep_name(const NativePath::string_type& path) {
    m_held_names.keep(path);
}

void GtkPlatform::release_held_names() {
    m_held_names.release_all();
}

FileNameRules GtkPlatform::file_name_rules(const NativePath& folder) {
    return file_name_rules_in(folder);
}

void GtkPlatform::cancel_downloads() {
    if (m_session) {
        cancel_running_downloads(m_session.get(), download_removal_bound);
    }
}

void GtkPlatform::publish_files(const std::vector<NativePath>& files) {
    publish_to_clipboard(files);
}

} // namespace orvante::shell::gtk
