#include "download_name.hpp"

namespace orvante::testing::webview2 {

std::wstring propose_download_path(const std::wstring& folder, const std::wstring& name,
                                   const std::function<bool(const std::wstring&)>& taken) {
    std::wstring base = folder;
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') {
        base += L'\\';
    }
    const std::wstring first = base + name;
    if (!taken(first)) {
        return first;
    }
    // The number goes before the extension; a leading dot ("".profile") is no extension.
    const std::size_t dot = name.find_last_of(L'.');
    const bool has_extension = dot != std::wstring::npos && dot > 0;
    const std::wstring stem = has_extension ? name.substr(0, dot) : name;
    const std::wstring extension = has_extension ? name.substr(dot) : std::wstring();
    // Bounded, so a folder that claims every name cannot hang the double.
    std::wstring candidate;
    for (unsigned number = 1; number <= 10000; ++number) {
        candidate = base + stem + L" (" + std::to_wstring(number) + L")" + extension;
        if (!taken(candidate)) {
            break;
        }
    }
    return candidate;
}

std::wstring name_from_uri(const std::wstring& uri) {
    // Only addresses with an authority have a path to take a name from.
    const std::size_t authority = uri.find(L"://");
    if (authority == std::wstring::npos) {
        return L"download";
    }
    const std::wstring rest = uri.substr(authority + 3, uri.find_first_of(L"?#") - authority - 3);
    const std::size_t path = std::min(rest.find(L'/'), rest.size());
    const std::wstring segment = rest.substr(std::min(rest.find_last_of(L'/') + 1, rest.size()));
    if (path < rest.size() && !segment.empty()) {
        return segment;
    }
    // No file name in the path: the host, as browsers name such downloads.
    std::wstring host = rest.substr(0, path);
    host = host.substr(host.find(L'@') == std::wstring::npos ? 0 : host.find(L'@') + 1);
    host = host.substr(0, host.find(L':'));
    return host.empty() ? L"download" : host;
}

} // namespace orvante::testing::webview2
