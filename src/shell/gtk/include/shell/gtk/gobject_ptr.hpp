#pragma once

#include <glib-object.h>

#include <memory>
#include <type_traits>

namespace orvante::shell::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T> GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Adds a reference of our own (for "transfer none" results).
template <typename T> GObjectPtr<T> retain(T* object) {
    if (object != nullptr) {
        g_object_ref(object);
    }
    return GObjectPtr<T>(object);
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
// A string allocated by GLib.
using GCharPtr = std::unique_ptr<char, GFree>;

// Connects a plain function as a signal handler. The function's own type must match the
// signal's; GCallback erases it, which is what G_CALLBACK does with an old-style cast.
template <typename Function>
gulong connect_signal(gpointer instance, const char* signal, Function* handler, gpointer data) {
    static_assert(std::is_function_v<Function>);
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                                 nullptr, static_cast<GConnectFlags>(0));
}

// Like connect_signal, but the handler gets `object` as its data and is disconnected when
// `object` goes away, so it never runs for an object that is gone.
template <typename Function>
gulong connect_signal_to(gpointer instance, const char* signal, Function* handler,
                         gpointer object) {
    static_assert(std::is_function_v<Function>);
    return g_signal_connect_object(instance, signal, reinterpret_cast<GCallback>(handler), object,
                                   static_cast<GConnectFlags>(0));
}

} // namespace orvante::shell::gtk
