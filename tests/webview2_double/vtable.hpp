#pragma once

// Vtables of the double's objects: every slot starts as the not-implemented stub of its index,
// IUnknown is the object's own, and `bind` puts an adapter in a named slot. The adapter checks the
// thread, the out-parameters and whether the object is still usable, calls the member function,
// and writes the call record.

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "com.hpp"
#include "log.hpp"

namespace orvante::testing::webview2 {

// A method name as a template argument.
template <std::size_t N> struct Name {
    constexpr Name(const char (&text)[N]) {
        for (std::size_t i = 0; i < N; ++i) {
            value[i] = text[i];
        }
    }
    char value[N];
};

// Writes one call record: the object, the method, its arguments, the value a getter answered.
class CallRecord {
public:
    CallRecord(const char* object, const char* method);
    void argument(JsonValue value) { m_args.push_back(std::move(value)); }
    void value(JsonValue value) {
        m_value = std::move(value);
        m_has_value = true;
    }
    HRESULT finish(HRESULT result);

private:
    const char* m_object;
    const char* m_method;
    JsonArray m_args;
    JsonValue m_value;
    bool m_has_value = false;
};

// Logs `wrong_thread` and says so when the caller is not on the UI thread.
bool refuse_other_thread(const Face* face, const char* method);

// IID names for the failed QueryInterface record.
std::string iid_name(REFIID iid);

namespace detail {

template <typename T>
concept ComInterface = requires(T* object) {
    object->lpVtbl;
};
template <typename T>
concept Handler = ComInterface<T> && requires(T* object) {
    object->lpVtbl->Invoke;
};

// What an interface pointer the program passed is called in the log.
JsonValue object_value(const void* pointer, const char* foreign_kind);

template <typename T>
constexpr bool is_out = [] {
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        return !std::is_const_v<Pointee> && !ComInterface<Pointee> && !std::is_same_v<T, HWND> &&
               !std::is_same_v<Pointee, void>;
    } else {
        return false;
    }
}();

// BOOL is int: the int arguments the program passes are flags, except where a slot says they
// are numbers.
template <auto Slot> constexpr bool ints_are_numbers = false;

// What an object that is not the double's is called, by its interface.
template <typename Interface> constexpr const char* foreign_kind() {
    if constexpr (std::is_same_v<Interface, IStream>) {
        return "stream";
    } else if constexpr (std::is_same_v<Interface, ICoreWebView2EnvironmentOptions>) {
        return "options";
    } else if constexpr (Handler<Interface>) {
        return "handler";
    } else {
        return "object";
    }
}

template <auto Slot, typename T> JsonValue in_value(const T& value) {
    if constexpr (std::is_same_v<T, LPCWSTR>) {
        return text_value(value);
    } else if constexpr (std::is_same_v<T, int>) {
        return ints_are_numbers<Slot> ? JsonValue(value) : JsonValue(value != 0);
    } else if constexpr (std::is_enum_v<T>) {
        return JsonValue(static_cast<long long>(value));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return JsonValue(value);
    } else if constexpr (std::is_same_v<T, RECT>) {
        return JsonValue::object({{"left", value.left},
                                  {"top", value.top},
                                  {"right", value.right},
                                  {"bottom", value.bottom}});
    } else if constexpr (std::is_same_v<T, POINT>) {
        return JsonValue::object({{"x", value.x}, {"y", value.y}});
    } else if constexpr (std::is_same_v<T, COREWEBVIEW2_COLOR>) {
        return JsonValue::object({{"a", value.A}, {"r", value.R}, {"g", value.G}, {"b", value.B}});
    } else if constexpr (std::is_same_v<T, EventRegistrationToken>) {
        return JsonValue(value.value);
    } else if constexpr (std::is_same_v<T, HWND>) {
        return JsonValue(static_cast<long long>(reinterpret_cast<INT_PTR>(value)));
    } else if constexpr (std::is_pointer_v<T> && ComInterface<std::remove_pointer_t<T>>) {
        return object_value(value, foreign_kind<std::remove_pointer_t<T>>());
    } else {
        return JsonValue("?");
    }
}

template <auto Slot, typename T> JsonValue out_value(T* value) {
    if constexpr (std::is_same_v<T, LPWSTR>) {
        return text_value(*value);
    } else {
        return in_value<Slot>(*value);
    }
}

template <typename T> void clear_out(T& argument) {
    if constexpr (is_out<T>) {
        if (argument != nullptr) {
            *argument = {};
        }
    }
}

template <typename T> bool missing_out(const T& argument) {
    if constexpr (is_out<T>) {
        return argument == nullptr;
    } else {
        return false;
    }
}

template <typename... Args>
constexpr std::size_t out_count = (std::size_t{0} + ... + std::size_t{is_out<Args>});

template <typename Method> struct MethodOf;
template <typename Impl, typename... Args> struct MethodOf<HRESULT (Impl::*)(Args...)> {
    using Class = Impl;
    using Arguments = std::tuple<Args...>;
};

template <typename Slot> struct SlotOf;
template <typename Table, typename R, typename This, typename... Args>
struct SlotOf<R (STDMETHODCALLTYPE* Table::*)(This*, Args...)> {
    template <auto Slot, auto Method, Name MethodName>
    static HRESULT STDMETHODCALLTYPE call(This* self, Args... args) {
        using Impl = typename MethodOf<decltype(Method)>::Class;
        static_assert(
            std::is_same_v<typename MethodOf<decltype(Method)>::Arguments, std::tuple<Args...>>,
            "the member function does not take the slot's arguments");
        auto* face = reinterpret_cast<Face*>(self);
        if (refuse_other_thread(face, MethodName.value)) {
            return RPC_E_WRONG_THREAD;
        }
        CallRecord record(face->name, MethodName.value);
        (
            [&] {
                if constexpr (!is_out<Args>) {
                    record.argument(in_value<Slot>(args));
                }
            }(),
            ...);
        if ((missing_out(args) || ...)) {
            return record.finish(E_POINTER);
        }
        (clear_out(args), ...);
        auto* object = static_cast<Impl*>(face->owner);
        if (const HRESULT usable = object->availability(); FAILED(usable)) {
            return record.finish(usable);
        }
        HRESULT result = E_UNEXPECTED;
        // No exception crosses into the program.
        try {
            result = (object->*Method)(args...);
        } catch (const std::bad_alloc&) {
            result = E_OUTOFMEMORY;
        } catch (...) {
            result = E_UNEXPECTED;
        }
        if constexpr (out_count<Args...> == 1) {
            if (SUCCEEDED(result)) {
                (
                    [&] {
                        if constexpr (is_out<Args> &&
                                      !std::is_same_v<Args, EventRegistrationToken*>) {
                            record.value(out_value<Slot>(args));
                        }
                    }(),
                    ...);
            }
        }
        return record.finish(result);
    }
};

HRESULT not_implemented(const Face* face, std::size_t slot);
HRESULT released_object_called(const Face* face, std::size_t slot);

template <std::size_t Slot> HRESULT STDMETHODCALLTYPE stub(Face* face) {
    return not_implemented(face, Slot);
}
template <std::size_t Slot> HRESULT STDMETHODCALLTYPE released_stub(Face* face) {
    return released_object_called(face, Slot);
}

using StubFunction = HRESULT(STDMETHODCALLTYPE*)(Face*);

// The most slots any of the double's vtables has (ICoreWebView2_27 has 135).
inline constexpr std::size_t max_slots = 192;

template <std::size_t... Slot>
constexpr std::array<StubFunction, sizeof...(Slot)> stub_table(std::index_sequence<Slot...>) {
    return {&stub<Slot>...};
}
template <std::size_t... Slot>
constexpr std::array<StubFunction, sizeof...(Slot)> released_table(std::index_sequence<Slot...>) {
    return {&released_stub<Slot>...};
}

inline const std::array<StubFunction, max_slots> stubs =
    stub_table(std::make_index_sequence<max_slots>());

template <typename This>
HRESULT STDMETHODCALLTYPE query_interface(This* self, REFIID iid, void** object);
template <typename This> ULONG STDMETHODCALLTYPE add_ref(This* self);
template <typename This> ULONG STDMETHODCALLTYPE release(This* self);

HRESULT query_face(Face* face, REFIID iid, void** object);
ULONG add_ref_face(Face* face);
ULONG release_face(Face* face);

template <typename This>
HRESULT STDMETHODCALLTYPE query_interface(This* self, REFIID iid, void** object) {
    return query_face(reinterpret_cast<Face*>(self), iid, object);
}
template <typename This> ULONG STDMETHODCALLTYPE add_ref(This* self) {
    return add_ref_face(reinterpret_cast<Face*>(self));
}
template <typename This> ULONG STDMETHODCALLTYPE release(This* self) {
    return release_face(reinterpret_cast<Face*>(self));
}

} // namespace detail

