#include "shell/window.hpp"

#include "shell/app.hpp"

#include <utility>

namespace orvante::shell {

std::optional<Url> resolve_page_address(const PageAddress& page, const AppContext& context) {
    if (const Url* external = std::get_if<Url>(&page)) {
        return *external;
    }
    const Url& frontend = context.settings.frontend_source;
    const std::string& path = std::get<AppPage>(page).path;
    if (path.empty() || path == "index.html") {
        return frontend;
    }
    // Other application pages sit beside the frontend's own page.
    std::string address = frontend.href();
    address.erase(address.find_last_of('/') + 1);
    return Url::parse(address + path);
}

WindowBuilder::WindowBuilder(const AppHandle& app, std::string label, PageAddress page)
    : m_app(app) {
    m_description.label = std::move(label);
    m_description.page = std::move(page);
}

WindowBuilder& WindowBuilder::title(std::string title) {
    m_description.title = std::move(title);
    return *this;
}

WindowBuilder& WindowBuilder::inner_size(double width, double height) {
    m_description.inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
    m_description.min_inner_size = LogicalSize{width, height};
    return *this;
}

WindowBuilder& WindowBuilder::center() {
    m_description.centered = true;
    return *this;
}

WindowBuilder& WindowBuilder::initialization_script_for_main_frame(std::string source) {
    m_description.initialization_scripts.push_back({std::move(source), true});
    return *this;
}

WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
    m_description.on_new_window = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
    m_description.on_navigation = std::move(hook);
    return *this;
}

WindowBuilder& WindowBuilder::on_download(DownloadHook hook) {
    m_description.on_download = std::move(hook);
    return *this;
}

Status WindowBuilder::build() {
    return m_app.platform().build_window(m_app, std::move(m_description));
}

} // namespace orvante::shell
