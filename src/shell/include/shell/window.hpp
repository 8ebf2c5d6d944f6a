#pragma once

#include "shell/status.hpp"
#include "shell/text.hpp"
#include "shell/url.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvante::shell {

class AppHandle;
struct AppContext;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
};

// What a page asked for along with a new window; the program's policy ignores it.
struct WindowFeatures {
    std::optional<LogicalPosition> position;
    std::optional<LogicalSize> size;
};

enum class NewWindowResponse {
    allow, // the web view's own new-window handling (a pop-up inside the application)
    deny,  // handled: nothing opens in the application
};

enum class NavigationResponse {
    proceed, // the web view loads the address where the page asked
    stay,    // handled: the page stays as it is
};

// The web view a hook is called for.
class Webview {
public:
    virtual ~Webview() = default;
    virtual std::string_view window_label() const = 0;
};

// A web view known by the label of the window it answers to.
class LabelledWebview final : public Webview {
public:
    explicit LabelledWebview(std::string_view label) : m_label(label) {}
    std::string_view window_label() const override { return m_label; }

private:
    std::string_view m_label;
};

// Sent once per download before anything is written. The web view saves the file at whatever
// `destination` holds when the hook returns. `id` tells the events of one download apart.
struct DownloadRequested {
    std::uint64_t id = 0;
    std::string url;
    NativePath destination;
    // The hook made an empty file at `destination` to hold the name: the web view writes over it.
    bool write_over = false;
    // The user chose `destination` in the web view's own Save As dialog.
    bool chosen_by_user = false;
};

// Sent once per download when it has ended, successfully or not.
struct DownloadFinished {
    std::uint64_t id = 0;
    std::string url;
    std::optional<NativePath> path;
    bool success = false;
};

using DownloadEvent = std::variant<DownloadRequested, DownloadFinished>;

// Called only for addresses that parsed; the shell refuses the others itself.
using NewWindowHook = std::function<NewWindowResponse(const Url&, const WindowFeatures&)>;
// Called for each address a page of the window, or a frame of one, navigates to.
using NavigationHook = std::function<NavigationResponse(const Url&)>;
// Answers whether the download may go on.
using DownloadHook = std::function<bool(Webview&, DownloadEvent&)>;

// A page of the application itself, relative to the application's address.
struct AppPage {
    std::string path = "index.html";
};
using PageAddress = std::variant<AppPage, Url>;

// The application's default page is its frontend address itself, with no page name appended;
// other application pages are resolved against that address.
std::optional<Url> resolve_page_address(const PageAddress& page, const AppContext& context);

struct InitializationScript {
    std::string source;
    bool main_frame_only = true;
};

// Everything a backend needs to create one window and its web view.
struct WindowDescription {
    std::string label;
    PageAddress page;
    std::string title;
    std::optional<LogicalSize> inner_size;
    std::optional<LogicalSize> min_inner_size;
    bool centered = false;
    std::vector<InitializationScript> initialization_scripts;
    NewWindowHook on_new_window;
    NavigationHook on_navigation;
    DownloadHook on_download;
};

class WindowBuilder {
public:
    WindowBuilder(const AppHandle& app, std::string label, PageAddress page);

    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& center();
    WindowBuilder& initialization_script_for_main_frame(std::string source);
    WindowBuilder& on_new_window(NewWindowHook hook);
    WindowBuilder& on_navigation(NavigationHook hook);
    WindowBuilder& on_download(DownloadHook hook);

    // Creates and shows the window, or reports why it could not.
    Status build();

    const WindowDescription& description() const { return m_description; }

private:
    const AppHandle& m_app;
    WindowDescription m_description;
};

} // namespace orvante::shell
