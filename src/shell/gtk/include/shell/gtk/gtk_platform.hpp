#pragma once

#include "shell/app.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/rendering.hpp"
#include "shell/held_names.hpp"
#include "shell/posix/names.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <string>

namespace orvante::shell::gtk {

class GtkBridgeService;

// The user's Downloads folder, read afresh from user-dirs.dirs on every call.
std::optional<NativePath> user_download_dir();

class GtkPlatform final : public Platform {
public:
    GtkPlatform(GtkApplication* application, std::string app_identifier, RenderingPath rendering);
    ~GtkPlatform() override;
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;

    Status build_window(const AppHandle& app, WindowDescription description) override;
    Status open_address(std::string_view address) override;
    Status open_file(std::string_view path) override;
    std::optional<NativePath> download_dir() override { return user_download_dir(); }
    bool path_is_taken(const NativePath::string_type& path) override;
    NameClaim claim_name(const NativePath::string_type& path) override;
    void release_name(const NativePath::string_type& path) override;
    void keep_name(const NativePath::string_type& path) override;
    // The program ends: no download can finish, and nothing held for one stays.
    void release_held_names();
    FileNameRules file_name_rules(const NativePath& folder) override;
    void publish_files(const std::vector<NativePath>& files) override;

    // Cancels the downloads still running and waits a moment for WebKit to remove their files.
    void cancel_downloads();

private:
    // The one network session of the application's windows, made on first use.
    WebKitNetworkSession* session();

    GtkApplication* m_application; // outlives the platform
    std::string m_app_identifier;
    RenderingPath m_rendering;
    GObjectPtr<WebKitNetworkSession> m_session;
    gulong m_download_handler = 0;
    // Answers the pages' calls to the shell; set up before the first web view exists.
    std::shared_ptr<GtkBridgeService> m_bridge;
    bool m_spelling_scheduled = false;
    HeldNames m_held_names{posix::remove_if_empty};
};

} // namespace orvante::shell::gtk
