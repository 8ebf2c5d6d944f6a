#include "shell/win32/bridge_caller.hpp"

#include "shell/bridge_events.hpp"
#include "shell/url.hpp"
#include "shell/win32/handles.hpp"
#include "shell/win32/win32_text.hpp"

#include <algorithm>
#include <iterator>

namespace orvante::shell::win32 {

std::string document_origin(std::string_view address) {
    const auto url = Url::parse(address);
    if (!url || (url->scheme() != "https" && url->scheme() != "http") || !url->host() ||
        url->host()->empty()) {
        return "null";
    }
    return serialized_origin(*url);
}

BridgeCaller caller_without_origin(std::string_view own_origin, const DocumentOrigins& documents) {
    // Opaque documents never reach the handler (the engine refuses them), and an about:blank
    // iframe has its creator's origin, already among these.
    std::vector<std::string> could_ask;
    if (documents.top != "null") {
        could_ask.push_back(documents.top);
    }
    std::copy_if(documents.frames.begin(), documents.frames.end(), std::back_inserter(could_ask),
                 [](const std::string& origin) { return origin != "null"; });
    const auto is_own = [&](const std::string& origin) { return origin == own_origin; };
    if (documents.every_frame_seen && !could_ask.empty() &&
        std::all_of(could_ask.begin(), could_ask.end(), is_own)) {
        return BridgeCaller{std::string(own_origin), std::string(own_origin)};
    }
    // Frames not seen may hold own content too; refusing them is the safe mistake.
    if (std::none_of(could_ask.begin(), could_ask.end(), is_own)) {
        const bool one_origin =
            documents.every_frame_seen && !could_ask.empty() &&
            std::all_of(could_ask.begin(), could_ask.end(),
                        [&](const std::string& each) { return each == could_ask.front(); });
        // The refusal says nothing a page may not know: whoever asked may read it.
        return BridgeCaller{could_ask.empty() ? "null" : could_ask.front(),
                            one_origin ? could_ask.front() : "*"};
    }
    return BridgeCaller{std::nullopt, ""};
}

void FrameWatch::attach(ICoreWebView2* webview) {
    // Without frame events no iframe is seen, so none is ruled out: calls without Origin are
    // then refused.
    const auto webview4 = query<ICoreWebView2_4>(webview, IID_ICoreWebView2_4);
    if (!webview4) {
        return;
    }
    const std::weak_ptr<FrameWatch> weak = weak_from_this();
    const auto created = make_handler<ICoreWebView2FrameCreatedEventHandler>(
        IID_ICoreWebView2FrameCreatedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2FrameCreatedEventArgs* args) {
            ComPtr<ICoreWebView2Frame> frame;
            if (const auto watch = weak.lock();
                watch && SUCCEEDED(args->get_Frame(frame.GetAddressOf())) && frame) {
                watch->add(frame.Get());
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    m_watching = SUCCEEDED(webview4->add_FrameCreated(created.Get(), &token));
}

FrameWatch::Frame* FrameWatch::find(const ICoreWebView2Frame* frame) {
    const auto found = std::find_if(m_frames.begin(), m_frames.end(),
                                    [&](const Frame& each) { return each.frame.Get() == frame; });
    return found != m_frames.end() ? &*found : nullptr;
}

void FrameWatch::add(ICoreWebView2Frame* frame) {
    m_frames.push_back(Frame{frame, {}, false});
    const std::weak_ptr<FrameWatch> weak = weak_from_this();
    EventRegistrationToken token{};
    // A frame whose navigations or end cannot be followed stays on the list: its origin is
    // then unknown, which refuses, never answers.
    const auto destroyed = make_handler<ICoreWebView2FrameDestroyedEventHandler>(
        IID_ICoreWebView2FrameDestroyedEventHandler,
        [weak](ICoreWebView2Frame* sender, IUnknown* /*args*/) {
            if (const auto watch = weak.lock()) {
                std::erase_if(watch->m_frames,
                              [&](const Frame& each) { return each.frame.Get() == sender; });
            }
            return S_OK;
        });
    if (FAILED(frame->add_Destroyed(destroyed.Get(), &token))) {
        find(frame)->origins.emplace_back("unknown");
    }
    if (const auto frame2 = query<ICoreWebView2Frame2>(frame, IID_ICoreWebView2Frame2)) {
        const auto starting = make_handler<ICoreWebView2FrameNavigationStartingEventHandler>(
            IID_ICoreWebView2FrameNavigationStartingEventHandler,
            [weak](ICoreWebView2Frame* sender, ICoreWebView2NavigationStartingEventArgs* args) {
                const auto watch = weak.lock();
                Frame* entry = watch ? watch->find(sender) : nullptr;
                if (entry != nullptr) {
                    const auto uri =
                        take_co_task_string([&](LPWSTR* out) { return args->get_Uri(out); });
                    entry->origins.push_back(uri ? document_origin(narrow(*uri)) : "null");
                }
                return S_OK;
            });
        if (FAILED(frame2->add_NavigationStarting(starting.Get(), &token))) {
            find(frame)->origins.emplace_back("unknown");
        }
    } else {
        find(frame)->origins.emplace_back("unknown");
    }
    // An iframe's own iframes are reported from ICoreWebView2Frame7 on; before, they are unseen.
    if (const auto frame7 = query<ICoreWebView2Frame7>(frame, IID_ICoreWebView2Frame7)) {
        const auto child = make_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
            IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
            [weak](ICoreWebView2Frame* /*sender*/, ICoreWebView2FrameCreatedEventArgs* args) {
                ComPtr<ICoreWebView2Frame> inner;
                if (const auto watch = weak.lock();
                    watch && SUCCEEDED(args->get_Frame(inner.GetAddressOf())) && inner) {
                    watch->add(inner.Get());
                }
                return S_OK;
            });
        find(frame)->children_seen = SUCCEEDED(frame7->add_FrameCreated(child.Get(), &token));
    }
}

DocumentOrigins FrameWatch::documents(ICoreWebView2* webview) const {
    DocumentOrigins documents;
    documents.every_frame_seen = m_watching;
    const auto source = take_co_task_string([&](LPWSTR* out) { return webview->get_Source(out); });
    // A page whose address cannot be read could be anyone's.
    documents.top = source ? document_origin(narrow(*source)) : "unknown";
    for (const Frame& frame : m_frames) {
        // A frame that has not navigated shows its creator's document, already counted.
        documents.frames.insert(documents.frames.end(), frame.origins.begin(), frame.origins.end());
        documents.every_frame_seen = documents.every_frame_seen && frame.children_seen;
    }
    return documents;
}

} // namespace orvante::shell::win32
