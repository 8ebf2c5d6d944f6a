#pragma once

// The double's COM objects. The target is built with CINTERFACE: the SDK's C declarations give
// each interface its vtable as a struct of named slots, so an object fills the slots it
// implements by name (type-checked against the SDK) and one stub template takes every other slot.

#include <WebView2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace orvante::testing::webview2 {

// The stub in every unimplemented slot ignores the arguments it was called with; only the x64
// and arm64 conventions (the caller cleans the stack) make that safe.
static_assert(sizeof(void*) == 8, "the double's shared stub needs a 64-bit calling convention");

class Object;

// What the program points at: the vtable first, as COM wants, then the object behind it. Faces
// outlive their objects: once an object is gone its face answers every call with a log line, so
// a call on a released object is caught rather than undefined.
struct Face {
    const void* vtable = nullptr;
    Object* owner = nullptr;
    char name[40] = {};
};

template <typename Interface>
using TableOf = std::remove_const_t<std::remove_pointer_t<decltype(Interface::lpVtbl)>>;

template <typename Interface> Interface* as_interface(Face* face) {
    return reinterpret_cast<Interface*>(face);
}

// An object of the double: two reference counts, the program's (AddRef/Release through COM) and
// the double's own (Ref), so the exit report can say what the program still holds. Registered in
// the live-object table from construction to destruction.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const std::string& name() const { return m_name; }
    // "download" of "download#d1".
    std::string_view kind() const { return std::string_view(m_name).substr(0, m_kind_length); }

    ULONG add_ref() { return ++m_program; }
    ULONG release();
    ULONG program_references() const { return m_program.load(); }
    void hold() { ++m_double; }
    void drop();

    // The face answering `iid`; null when the object has no such interface.
    virtual Face* face_for(REFIID iid) = 0;
    Face* primary_face() const { return m_faces.front(); }
    // S_OK when calls go through; otherwise what every call answers (a closed web view, a browser
    // process that has exited).
    virtual HRESULT availability() const { return S_OK; }

    // The interface `Interface` of this object, with a reference for the program.
    template <typename Interface> Interface* give(Face* face) {
        add_ref();
        return as_interface<Interface>(face);
    }

    // The object behind a pointer the program passed in, when it is one of ours.
    static Object* from(const void* pointer);

protected:
    Object(std::string_view kind, std::string label);
    virtual ~Object();

    Face* add_face(const void* vtable);

private:
    std::string m_name;
    std::size_t m_kind_length = 0;
    std::atomic<ULONG> m_program{0};
    std::atomic<ULONG> m_double{0};
    std::vector<Face*> m_faces;
};

// The double's own strong reference to one of its objects.
template <typename T> class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    explicit Ref(T* object) : m_object(object) {
        if (m_object != nullptr) {
            m_object->hold();
        }
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U> Ref(const Ref<U>& other) : Ref(other.get()) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref() {
        if (m_object != nullptr) {
            m_object->drop();
        }
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

template <typename T, typename... Args> Ref<T> make(Args&&... args) {
    return Ref<T>(new T(std::forward<Args>(args)...));
}

// A reference to an object of the program (a handler, a stream, the options), through its C
// vtable.
template <typename Interface> class ComRef {
public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    explicit ComRef(Interface* object) : m_object(object) {
        if (m_object != nullptr) {
            m_object->lpVtbl->AddRef(m_object);
        }
    }
    ComRef(const ComRef& other) : ComRef(other.m_object) {}
    ComRef(ComRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ComRef& operator=(ComRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~ComRef() {
        if (m_object != nullptr) {
            m_object->lpVtbl->Release(m_object);
        }
    }
    // Takes over a reference the caller already owns.
    static ComRef adopt(Interface* object) {
        ComRef ref;
        ref.m_object = object;
        return ref;
    }
    Interface* get() const { return m_object; }
    Interface* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    Interface* m_object = nullptr;
};

// The double's objects alive now, per kind: all of them, and those the program still holds a
// reference to. What a sample of a long run counts.
struct LiveCount {
    std::string kind;
    std::size_t alive = 0;
    std::size_t held_by_program = 0;
};
std::vector<LiveCount> live_counts();
// Faces of destroyed objects kept to catch late calls (a bounded number: see com.cpp).
std::size_t quarantined_faces();

// A copy of `text` as COM hands strings out (CoTaskMemAlloc).
HRESULT co_string(std::wstring_view text, LPWSTR* out);

} // namespace orvante::testing::webview2
