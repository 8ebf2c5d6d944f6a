// Web messages: a document's window.chrome.webview.postMessage to the host (WebMessageReceived
// of the web view, or of the iframe it is in), and the host's PostWebMessageAsJson and
// PostWebMessageAsString to the document current when it posts.

#include <functional>

#include "args.hpp"
#include "objects.hpp"
#include "simulated_runtime.hpp"

namespace orvante::testing::webview2 {

namespace {

class WebMessageReceivedArgs final : public Implementation<WebMessageReceivedArgs> {
public:
    WebMessageReceivedArgs(std::wstring source, WebMessage message)
        : Implementation("args", {}, nullptr), m_source(std::move(source)),
          m_json(std::move(message.json)), m_text(std::move(message.text)) {}
    static const void* table() {
        using Table = TableOf<ICoreWebView2WebMessageReceivedEventArgs>;
        using Self = WebMessageReceivedArgs;
        static const auto vtable = Vtable<ICoreWebView2WebMessageReceivedEventArgs>()
                                       .WV2_GETTER(Source, m_source)
                                       .WV2_GETTER(WebMessageAsJson, m_json)
                                       .WV2_SLOT(TryGetWebMessageAsString, Self::try_get_string);
        return vtable.get();
    }
    Face* face_for(REFIID iid) override {
        return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs) ? face() : nullptr;
    }
    // "If the message posted is some other kind of JavaScript type this method fails".
    HRESULT try_get_string(LPWSTR* value) {
        if (!m_text) {
            *value = nullptr;
            return E_INVALIDARG;
        }
        return co_string(*m_text, value);
    }

private:
    ~WebMessageReceivedArgs() override = default;
    std::wstring m_source;
    std::wstring m_json;
    std::optional<std::wstring> m_text;
};

JsonObject message_record(const std::string& object, const WebMessage& message,
                          JsonObject members) {
    JsonObject record{{"object", object}};
    record.insert(record.end(), members.begin(), members.end());
    const JsonObject content = message.fields();
    record.insert(record.end(), content.begin(), content.end());
    return record;
}

// Whether the page's postMessage reaches a handler: raised, or logged as unsent (`unsent`, the
// reason the page could not post) or unheard (posted, and no handler of the host's listens).
bool reaches_handler(const char* unsent, bool subscribed, JsonObject record) {
    if (unsent != nullptr) {
        record.emplace_back("reason", unsent);
        log_event("web_message_unsent", std::move(record));
        return false;
    }
    if (!subscribed) {
        log_event("web_message_unheard", std::move(record));
        return false;
    }
    return true;
}

// "The message is delivered asynchronously. If a navigation occurs before the message is posted
// to the page, the message is discarded": from a later message, to the document of the time.
void deliver_later(JsonObject record, std::function<bool()> same_document) {
    SimulatedRuntime::get().post([record = std::move(record), same = std::move(same_document)] {
        log_event(same() ? "web_message_delivered" : "web_message_discarded", record);
    });
}

} // namespace

JsonObject WebMessage::fields() const {
    if (text) {
        return {{"text", utf8(*text)}};
    }
    auto value = shell::parse_json(utf8(json));
    return {{"json", value ? std::move(value.value()) : JsonValue(utf8(json))}};
}

HRESULT check_post(LPCWSTR message, bool as_json, bool enabled, WebMessage& parsed) {
    if (message == nullptr) {
        return E_INVALIDARG;
    }
    if (as_json) {
        // The page gets "the webMessage string parameter parsed as a JSON string".
        if (!shell::parse_json(utf8(message))) {
            return E_INVALIDARG;
        }
        parsed.json = message;
    } else {
        parsed.text = message;
        parsed.json = utf16(shell::to_json(JsonValue(utf8(message))));
    }
    return enabled ? S_OK : E_ACCESSDENIED;
}

void WebView::take_web_message_setting() {
    m_web_messages_enabled = !m_settings || m_settings->web_messages_enabled();
}

void WebView::page_posts(const WebMessage& message, const std::wstring& source) {
    const char* unsent = nullptr;
    if (!m_document_alive) {
        unsent = "the renderer is gone: no document posts";
    } else if (!m_web_messages_enabled) {
        unsent = "IsWebMessageEnabled was FALSE when the document loaded: postMessage throws";
    }
    if (!reaches_handler(unsent, m_events.has("WebMessageReceived"),
                         message_record(name(), message, {{"source", utf8(source)}}))) {
        return;
    }
    const auto args = make<WebMessageReceivedArgs>(source, message);
    m_events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", name(), as<ICoreWebView2>(),
        args->as<ICoreWebView2WebMessageReceivedEventArgs>());
}

HRESULT WebView::post(LPCWSTR message, bool as_json) {
    WebMessage parsed;
    if (const HRESULT checked = check_post(message, as_json, m_web_messages_enabled, parsed);
        FAILED(checked)) {
        return checked;
    }
    deliver_later(
        message_record(name(), parsed, {{"document", m_document}, {"uri", utf8(m_source)}}),
        [self = Ref(this), document = m_document] {
            return self->usable() && self->m_document == document && self->m_document_alive;
        });
    return S_OK;
}

HRESULT WebView::post_json(LPCWSTR message) {
    return post(message, true);
}

HRESULT WebView::post_string(LPCWSTR message) {
    return post(message, false);
}

void Frame::page_posts(const WebMessage& message, const std::wstring& source) {
    const bool subscribed = m_events.has("WebMessageReceived");
    const char* unsent = nullptr;
    if (SimulatedRuntime::get().highest("frame", 7) < 2) {
        unsent = "no chrome.webview in iframes before ICoreWebView2Frame2";
    } else if (!m_web_messages_enabled) {
        unsent = "IsWebMessageEnabled was FALSE when the document loaded: postMessage throws";
    } else if (!subscribed && !SimulatedRuntime::get().setup().unsubscribed_frames_have_webview) {
        unsent = "no chrome.webview in an iframe whose WebMessageReceived the host left alone";
    }
    if (!reaches_handler(unsent, subscribed,
                         message_record(name(), message, {{"source", utf8(source)}}))) {
        return;
    }
    const auto args = make<WebMessageReceivedArgs>(source, message);
    m_events.raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(
        "WebMessageReceived", name(), as<ICoreWebView2Frame>(),
        args->as<ICoreWebView2WebMessageReceivedEventArgs>());
}

HRESULT Frame::post(LPCWSTR message, bool as_json) {
    WebMessage parsed;
    if (const HRESULT checked = check_post(message, as_json, m_web_messages_enabled, parsed);
        FAILED(checked)) {
        return checked;
    }
    // The frame's document ends only with the frame: Destroyed comes with a new one.
    deliver_later(message_record(name(), parsed, {{"uri", utf8(m_source)}}),
                  [self = Ref(this)] { return self->usable() && self->m_destroyed == FALSE; });
    return S_OK;
}

HRESULT Frame::post_json(LPCWSTR message) {
    return post(message, true);
}

HRESULT Frame::post_string(LPCWSTR message) {
    return post(message, false);
}

} // namespace orvante::testing::webview2
