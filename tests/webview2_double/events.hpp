#pragma once

// The program's handlers: the event registrations of an object, and the one way the double
// invokes a handler (logging a `callback` record with what it returned).

#include <string>
#include <string_view>
#include <vector>

#include "com.hpp"
#include "log.hpp"

namespace orvante::testing::webview2 {

// The handler being invoked, named in the exit record when the program ends inside one.
class CallbackScope {
public:
    explicit CallbackScope(std::string_view name);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

    // The innermost handler running now; empty outside any.
    static std::string current();

private:
    std::string_view m_previous;
};

// Logs `reentrant_callback` when a handler of the double is still running: the program ran a
// message loop inside it (Microsoft's threading model: such reentrancy is not supported).
void note_reentry(std::string_view name);

// Writes the `callback` record of one handler the double invoked.
void log_callback(std::string_view name, const std::string& object, HRESULT result);

// Invokes a handler of the program and logs it. `object` is the object the callback is about.
template <typename Handler, typename... Args>
HRESULT invoke(Handler* handler, std::string_view name, const std::string& object, Args... args) {
    if (handler == nullptr) {
        return S_OK;
    }
    note_reentry(name);
    const CallbackScope scope(name);
    const HRESULT result = handler->lpVtbl->Invoke(handler, args...);
    log_callback(name, object, result);
    return result;
}

// The handlers added to one object's events, kept as the program gave them.
class EventTable {
public:
    HRESULT add(std::string_view event, IUnknown* handler, EventRegistrationToken* token);
    HRESULT remove(std::string_view event, EventRegistrationToken token);
    // Lets go of every handler: a closed web view runs none.
    void clear() { m_entries.clear(); }
    bool has(std::string_view event) const;

    // Invokes each handler of `event` in the order they were added; one removed by an earlier
    // handler is not invoked.
    template <typename Handler, typename... Args>
    void raise(std::string_view event, const std::string& object, Args... args) {
        std::vector<Entry> snapshot;
        for (const Entry& entry : m_entries) {
            if (entry.event == event) {
                snapshot.push_back(entry);
            }
        }
        for (const Entry& entry : snapshot) {
            if (!registered(entry.token)) {
                continue;
            }
            invoke(reinterpret_cast<Handler*>(entry.handler.get()), event, object, args...);
        }
    }

private:
    struct Entry {
        std::string event;
        INT64 token = 0;
        ComRef<IUnknown> handler;
    };
    bool registered(INT64 token) const;

    std::vector<Entry> m_entries;
};

namespace detail {
template <typename Slot> struct FirstArgumentOf;
template <typename Table, typename R, typename This, typename First, typename... Rest>
struct FirstArgumentOf<R (STDMETHODCALLTYPE* Table::*)(This*, First, Rest...)> {
    using Type = First;
};
// The handler type an add_ slot takes.
template <auto Slot>
using FirstArgument = std::remove_pointer_t<typename FirstArgumentOf<decltype(Slot)>::Type>;
} // namespace detail

} // namespace orvante::testing::webview2
