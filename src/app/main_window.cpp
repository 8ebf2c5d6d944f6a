#include "app/main_window.hpp"

#include "app/downloads.hpp"
#include "app/navigation.hpp"
#include "app/new_window.hpp"
#include "shell/window.hpp"

#include <string>

namespace orvante {

shell::Status create_main_window(const shell::AppHandle& app) {
    // Each hook holds its own handle.
    shell::AppHandle policy_handle = app;
    shell::AppHandle navigation_handle = app;
    shell::AppHandle download_handle = app;
    return shell::WindowBuilder(app, std::string(main_window_label), shell::AppPage{})
        .title(std::string(main_window_title))
        .inner_size(1280, 820)
        .min_inner_size(800, 600)
        .center()
        .initialization_script_for_main_frame(std::string(page_flags_script))
        .on_new_window([policy_handle = std::move(policy_handle)](
                           const shell::Url& url, const shell::WindowFeatures& features) {
            return handle_new_window(policy_handle, url, features);
        })
        .on_navigation([navigation_handle = std::move(navigation_handle)](const shell::Url& url) {
            return handle_navigation(navigation_handle, url);
        })
        .on_download([download_handle = std::move(download_handle)](shell::Webview& webview,
                                                                    shell::DownloadEvent& event) {
            return handle_download(download_handle, webview, event);
        })
        .build();
}

} // namespace orvante
