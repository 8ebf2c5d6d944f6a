#include "shell/held_names.hpp"

#include <algorithm>
#include <utility>

namespace orvante::shell {

void HeldNames::hold(NativePath::string_type path) {
    m_held.push_back(std::move(path));
}

void HeldNames::release(const NativePath::string_type& path) {
    std::erase(m_held, path);
    m_remove(path);
}

void HeldNames::keep(const NativePath::string_type& path) {
    std::erase(m_held, path);
}

void HeldNames::release_all() {
    for (const auto& path : std::exchange(m_held, {})) {
        m_remove(path);
    }
}

} // namespace orvante::shell
