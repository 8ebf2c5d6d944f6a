#pragma once

// COM glue for the WebView2 SDK under both MSVC and mingw. mingw's WRL has ComPtr but no Callback,
// and __uuidof (so ComPtr::As and IID_PPV_ARGS) does not link for the SDK's interfaces there, so
// interfaces are asked for with the SDK's own IID_ constants.

#include <windows.h>
#include <wrl/client.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

namespace orvante::shell::win32 {

using Microsoft::WRL::ComPtr;

// Takes over the one reference `object` came with (a new object, an out-parameter). Not
// ComPtr::Attach: mingw-w64's adds a reference of its own, which nothing ever releases.
template <typename Interface> ComPtr<Interface> adopt(Interface* object) {
    ComPtr<Interface> owned;
    *owned.ReleaseAndGetAddressOf() = object;
    return owned;
}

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

// The IUnknown part of a COM object of ours that implements `Interfaces`, each named by its IID
// in the same order (IUnknown is reached through the first): one reference count, and the last
// Release deletes the object.
template <typename... Interfaces> class ComObject : public Interfaces... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = interface_for(iid);
        if (*object == nullptr) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    explicit ComObject(std::array<const IID*, sizeof...(Interfaces)> iids) : m_iids(iids) {}
    virtual ~ComObject() = default; // only Release deletes

private:
    void* interface_for(REFIID iid) {
        void* found = nullptr;
        std::size_t index = 0;
        const auto offer = [&](void* as) {
            if (found == nullptr &&
                (iid == *m_iids[index] || (index == 0 && iid == IID_IUnknown))) {
                found = as;
            }
            ++index;
        };
        (offer(static_cast<Interfaces*>(this)), ...);
        return found;
    }

    std::array<const IID*, sizeof...(Interfaces)> m_iids;
    std::atomic<ULONG> m_references{1};
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// A WebView2 handler interface (one Invoke method) implemented by a function. No exception
// leaves Invoke: the web view would not know what to do with it.
template <typename Interface, typename... Args> class Handler final : public ComObject<Interface> {
public:
    Handler(const IID& iid, std::function<HRESULT(Args...)> body)
        : ComObject<Interface>({&iid}), m_body(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // A body may remove this handler from its event, and with it the event's reference:
        // the call keeps one of its own until the body has returned.
        const ComPtr<Handler> keep(this);
        try {
            return m_body(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

private:
    ~Handler() override = default;

    std::function<HRESULT(Args...)> m_body;
};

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
    return adopt<Interface>(new Type(iid, std::forward<Body>(body)));
}

} // namespace orvante::shell::win32
