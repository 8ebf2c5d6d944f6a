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
    std::wstring path = uri.substr(0, uri.find_first_of(L"?#"));
    const std::size_t slash = path.find_last_of(L'/');
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find(L':') != std::wstring::npos) {
        return L"download";
    }
    return name;
}

} // namespace orvante::testing::webview2
