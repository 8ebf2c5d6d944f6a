#include "shell/win32/frame_channels.hpp"

#include <algorithm>

namespace orvante::shell::win32 {

void FrameChannels::attach(ICoreWebView2* webview) {
    const auto webview4 = query<ICoreWebView2_4>(webview, IID_ICoreWebView2_4);
    if (!webview4) {
        return; // a runtime that reports no iframes gives them no channel of their own either
    }
    const std::weak_ptr<FrameChannels> weak = weak_from_this();
    const auto created = make_handler<ICoreWebView2FrameCreatedEventHandler>(
        IID_ICoreWebView2FrameCreatedEventHandler,
        [weak](ICoreWebView2* /*sender*/, ICoreWebView2FrameCreatedEventArgs* args) {
            if (const auto channels = weak.lock()) {
                channels->add_created(*args);
            }
            return S_OK;
        });
    EventRegistrationToken token{};
    (void)webview4->add_FrameCreated(created.Get(), &token);
}

void FrameChannels::add_created(ICoreWebView2FrameCreatedEventArgs& args) {
    ComPtr<ICoreWebView2Frame> frame;
    if (SUCCEEDED(args.get_Frame(frame.GetAddressOf())) && frame) {
        add(frame.Get());
    }
}

void FrameChannels::add(ICoreWebView2Frame* frame) {
    m_frames.emplace_back(frame);
    const std::weak_ptr<FrameChannels> weak = weak_from_this();
    EventRegistrationToken token{};
    const auto destroyed = make_handler<ICoreWebView2FrameDestroyedEventHandler>(
        IID_ICoreWebView2FrameDestroyedEventHandler,
        [weak](ICoreWebView2Frame* sender, IUnknown* /*args*/) {
            if (const auto channels = weak.lock()) {
                std::erase_if(channels->m_frames,
                              [&](const auto& each) { return each.Get() == sender; });
            }
            return S_OK;
        });
    (void)frame->add_Destroyed(destroyed.Get(), &token);
    if (const auto frame2 = query<ICoreWebView2Frame2>(frame, IID_ICoreWebView2Frame2)) {
        const auto received = make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
            [weak](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
                const auto channels = weak.lock();
                const auto answer_on = query<ICoreWebView2Frame2>(sender, IID_ICoreWebView2Frame2);
                if (channels && answer_on) {
                    channels->m_listener(*answer_on.Get(), *args);
                }
                return S_OK;
            });
        (void)frame2->add_WebMessageReceived(received.Get(), &token);
    }
    if (const auto frame7 = query<ICoreWebView2Frame7>(frame, IID_ICoreWebView2Frame7)) {
        const auto child = make_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
            IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
            [weak](ICoreWebView2Frame* /*sender*/, ICoreWebView2FrameCreatedEventArgs* args) {
                if (const auto channels = weak.lock()) {
                    channels->add_created(*args);
                }
                return S_OK;
            });
        (void)frame7->add_FrameCreated(child.Get(), &token);
    }
}

} // namespace orvante::shell::win32
