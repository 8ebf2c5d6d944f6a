#include "shell/gtk/launcher_progress.hpp"

#include <chrono>
#include <utility>

namespace orvante::shell::gtk {

namespace {

ProgressReport::Clock::time_point now() {
    return ProgressReport::Clock::now();
}

// "/com/orvante/escritorio/LauncherEntry" for com.orvante.escritorio; an identifier may hold
// '-', which an object path may not.
std::string object_path_for(const std::string& identifier) {
    std::string path = "/";
    for (const char c : identifier) {
        path += c == '.' ? '/' : (g_ascii_isalnum(c) || c == '_' ? c : '_');
    }
    return path + "/LauncherEntry";
}

} // namespace

std::shared_ptr<LauncherProgress> LauncherProgress::for_default_application() {
    GApplication* application = g_application_get_default();
    if (application == nullptr) {
        return nullptr;
    }
    const char* identifier = g_application_get_application_id(application);
    GDBusConnection* bus = g_application_get_dbus_connection(application);
    if (identifier == nullptr || bus == nullptr) {
        return nullptr; // no session bus: no dock to tell
    }
    const std::string path = object_path_for(identifier);
    if (g_variant_is_object_path(path.c_str()) == FALSE) {
        return nullptr;
    }
    // The desktop entry is named after the identifier (data/linux).
    return std::make_shared<LauncherProgress>(
        retain(bus), std::string("application://") + identifier + ".desktop", path);
}

LauncherProgress::LauncherProgress(GObjectPtr<GDBusConnection> bus, std::string app_uri,
                                   std::string path)
    : m_bus(std::move(bus)), m_app_uri(std::move(app_uri)), m_path(std::move(path)) {}

LauncherProgress::~LauncherProgress() {
    if (m_timer != 0) {
        g_source_remove(m_timer);
    }
}

void LauncherProgress::update(std::uint64_t id, std::uint64_t received,
                              std::optional<std::uint64_t> total) {
    apply(m_report.update(id, received, total, now()));
}

void LauncherProgress::finish(std::uint64_t id, bool success) {
    apply(m_report.finish(id, success, now()));
}

gboolean LauncherProgress::on_timer(gpointer data) {
    auto& self = *static_cast<LauncherProgress*>(data);
    self.m_timer = 0; // this source ends when it returns
    try {
        self.apply(self.m_report.wake(now()));
    } catch (...) {
        // Allocation failures stay out of GLib; the next download event tries again.
    }
    return G_SOURCE_REMOVE;
}

void LauncherProgress::apply(std::optional<ProgressDisplay> display) {
    if (display) {
        emit(*display);
    }
    if (m_timer != 0) {
        g_source_remove(m_timer);
        m_timer = 0;
    }
    if (const auto next = m_report.next_wake()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now()).count();
        m_timer = g_timeout_add(static_cast<guint>(wait > 0 ? wait : 1), on_timer, this);
    }
}

void LauncherProgress::emit(const ProgressDisplay& display) {
    using Kind = ProgressDisplay::Kind;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    if (display.kind == Kind::fraction) {
        g_variant_builder_add(&properties, "{sv}", "progress",
                              g_variant_new_double(display.fraction()));
    } else if (display.kind == Kind::indeterminate) {
        // The entry has no moving bar: an empty one says a download runs.
        g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(0.0));
    }
    const bool visible = display.kind == Kind::fraction || display.kind == Kind::indeterminate;
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(visible ? TRUE : FALSE));
    // The entry has no error state either: the dock draws attention for the moment instead.
    const bool urgent = display.kind == Kind::error;
    if (urgent || m_urgent) {
        g_variant_builder_add(&properties, "{sv}", "urgent",
                              g_variant_new_boolean(urgent ? TRUE : FALSE));
        m_urgent = urgent;
    }
    GError* raw_error = nullptr;
    (void)g_dbus_connection_emit_signal(
        m_bus.get(), nullptr, m_path.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", m_app_uri.c_str(), &properties), &raw_error);
    // A bus that is gone has no dock listening; nothing to do about it.
    const GErrorPtr error(raw_error);
}

} // namespace orvante::shell::gtk
