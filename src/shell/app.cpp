#include "shell/app.hpp"

#include <algorithm>
#include <utility>

namespace orvante::shell {

Plugin opener::init() {
    return Plugin{std::string(plugin_name)};
}

Status Opener::open_url(std::string_view address) const {
    if (m_platform == nullptr) {
        return Status::failure("the opener facility is not registered");
    }
    return m_platform->open_address(address);
}

Status Opener::open_path(std::string_view path) const {
    if (m_platform == nullptr) {
        return Status::failure("the opener facility is not registered");
    }
    return m_platform->open_file(path);
}

bool AppHandle::has_plugin(std::string_view name) const {
    return std::ranges::any_of(m_app->plugins,
                               [&](const Plugin& plugin) { return plugin.name == name; });
}

Opener AppHandle::opener() const {
    return Opener{has_plugin(opener::plugin_name) ? m_app->platform.get() : nullptr};
}

Builder& Builder::plugin(Plugin plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

} // namespace orvante::shell
