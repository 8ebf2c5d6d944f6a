// Web messages: a document's window.chrome.webview.postMessage to the host (WebMessageReceived
// of the web view, or of the iframe it is in), and the host's PostWebMessageAsJson and
// PostWebMessageAsString to the document current when it posts.

#include <functional>
#include <map>
#include <memory>

#include "args.hpp"
#include "objects.hpp"
#include "repeat.hpp"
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

// A page's repeated message under way on a channel: what the host posts back there is tallied,
// and once the second is posted no longer written.
struct Listening {
    std::shared_ptr<Repetition> repetition;
    bool quiet = false;
};

// By the channel's object ("webview#1", "frame#f1"); one at a time, as a step waits for the last.
std::map<std::string, Listening, std::less<>>& listening() {
    static std::map<std::string, Listening, std::less<>> channels;
    return channels;
}

void log_delivery(const std::string& object, bool delivered, JsonObject record) {
    const char* kind = delivered ? "web_message_delivered" : "web_message_discarded";
    const auto found = listening().find(object);
    if (found == listening().end()) {
        log_event(kind, std::move(record));
        return;
    }
    JsonObject answer{{"event", kind}};
    answer.insert(answer.end(), record.begin(), record.end());
    found->second.repetition->tally.add(delivered ? "delivered" : "discarded", JsonValue(answer));
    if (found->second.quiet) {
        call_log().count(answer);
    } else {
        log_event(kind, std::move(record));
    }
}

// "The message is delivered asynchronously. If a navigation occurs before the message is posted
// to the page, the message is discarded": from a later message, to the document of the time.
void deliver_later(std::string object, JsonObject record, std::function<bool()> same_document) {
    SimulatedRuntime::get().post(
        [object = std::move(object), record = std::move(record), same = std::move(same_document)] {
            log_delivery(object, same(), record);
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

void page_posts_repeatedly(const std::string& object, const std::string& id, std::size_t times,
                           std::function<bool()> post, std::function<const char*()> stopped) {
    if (times <= 1) {
        post();
        return;
    }
    auto repetition =
        std::make_shared<Repetition>("web_message", id, object, times, "deliveries", "message");
    repetition->stopped = std::move(stopped);
    listening().insert_or_assign(object, Listening{repetition});
    // One that no handler heard is logged once, as the page's first postMessage failing ends
    // its loop.
    if (!post()) {
        listening().erase(object);
        return;
    }
    repetition->run = [object, post = std::move(post)](Repetition& /*self*/, std::size_t /*number*/,
                                                       const std::function<void()>& done) {
        listening().at(object).quiet = true;
        post();
        done();
    };
    repetition->ended = [object] { listening().erase(object); };
    repeat_from(repetition);
}

bool WebView::page_posts(const WebMessage& message, const std::wstring& source) {
    const char* unsent = nullptr;
    if (!m_document_alive) {
        unsent = "the renderer is gone: no document posts";
    } else if (!m_web_messages_enabled) {
        unsent = "IsWebMessageEnabled was FALSE when the document loaded: postMessage throws";
    }
    if (!reaches_handler(unsent, m_events.has("WebMessageReceived"),
                         message_record(name(), message, {{"source", utf8(source)}}))) {
        return false;
    }
    const auto args = make<WebMessageReceivedArgs>(source, message);
    m_events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
        "WebMessageReceived", name(), as<ICoreWebView2>(),
        args->as<ICoreWebView2WebMessageReceivedEventArgs>());
    return true;
}

HRESULT WebView::post(LPCWSTR message, bool as_json) {
    WebMessage parsed;
    if (const HRESULT checked = check_post(message, as_json, m_web_messages_enabled, parsed);
        FAILED(checked)) {
        return checked;
    }
    deliver_later(
        name(), message_record(name(), parsed, {{"document", m_document}, {"uri", utf8(m_source)}}),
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

bool Frame::page_posts(const WebMessage& message, const std::wstring& source) {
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
        return false;
    }
    const auto args = make<WebMessageReceivedArgs>(source, message);
    m_events.raise<ICoreWebView2FrameWebMessageReceivedEventHandler>(
        "WebMessageReceived", name(), as<ICoreWebView2Frame>(),
        args->as<ICoreWebView2WebMessageReceivedEventArgs>());
    return true;
}

HRESULT Frame::post(LPCWSTR message, bool as_json) {
    WebMessage parsed;
    if (const HRESULT checked = check_post(message, as_json, m_web_messages_enabled, parsed);
        FAILED(checked)) {
        return checked;
    }
    // The frame's document ends only with the frame: Destroyed comes with a new one.
    deliver_later(name(), message_record(name(), parsed, {{"uri", utf8(m_source)}}),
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
