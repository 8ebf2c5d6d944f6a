#pragma once

#include "shell/download_progress.hpp"
#include "shell/gtk/gobject_ptr.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvante::shell::gtk {

// The downloads on the program's dock icon: the launcher-entry signal the GNOME and KDE docks
// read on the session bus (com.canonical.Unity.LauncherEntry.Update). Main thread only.
class LauncherProgress {
public:
    // For the default application's desktop entry, on its bus connection; none without either.
    static std::shared_ptr<LauncherProgress> for_default_application();

    LauncherProgress(GObjectPtr<GDBusConnection> bus, std::string app_uri, std::string path);
    ~LauncherProgress();
    LauncherProgress(const LauncherProgress&) = delete;
    LauncherProgress& operator=(const LauncherProgress&) = delete;

    // `total` is none while the length is unknown.
    void update(std::uint64_t id, std::uint64_t received, std::optional<std::uint64_t> total);
    void finish(std::uint64_t id, bool success);

private:
    static gboolean on_timer(gpointer data);
    void apply(std::optional<ProgressDisplay> display);
    void emit(const ProgressDisplay& display);

    GObjectPtr<GDBusConnection> m_bus;
    std::string m_app_uri; // application://ID.desktop
    std::string m_path;    // the object path the signal comes from
    ProgressReport m_report;
    guint m_timer = 0;
    bool m_urgent = false; // the dock was asked to draw attention to a failure
};

} // namespace orvante::shell::gtk
