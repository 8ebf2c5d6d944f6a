#pragma once

#include "shell/app.hpp"
#include "shell/held_names.hpp"
#include "shell/win32/deferred_opener.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/loader.hpp"

#include <shlobj.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

namespace orvante::shell::win32 {

// A folder the system knows by id (FOLDERID_...), looked up afresh.
std::optional<NativePath> known_folder(const KNOWNFOLDERID& id);
// The regular file at `path` is deleted if it is still empty; anything else stays.
void remove_if_empty(const NativePath::string_type& path);

class Win32BridgeService;

class Win32Platform final : public Platform {
public:
    explicit Win32Platform(std::string app_identifier)
        : m_app_identifier(std::move(app_identifier)) {}

    // Creates the window and starts its web view. Reported here: a loader that cannot be loaded,
    // no WebView2 Runtime, an environment that cannot be started. The rest of the web view's
    // creation completes later in the event loop; a failure there ends the process (status 101).
    Status build_window(const AppHandle& app, WindowDescription description) override;
    Status open_address(std::string_view address) override;
    Status open_file(std::string_view path) override;
    std::optional<NativePath> download_dir() override;
    bool path_is_taken(const NativePath::string_type& path) override;
    NameClaim claim_name(const NativePath::string_type& path) override;
    void release_name(const NativePath::string_type& path) override;
    void keep_name(const NativePath::string_type& path) override;
    bool same_file_name(const NativePath::string_type& left,
                        const NativePath::string_type& right) override;
    FileNameRules file_name_rules(const NativePath& folder) override;
    bool is_dangerous_file_type(const NativePath& path) override;
    void publish_files(const std::vector<NativePath>& files) override;

    // The folder of the web view's profile: the local application-data folder + identifier.
    std::optional<NativePath> user_data_folder() const;

    // The icon of every window of the application: the context's window icon, made once.
    void use_window_icon(const std::optional<RgbaImage>& image);
    HICON window_icon() const { return m_window_icon.get(); }

    // Windows built while `in_setup` is set report their later failures as the setup hook's.
    void set_in_setup(bool in_setup) { m_in_setup = in_setup; }
    // Open windows; the event loop ends when the last one closes.
    void window_opened() { ++m_open_windows; }
    void window_closed();
    std::size_t open_windows() const { return m_open_windows; }
    // Once the event loop has ended: the openings asked for before it did.
    void finish_openings() { m_opener.run_remaining(); }
    // The program ends: no download can finish, and nothing held for one stays.
    void release_held_names();

private:
    std::string m_app_identifier;
    std::unique_ptr<WebView2Loader> m_loader;     // loaded by the first window
    std::shared_ptr<Win32BridgeService> m_bridge; // made with the first window
    UniqueIcon m_window_icon;                     // outlives the windows that show it
    std::size_t m_open_windows = 0;
    bool m_in_setup = false;
    DeferredOpener m_opener;
    HeldNames m_held_names{remove_if_empty};
};

} // namespace orvante::shell::win32
