#pragma once

// Rules of WebView2's the double applies to text: resource filters, addresses, header blocks.
// Pure logic, no Windows.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvante::testing::webview2 {

// A resource filter's URI pattern: `*` stands for any run of characters, the rest matches as is.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text);

// An entry of a custom scheme's AllowedOrigins: `*` stands for any run of characters, `?` for
// zero or one character, the rest matches as is.
bool origin_pattern_match(std::wstring_view pattern, std::wstring_view origin);

// An absolute URI: a scheme (a letter, then letters, digits, "+", "-" or ".") and a colon.
bool has_scheme(std::wstring_view uri);

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

struct HeaderBlock {
    HeaderList headers;
    std::vector<std::wstring> refused; // lines that are not "Name: value"
};

// "Name: value" lines separated by CRLF (or LF), as CreateWebResourceResponse takes them; the
// value's surrounding blanks are not part of it.
HeaderBlock parse_header_block(std::wstring_view block);

} // namespace orvante::testing::webview2
