// Who a request comes from, as the engine knows it: the custom schemes' AllowedOrigins, and the
// iframes of the web view's document.

#include <algorithm>

#include "args.hpp"
#include "objects.hpp"
#include "text_rules.hpp"

namespace orvante::testing::webview2 {

namespace {

bool same_text_ignoring_case(std::wstring_view left, std::wstring_view right) {
    // CompareStringOrdinal compares code units without the user's locale; its TRUE asks it to
    // ignore case. The views need no terminating null, since the lengths are passed along.
    return left.size() == right.size() &&
           ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                  static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// The text before the first colon: "app:page" gives "app", and a text without a colon gives an
// empty view. The result points into uri, so it must not outlive that text.
std::wstring_view scheme_of(std::wstring_view uri) {
    const std::size_t colon = uri.find(L':');
    return colon == std::wstring_view::npos ? std::wstring_view() : uri.substr(0, colon);
}

// What a FrameCreated handler is given. It holds a reference to the frame, so the frame lives at
// least as long as these arguments do.
class FrameCreatedArgs final : public Implementation<FrameCreatedArgs> {
public:
    explicit FrameCreatedArgs(Ref<Frame> frame)
        : Implementation("args", {}, nullptr), m_frame(std::move(frame)) {}
    static const void* table() {
        using Table = TableOf<ICoreWebView2FrameCreatedEventArgs>;
        using Self = FrameCreatedArgs;
        // Built on the first call and shared by all instances from then on, so nothing in it may
        // depend on a single object.
        static const auto vtable =
            Vtable<ICoreWebView2FrameCreatedEventArgs>().WV2_SLOT(get_Frame, Self::get_frame);
        return vtable.get();
    }
    Face* face_for(REFIID iid) override {
        return IsEqualIID(iid, IID_ICoreWebView2FrameCreatedEventArgs) ? face() : nullptr;
    }
    HRESULT get_frame(ICoreWebView2Frame** frame) {
        *frame = m_frame->give<ICoreWebView2Frame>(m_frame->face());
        return S_OK;
    }

private:
    ~FrameCreatedArgs() override = default;
    Ref<Frame> m_frame;
};

} // namespace

bool SchemeRegistration::allows(std::wstring_view origin) const {
    // "From any opaque origin (Origin header is null), no cross-origin requests are allowed."
    if (origin == L"null") {
        return false;
    }
    if (same_text_ignoring_case(scheme_of(origin), scheme)) {
        return true; // the scheme's own origins are always allowed
    }
    // One matching pattern is enough; with an empty list only the scheme's own origins get
    // through, by the test above.
    return std::any_of(
        allowed_origins.begin(), allowed_origins.end(),
        [&](const std::wstring& pattern) { return origin_pattern_match(pattern, origin); });
}

// Finds the registration a uri falls under by its scheme alone, the first match winning; null
// means that the scheme is not registered. The pointer leads into m_schemes, so it holds only
// while that list is unchanged.
const SchemeRegistration* Environment::custom_scheme(std::wstring_view uri) const {
    const std::wstring_view scheme = scheme_of(uri);
    const auto found =
        std::find_if(m_schemes.begin(), m_schemes.end(), [&](const SchemeRegistration& each) {
            return same_text_ignoring_case(each.scheme, scheme);
        });
    return found != m_schemes.end() ? &*found : nullptr;
}

// The parent comes as a bare pointer, null for an iframe directly in the document. Whether web
// messages are enabled is taken as it stands at creation; a later change in the web view does not
// reach this argument.
Frame::Frame(std::shared_ptr<Scope> view, const std::string& name, Frame* parent,
             bool web_messages_enabled)
    : Implementation("frame", name, std::move(view)), m_name(utf16(name)), m_parent(parent),
      m_web_messages_enabled(web_messages_enabled) {
    static UINT32 last = 1; // the main frame's
    // Incremented before use, so the first iframe gets 2. The counter is shared by the frames of
    // all web views, so an id is not given twice in a run.
    m_id = ++last;
}

const void* Frame::table() {
    using Table = TableOf<ICoreWebView2Frame7>;
    using Self = Frame;
    // Laid out for the newest version of the interface. Each version extends the one before it, so
    // this one table also serves callers that ask for an older one.
    static const auto vtable = Vtable<ICoreWebView2Frame7>()
                                   .WV2_GETTER(Name, m_name)
                                   .WV2_EVENT(NameChanged)
                                   .WV2_EVENT(Destroyed)
                                   .WV2_SLOT(IsDestroyed, Self::is_destroyed)
                                   .WV2_EVENT(NavigationStarting)
                                   .WV2_EVENT(ContentLoading)
                                   .WV2_EVENT(NavigationCompleted)
                                   .WV2_EVENT(DOMContentLoaded)
                                   .WV2_SLOT(PostWebMessageAsJson, Self::post_json)
                                   .WV2_SLOT(PostWebMessageAsString, Self::post_string)
                                   .WV2_EVENT(WebMessageReceived)
                                   .WV2_EVENT(PermissionRequested)
                                   .WV2_GETTER(FrameId, m_id)
                                   .WV2_EVENT(ScreenCaptureStarting)
                                   .WV2_EVENT(FrameCreated);
    return vtable.get();
}

Face* Frame::face_for(REFIID iid) {
    // Oldest first, one entry for each version; the same face is offered for all of them.
    static const IID* const versions[] = {
        &IID_ICoreWebView2Frame,  &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3,
        &IID_ICoreWebView2Frame4, &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6,
        &IID_ICoreWebView2Frame7,
    };
    return versioned_face(iid, versions, "frame", face());
}

// Raises NavigationStarting and returns whether the navigation may go on. The caller moves the
// frame to the uri, and only on true.
bool Frame::start_navigation(const std::wstring& uri, bool user_initiated) {
    static UINT64 last = 1000000; // apart from the web views' navigation ids
    const auto args = make<NavigationStartingArgs>(uri, user_initiated, ++last,
                                                   COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT);
    m_events.raise<ICoreWebView2FrameNavigationStartingEventHandler>(
        "NavigationStarting", name(), as<ICoreWebView2Frame>(),
        args->as<ICoreWebView2NavigationStartingEventArgs>());
    // Read once raise has returned, so that a cancel made by a handler during the event counts.
    return !args->cancelled();
}

void Frame::destroy() {
    if (m_destroyed != FALSE) {
        return;
    }
    // Set before the event: a handler that asks IsDestroyed gets TRUE, and a destroy called from
    // inside a handler returns at once instead of raising the event again.
    m_destroyed = TRUE;
    m_events.raise<ICoreWebView2FrameDestroyedEventHandler>(
        "Destroyed", name(), as<ICoreWebView2Frame>(), static_cast<IUnknown*>(nullptr));
    // The handlers go only after the event, or Destroyed would reach none of them.
    m_events.clear();
}

HRESULT Frame::is_destroyed(BOOL* destroyed) {
    *destroyed = m_destroyed;
    return S_OK;
}

// Creates an iframe, announces it, then navigates it. Frames carry the scenario's name with
// "frame#" in front, so parent "menu" is looked up as "frame#menu"; when no frame has that name,
// the iframe is taken as one of the document itself.
void WebView::add_frame(const std::string& name, const std::string& parent,
                        const std::wstring& uri) {
    Frame* in = nullptr;
    for (const Ref<Frame>& each : m_frames) {
        if (each->name() == "frame#" + parent) {
            in = each.get();
        }
    }
    const auto frame = make<Frame>(m_scope, name, in, m_web_messages_enabled);
    // Listed before the event is raised, so that frame_named already finds it from there. The
    // local reference keeps the frame alive to the end of this method, even if it is taken off the
    // list meanwhile.
    m_frames.push_back(frame);
    log_event("frame_created", {{"object", this->name()},
                                {"frame", frame->name()},
                                {"parent", in != nullptr ? JsonValue(in->name()) : nullptr}});
    const auto args = make<FrameCreatedArgs>(frame);
    // An iframe is announced in one place only: by its parent frame when it has one, otherwise by
    // the web view.
    if (in != nullptr) {
        in->events().raise<ICoreWebView2FrameChildFrameCreatedEventHandler>(
            "FrameCreated", in->name(), in->as<ICoreWebView2Frame>(),
            args->as<ICoreWebView2FrameCreatedEventArgs>());
    } else {
        m_events.raise<ICoreWebView2FrameCreatedEventHandler>(
            "FrameCreated", this->name(), as<ICoreWebView2>(),
            args->as<ICoreWebView2FrameCreatedEventArgs>());
    }
    // Comes after FrameCreated, so handlers the program adds to the frame there hear its first
    // NavigationStarting. Without a uri there is no navigation, and a cancelled one leaves the
    // frame where it was.
    if (!uri.empty() && frame->start_navigation(uri)) {
        frame->navigated_to(uri);
    }
}

Frame* WebView::frame_named(const std::string& name) const {
    const auto found = std::find_if(m_frames.begin(), m_frames.end(), [&](const Ref<Frame>& each) {
        return each->name() == "frame#" + name;
    });
    return found != m_frames.end() ? found->get() : nullptr;
}

bool WebView::destroy_frame(const std::string& name) {
    const auto found = std::find_if(m_frames.begin(), m_frames.end(), [&](const Ref<Frame>& each) {
        return each->name() == "frame#" + name;
    });
    if (found == m_frames.end()) {
        return false;
    }
    // Its own iframes go with it, innermost first.
    std::vector<Ref<Frame>> ending{*found};
    // The vector grows while it is walked, hence the index: push_back may move the elements and
    // would leave an iterator dangling. With B inside A and C inside B, ending becomes A, B, C,
    // and the loop below destroys C, B, A.
    for (std::size_t i = 0; i < ending.size(); ++i) {
        for (const Ref<Frame>& each : m_frames) {
            if (each->parent() == ending[i].get()) {
                ending.push_back(each);
            }
        }
    }
    for (auto each = ending.rbegin(); each != ending.rend(); ++each) {
        // Off the list before Destroyed is raised, so a lookup made during the event no longer
        // finds it; the reference in ending keeps the object alive until destroy has returned.
        std::erase_if(m_frames,
                      [&](const Ref<Frame>& frame) { return frame.get() == each->get(); });
        (*each)->destroy();
    }
    return true;
}

} // namespace orvante::testing::webview2
