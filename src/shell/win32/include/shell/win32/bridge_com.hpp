#pragma once

// The parts of the bridge that need no web view: the scheme's registration and the environment
// options carrying it (our own COM classes: the SDK's need WRL's RuntimeClass, which mingw lacks),
// the message and answer streams, and the HTTP pieces of a request and its answer.

#include "shell/status.hpp"
#include "shell/url.hpp"
#include "shell/win32/com.hpp"

#include <WebView2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvante::shell::win32 {

// A registration of `scheme` with an authority ("scheme://host/path"), treated as secure so an
// https page may fetch it, fetchable from `allowed_origins` only.
ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(const std::wstring& scheme,
                         const std::vector<std::wstring>& allowed_origins);

// Environment options with the SDK's defaults and these scheme registrations.
ComPtr<ICoreWebView2EnvironmentOptions>
make_environment_options(const std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>>& schemes);

// The bridge's scheme, fetchable from every origin that is not opaque: the handler decides who
// may call.
ComPtr<ICoreWebView2EnvironmentOptions> bridge_environment_options();

// The caller named by a request's Origin header; none when there is no header, or it is the
// opaque "null", or it does not parse.
std::optional<Url> caller_from_origin(const std::optional<std::string>& origin);

// The request path of an address on the bridge's scheme ("/" + the encoded key); none for any
// other address.
std::optional<std::string> bridge_request_path(std::string_view uri);

// The header block of an answer, in CreateWebResourceResponse's form ("Name: value" lines
// separated by CRLF). An origin that could split a header line is left out.
std::wstring bridge_response_headers(std::string_view origin, bool preflight);

// HTTP's reason phrase for the statuses the bridge answers with.
std::wstring_view reason_phrase(int status);

// Reads `stream` into `body`, at most one byte past `limit` so an oversized message can be told
// apart. A null stream is an empty body.
Status read_stream(IStream* stream, std::size_t limit, std::string& body);

// A stream over a copy of `bytes`; null when there is no memory for it.
ComPtr<IStream> memory_stream(std::string_view bytes);

} // namespace orvante::shell::win32
