#include "shell/win32/bridge_com.hpp"

#include "shell/bridge.hpp"
#include "shell/bridge_events.hpp"
#include "shell/win32/win32_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <shlwapi.h>
#include <utility>

namespace orvante::shell::win32 {

namespace {

// A CoTaskMemAlloc'd copy, as COM hands strings out; null for a value never set.
HRESULT co_copy(const std::optional<std::wstring>& text, LPWSTR* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!text) {
        return S_OK;
    }
    const std::size_t bytes = (text->size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc(bytes));
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, text->c_str(), bytes);
    *out = copy;
    return S_OK;
}

HRESULT put_text(LPCWSTR value, std::optional<std::wstring>& into) noexcept {
    try {
        into = value != nullptr ? std::optional<std::wstring>(value) : std::nullopt;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    explicit SchemeRegistration(std::wstring scheme)
        : ComObject({&IID_ICoreWebView2CustomSchemeRegistration}), m_scheme(std::move(scheme)) {}

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
        return co_copy(m_scheme, name);
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        return get_flag(m_secure, value);
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        m_secure = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        return get_flag(m_authority, value);
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        m_authority = value;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        if (count == nullptr || origins == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *origins = nullptr;
        if (m_origins.empty()) {
            return S_OK;
        }
        auto* list = static_cast<LPWSTR*>(::CoTaskMemAlloc(sizeof(LPWSTR) * m_origins.size()));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < m_origins.size(); ++i) {
            if (const HRESULT copied = co_copy(m_origins[i], &list[i]); FAILED(copied)) {
                for (std::size_t j = 0; j < i; ++j) {
                    ::CoTaskMemFree(list[j]);
                }
                ::CoTaskMemFree(list);
                return copied;
            }
        }
        *count = static_cast<UINT32>(m_origins.size());
        *origins = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
        if (count > 0 && origins == nullptr) {
            return E_POINTER;
        }
        try {
            std::vector<std::optional<std::wstring>> copy;
            copy.reserve(count);
            for (UINT32 i = 0; i < count; ++i) {
                if (origins[i] == nullptr) {
                    return E_INVALIDARG;
                }
                copy.emplace_back(origins[i]);
            }
            m_origins = std::move(copy);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    ~SchemeRegistration() override = default;

    static HRESULT get_flag(BOOL flag, BOOL* value) {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = flag;
        return S_OK;
    }

    std::optional<std::wstring> m_scheme;
    std::vector<std::optional<std::wstring>> m_origins;
    BOOL m_secure = FALSE;
    BOOL m_authority = FALSE;
};

class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
public:
    EnvironmentOptions()
        : ComObject({&IID_ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions4}) {
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return co_copy(m_arguments, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        return put_text(value, m_arguments);
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return co_copy(m_language, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        return put_text(value, m_language);
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return co_copy(m_target_version, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        return put_text(value, m_target_version);
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) {
            return E_POINTER;
        }
        *allow = m_single_sign_on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        m_single_sign_on = allow;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
        if (count == nullptr || registrations == nullptr) {
            return E_POINTER;
        }
        *count = 0;
        *registrations = nullptr;
        if (m_schemes.empty()) {
            return S_OK;
        }
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            ::CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*) * m_schemes.size()));
        if (list == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < m_schemes.size(); ++i) {
            list[i] = m_schemes[i].Get();
            list[i]->AddRef(); // the caller releases each
        }
        *count = static_cast<UINT32>(m_schemes.size());
        *registrations = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
        if (count > 0 && registrations == nullptr) {
            return E_POINTER;
        }
        try {
            std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> copy;
            copy.reserve(count);
            for (UINT32 i = 0; i < count; ++i) {
                if (registrations[i] == nullptr) {
                    return E_INVALIDARG;
                }
                copy.emplace_back(registrations[i]);
            }
            m_schemes = std::move(copy);
            return S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

private:
    ~EnvironmentOptions() override = default;

    std::optional<std::wstring> m_arguments;
    std::optional<std::wstring> m_language;
    // What the SDK's own options class reports: the runtime version this SDK was built for.
    std::optional<std::wstring> m_target_version = std::wstring(ORVANTE_WEBVIEW2_TARGET_VERSION);
    BOOL m_single_sign_on = FALSE;
    std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

// A value the engine puts in a header line; anything that could end the line is refused.
bool fits_in_header(std::string_view value) {
    return !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

} // namespace

ComPtr<ICoreWebView2CustomSchemeRegistration>
make_scheme_registration(const std::wstring& scheme,
                         const std::vector<std::wstring>& allowed_origins) {
    auto registration =
        adopt<ICoreWebView2CustomSchemeRegistration>(new SchemeRegistration(scheme));
    std::vector<LPCWSTR> origins;
    origins.reserve(allowed_origins.size());
    for (const std::wstring& origin : allowed_origins) {
        origins.push_back(origin.c_str());
    }
    // Our own class: these only fail for null arguments or a lack of memory.
    if (FAILED(registration->put_TreatAsSecure(TRUE)) ||
        FAILED(registration->put_HasAuthorityComponent(TRUE)) ||
        FAILED(registration->SetAllowedOrigins(static_cast<UINT32>(origins.size()),
                                               origins.empty() ? nullptr : origins.data()))) {
        return nullptr;
    }
    return registration;
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>>& schemes) {
    // Our own class, set up through its concrete type: one reference from start to hand-over.
    auto options = adopt(new EnvironmentOptions());
    std::vector<ICoreWebView2CustomSchemeRegistration*> list;
    list.reserve(schemes.size());
    for (const auto& scheme : schemes) {
        list.push_back(scheme.Get());
    }
    if (FAILED(options->SetCustomSchemeRegistrations(static_cast<UINT32>(list.size()),
                                                     list.empty() ? nullptr : list.data()))) {
        return nullptr;
    }
    return adopt<ICoreWebView2EnvironmentOptions>(options.Detach());
}

ComPtr<ICoreWebView2EnvironmentOptions> bridge_environment_options() {
    // Every origin reaches the handler, which decides, so a page that may not call learns why
    // instead of getting a network error. Opaque origins the engine refuses itself.
    const auto registration = make_scheme_registration(wide(bridge_scheme), {L"*"});
    if (!registration) {
        return nullptr;
    }
    return make_environment_options({registration});
}

std::optional<Url> caller_from_origin(const std::optional<std::string>& origin) {
    return caller_from_origin_header(origin ? std::optional<std::string_view>(*origin)
                                            : std::nullopt);
}

std::optional<std::string> bridge_request_path(std::string_view uri) {
    const auto url = Url::parse(uri);
    if (!url || url->scheme() != bridge_scheme) {
        return std::nullopt;
    }
    return std::string(url->path());
}

// The CORS headers of the Fetch Standard's HTTP responses, preflight ones included:
// https://fetch.whatwg.org/#http-responses
std::wstring bridge_response_headers(std::string_view origin, bool preflight) {
    std::wstring headers;
    if (!preflight) {
        headers += L"Content-Type: application/json\r\n";
    }
    // Any origin may read the answer: the bridge has already decided what it gets to read.
    if (fits_in_header(origin)) {
        headers += L"Access-Control-Allow-Origin: " + wide(origin) + L"\r\nVary: Origin\r\n";
    }
    headers += L"Cache-Control: no-store";
    if (preflight) {
        headers += L"\r\nAccess-Control-Allow-Methods: POST"
                   L"\r\nAccess-Control-Allow-Headers: Content-Type"
                   L"\r\nAccess-Control-Max-Age: 600";
    }
    return headers;
}

std::wstring_view reason_phrase(int status) {
    switch (status) {
    case 200:
        return L"OK";
    case 204:
        return L"No Content";
    case 400:
        return L"Bad Request";
    case 403:
        return L"Forbidden";
    case 405:
        return L"Method Not Allowed";
    case 500:
        return L"Internal Server Error";
    case 501:
        return L"Not Implemented";
    case 503:
        return L"Service Unavailable";
    default:
        return L"Unknown";
    }
}

Status read_stream(IStream* stream, std::size_t limit, std::string& body) {
    if (stream == nullptr) {
        return Status::ok();
    }
    std::array<char, std::size_t{16} * 1024> chunk{};
    while (body.size() <= limit) {
        ULONG read = 0;
        const HRESULT result = stream->Read(chunk.data(), static_cast<ULONG>(chunk.size()), &read);
        if (FAILED(result)) {
            return Status::failure("the message could not be read: " + hresult_text(result));
        }
        if (read == 0) {
            break;
        }
        const std::size_t room = limit + 1 - body.size();
        body.append(chunk.data(), std::min(static_cast<std::size_t>(read), room));
        if (result == S_FALSE) {
            break; // the end of the stream
        }
    }
    return Status::ok();
}

ComPtr<IStream> memory_stream(std::string_view bytes) {
    if (bytes.size() > UINT_MAX) {
        return nullptr;
    }
    // SHCreateMemStream copies the bytes; it returns the stream with one reference.
    return adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<UINT>(bytes.size())));
}

} // namespace orvante::shell::win32
