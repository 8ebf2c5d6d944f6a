// Requests, responses and their headers.

#include "objects.hpp"

namespace orvante::testing::webview2 {

namespace detail {
template <>
inline constexpr bool ints_are_numbers<&TableOf<ICoreWebView2WebResourceResponse>::get_StatusCode> =
    true;
template <>
inline constexpr bool ints_are_numbers<&TableOf<ICoreWebView2WebResourceResponse>::put_StatusCode> =
    true;
} // namespace detail

namespace {

bool same_name(std::wstring_view left, std::wstring_view right) {
    return left.size() == right.size() &&
           ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

HeaderList matching(const HeaderList& headers, std::wstring_view name) {
    HeaderList found;
    for (const auto& header : headers) {
        if (same_name(header.first, name)) {
            found.push_back(header);
        }
    }
    return found;
}

HRESULT give_iterator(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    const auto made = make<HeaderIterator>(std::move(headers));
    *iterator = made->give<ICoreWebView2HttpHeadersCollectionIterator>(made->face());
    return S_OK;
}

} // namespace

HeaderList headers_from_block(std::wstring_view block) {
    HeaderBlock parsed = parse_header_block(block);
    for (const std::wstring& line : parsed.refused) {
        // Not a header line: the engine would not send it either.
        log_event("header_refused", {{"line", utf8(line)}});
    }
    return std::move(parsed.headers);
}

template <bool ForResponse>
HttpHeaders<ForResponse>::HttpHeaders(HeaderList headers)
    : Implementation<HttpHeaders<ForResponse>>("headers", {}, nullptr),
      m_headers(std::move(headers)) {}

template <bool ForResponse> const void* HttpHeaders<ForResponse>::table() {
    using Self = HttpHeaders<ForResponse>;
    if constexpr (ForResponse) {
        using Table = TableOf<ICoreWebView2HttpResponseHeaders>;
        static const auto vtable = Vtable<ICoreWebView2HttpResponseHeaders>()
                                       .WV2_SLOT(AppendHeader, Self::append_header)
                                       .WV2_SLOT(Contains, Self::contains)
                                       .WV2_SLOT(GetHeader, Self::get_header)
                                       .WV2_SLOT(GetHeaders, Self::get_headers)
                                       .WV2_SLOT(GetIterator, Self::get_iterator);
        return vtable.get();
    } else {
        using Table = TableOf<ICoreWebView2HttpRequestHeaders>;
        static const auto vtable = Vtable<ICoreWebView2HttpRequestHeaders>()
                                       .WV2_SLOT(GetHeader, Self::get_header)
                                       .WV2_SLOT(GetHeaders, Self::get_headers)
                                       .WV2_SLOT(Contains, Self::contains)
                                       .WV2_SLOT(SetHeader, Self::set_header)
                                       .WV2_SLOT(RemoveHeader, Self::remove_header)
                                       .WV2_SLOT(GetIterator, Self::get_iterator);
        return vtable.get();
    }
}

template <bool ForResponse> Face* HttpHeaders<ForResponse>::face_for(REFIID iid) {
    const IID& own =
        ForResponse ? IID_ICoreWebView2HttpResponseHeaders : IID_ICoreWebView2HttpRequestHeaders;
    return IsEqualIID(iid, own) ? this->face() : nullptr;
}

template <bool ForResponse>
HRESULT HttpHeaders<ForResponse>::get_header(LPCWSTR name, LPWSTR* value) {
    if (name == nullptr) {
        return E_INVALIDARG;
    }
    for (const auto& header : m_headers) {
        if (same_name(header.first, name)) {
            return co_string(header.second, value);
        }
    }
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

template <bool ForResponse>
HRESULT
HttpHeaders<ForResponse>::get_headers(LPCWSTR name,
                                      ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (name == nullptr) {
        return E_INVALIDARG;
    }
    return give_iterator(matching(m_headers, name), iterator);
}

template <bool ForResponse>
HRESULT HttpHeaders<ForResponse>::contains(LPCWSTR name, BOOL* contains) {
    if (name == nullptr) {
        return E_INVALIDARG;
    }
    *contains = matching(m_headers, name).empty() ? FALSE : TRUE;
    return S_OK;
}

template <bool ForResponse>
HRESULT HttpHeaders<ForResponse>::set_header(LPCWSTR name, LPCWSTR value) {
    if (name == nullptr || value == nullptr) {
        return E_INVALIDARG;
    }
    (void)remove_header(name);
    m_headers.emplace_back(name, value);
    return S_OK;
}

template <bool ForResponse> HRESULT HttpHeaders<ForResponse>::remove_header(LPCWSTR name) {
    if (name == nullptr) {
        return E_INVALIDARG;
    }
    std::erase_if(m_headers, [&](const auto& header) { return same_name(header.first, name); });
    return S_OK;
}

template <bool ForResponse>
HRESULT
HttpHeaders<ForResponse>::get_iterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return give_iterator(m_headers, iterator);
}

template <bool ForResponse>
HRESULT HttpHeaders<ForResponse>::append_header(LPCWSTR name, LPCWSTR value) {
    if (name == nullptr || value == nullptr) {
        return E_INVALIDARG;
    }
    m_headers.emplace_back(name, value);
    return S_OK;
}

template class HttpHeaders<false>;
template class HttpHeaders<true>;

HeaderIterator::HeaderIterator(HeaderList headers)
    : Implementation("iterator", {}, nullptr), m_headers(std::move(headers)) {}

const void* HeaderIterator::table() {
    using Table = TableOf<ICoreWebView2HttpHeadersCollectionIterator>;
    using Self = HeaderIterator;
    static const auto vtable = Vtable<ICoreWebView2HttpHeadersCollectionIterator>()
                                   .WV2_SLOT(GetCurrentHeader, Self::get_current)
                                   .WV2_SLOT(get_HasCurrentHeader, Self::get_has_current)
                                   .WV2_SLOT(MoveNext, Self::move_next);
    return vtable.get();
}

Face* HeaderIterator::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2HttpHeadersCollectionIterator) ? face() : nullptr;
}

