#pragma once

// The path a download is proposed in the default folder: the suggested name, numbered
// "a (1).pdf", "a (2).pdf"... while that name is taken (WebView2Feedback #2890). Pure logic: the
// test of whether a path is taken is the caller's.

#include <functional>
#include <string>

namespace orvante::testing::webview2 {

std::wstring propose_download_path(const std::wstring& folder, const std::wstring& name,
                                   const std::function<bool(const std::wstring&)>& taken);

// The name a download is suggested when the scenario gives none: the last path segment of the
// address, else its host, else "download".
std::wstring name_from_uri(const std::wstring& uri);

} // namespace orvante::testing::webview2