// The vtable a released object's faces get: every slot logs the call.
const void* released_vtable();

// The vtable of `Interface` (the highest version an object implements; the lower ones are its
// prefixes) for objects of class `Impl`.
template <typename Interface> class Vtable {
public:
    using Table = TableOf<Interface>;
    static constexpr std::size_t slots = sizeof(Table) / sizeof(void*);
    static_assert(sizeof(Table) % sizeof(void*) == 0 && slots <= detail::max_slots);

    Vtable() {
        // Raw bytes: the stubs' type is not the slots' type, which is the point of them.
        std::memcpy(static_cast<void*>(&m_table), detail::stubs.data(), sizeof m_table);
        m_table.QueryInterface = &detail::query_interface<Interface>;
        m_table.AddRef = &detail::add_ref<Interface>;
        m_table.Release = &detail::release<Interface>;
    }

    template <auto Slot, auto Method, Name MethodName> Vtable& bind() {
        using SlotType = detail::SlotOf<decltype(Slot)>;
        m_table.*Slot = &SlotType::template call<Slot, Method, MethodName>;
        return *this;
    }

    const Table* get() const { return &m_table; }

private:
    Table m_table{};
};

} // namespace orvante::testing::webview2

// Binds slot `slot` of the table being built to member function `method`, logged as `slot`.
#define WV2_SLOT(slot, method) template bind<&Table::slot, &method, #slot>()