HRESULT HeaderIterator::get_current(LPWSTR* name, LPWSTR* value) {
    if (m_index >= m_headers.size()) {
        return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    }
    if (const HRESULT named = co_string(m_headers[m_index].first, name); FAILED(named)) {
        return named;
    }
    if (const HRESULT valued = co_string(m_headers[m_index].second, value); FAILED(valued)) {
        ::CoTaskMemFree(*name);
        *name = nullptr;
        return valued;
    }
    return S_OK;
}

HRESULT HeaderIterator::get_has_current(BOOL* has) {
    *has = m_index < m_headers.size() ? TRUE : FALSE;
    return S_OK;
}

HRESULT HeaderIterator::move_next(BOOL* has_next) {
    if (m_index < m_headers.size()) {
        ++m_index;
    }
    *has_next = m_index < m_headers.size() ? TRUE : FALSE;
    return S_OK;
}

Request::Request(std::string label, std::wstring uri, std::wstring method, ComRef<IStream> content,
                 HeaderList headers)
    : Implementation("request", std::move(label), nullptr), m_uri(std::move(uri)),
      m_method(std::move(method)), m_content(std::move(content)),
      m_headers(make<RequestHeaders>(std::move(headers))) {}

const void* Request::table() {
    using Table = TableOf<ICoreWebView2WebResourceRequest>;
    using Self = Request;
    static const auto vtable = Vtable<ICoreWebView2WebResourceRequest>()
                                   .WV2_PROPERTY(Uri, m_uri)
                                   .WV2_PROPERTY(Method, m_method)
                                   .WV2_SLOT(get_Content, Self::get_content)
                                   .WV2_SLOT(put_Content, Self::put_content)
                                   .WV2_SLOT(get_Headers, Self::get_headers);
    return vtable.get();
}

Face* Request::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest) ? face() : nullptr;
}

HRESULT Request::get_content(IStream** content) {
    if (m_content) {
        m_content->lpVtbl->AddRef(m_content.get());
        *content = m_content.get();
    }
    return S_OK;
}

HRESULT Request::put_content(IStream* content) {
    m_content = ComRef(content);
    return S_OK;
}

HRESULT Request::get_headers(ICoreWebView2HttpRequestHeaders** headers) {
    *headers = m_headers->give<ICoreWebView2HttpRequestHeaders>(m_headers->face());
    return S_OK;
}

Response::Response(ComRef<IStream> content, int status, std::wstring reason, HeaderList headers)
    : Implementation("response", {}, nullptr), m_content(std::move(content)), m_status(status),
      m_reason(std::move(reason)), m_headers(make<ResponseHeaders>(std::move(headers))) {}

const void* Response::table() {
    using Table = TableOf<ICoreWebView2WebResourceResponse>;
    using Self = Response;
    static const auto vtable = Vtable<ICoreWebView2WebResourceResponse>()
                                   .WV2_SLOT(get_Content, Self::get_content)
                                   .WV2_SLOT(put_Content, Self::put_content)
                                   .WV2_SLOT(get_Headers, Self::get_headers)
                                   .WV2_PROPERTY(StatusCode, m_status)
                                   .WV2_PROPERTY(ReasonPhrase, m_reason);
    return vtable.get();
}

Face* Response::face_for(REFIID iid) {
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse) ? face() : nullptr;
}

JsonValue Response::describe() {
    JsonObject headers;
    for (const auto& [name, value] : m_headers->list()) {
        const std::string key = utf8(name);
        const auto found = std::find_if(headers.begin(), headers.end(),
                                        [&](const auto& member) { return member.first == key; });
        if (found == headers.end()) {
            headers.emplace_back(key, utf8(value));
        } else {
            // One member per name: repeated headers are joined, as HTTP allows.
            found->second = *found->second.if_string() + ", " + utf8(value);
        }
    }
    std::string body;
    if (IStream* stream = m_content.get(); stream != nullptr) {
        // Read from where the stream stands, then put it back there.
        LARGE_INTEGER zero{};
        ULARGE_INTEGER start{};
        (void)stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_CUR, &start);
        char chunk[16384];
        for (;;) {
            ULONG read = 0;
            const HRESULT result = stream->lpVtbl->Read(stream, chunk, sizeof chunk, &read);
            if (FAILED(result) || read == 0) {
                break;
            }
            body.append(chunk, read);
        }
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
        (void)stream->lpVtbl->Seek(stream, back, STREAM_SEEK_SET, nullptr);
    }
    return JsonValue::object({{"status", m_status},
                              {"reason", utf8(m_reason)},
                              {"headers", std::move(headers)},
                              {"body", std::move(body)}});
}

HRESULT Response::get_content(IStream** content) {
    if (m_content) {
        m_content->lpVtbl->AddRef(m_content.get());
        *content = m_content.get();
    }
    return S_OK;
}

HRESULT Response::put_content(IStream* content) {
    m_content = ComRef(content);
    return S_OK;
}

HRESULT Response::get_headers(ICoreWebView2HttpResponseHeaders** headers) {
    *headers = m_headers->give<ICoreWebView2HttpResponseHeaders>(m_headers->face());
    return S_OK;
}

} // namespace orvante::testing::webview2
