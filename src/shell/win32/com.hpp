#pragma once

// COM glue for the WebView2 SDK under both MSVC and mingw. mingw's WRL has ComPtr but no Callback,
// and __uuidof (so ComPtr::As and IID_PPV_ARGS) does not link for the SDK's interfaces there, so
// interfaces are asked for with the SDK's own IID_ constants.

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orvante::shell::win32 {

using Microsoft::WRL::ComPtr;

// `from` as another of its interfaces, or null when it has no such interface.
template <typename Interface> ComPtr<Interface> query(IUnknown* from, const IID& iid) {
    ComPtr<Interface> to;
    if (from == nullptr ||
        FAILED(from->QueryInterface(iid, reinterpret_cast<void**>(to.GetAddressOf())))) {
        return nullptr;
    }
    return to;
}

// COM objects are destroyed by their own Release, never through an interface pointer, so the
// interfaces have no virtual destructor.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A WebView2 handler interface (one Invoke method) implemented by a function. No exception
// leaves Invoke: the web view would not know what to do with it.
template <typename Interface, typename... Args> class Handler final : public Interface {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> body)
        : m_iid(iid), m_body(std::move(body)) {}
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == m_iid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return m_body(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~Handler() = default; // only Release deletes

    const IID& m_iid;
    std::function<HRESULT(Args...)> m_body;
    std::atomic<ULONG> m_references{1};
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace detail {
template <typename Method> struct HandlerFor;
template <typename Interface, typename... Args>
struct HandlerFor<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    using Type = Handler<Interface, Args...>;
};
} // namespace detail

// A handler of `Interface` (identified by `iid`, one of the SDK's IID_ constants) calling `body`
// with Invoke's arguments.
template <typename Interface, typename Body>
ComPtr<Interface> make_handler(const IID& iid, Body&& body) {
    using Type = typename detail::HandlerFor<decltype(&Interface::Invoke)>::Type;
    ComPtr<Interface> handler;
    handler.Attach(new Type(iid, std::forward<Body>(body)));
    return handler;
}

} // namespace orvante::shell::win32
