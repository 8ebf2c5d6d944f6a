#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvante::shell {

// The file name a Content-Disposition header gives, as UTF-8: filename* (RFC 8187, in UTF-8
// or ISO-8859-1) when it can be read, else filename (RFC 6266), whose quoted form may escape
// characters with a backslash. Parameter names ignore case. Nothing when the header names no
// file, or only as bytes that are not text.
std::optional<std::string> content_disposition_filename(std::string_view header);

} // namespace orvante::shell
