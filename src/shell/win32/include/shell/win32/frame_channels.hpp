#pragma once

// The web message channels of one web view's iframes. Only the top document's channel names a
// caller the bridge answers; an iframe's messages come on its frame's own channel
// (ICoreWebView2Frame2::add_WebMessageReceived), where the program hears them so that none is
// left to a runtime's undocumented routing, and refuses them.

#include "shell/win32/com.hpp"

#include <WebView2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <vector>

namespace orvante::shell::win32 {

class FrameChannels : public std::enable_shared_from_this<FrameChannels> {
public:
    // Gets a frame's message and the frame to answer on.
    using Listener = std::function<void(ICoreWebView2Frame2& frame,
                                        ICoreWebView2WebMessageReceivedEventArgs& message)>;

    explicit FrameChannels(Listener listener) : m_listener(std::move(listener)) {}

    // Follows the web view's iframes (ICoreWebView2_4) and theirs (ICoreWebView2Frame7).
    void attach(ICoreWebView2* webview);
    // Lets go of every frame (the web view is going).
    void clear() { m_frames.clear(); }

private:
    void add_created(ICoreWebView2FrameCreatedEventArgs& args);
    void add(ICoreWebView2Frame* frame);

    Listener m_listener;
    std::vector<ComPtr<ICoreWebView2Frame>> m_frames;
};

} // namespace orvante::shell::win32
