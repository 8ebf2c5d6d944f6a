#include "shell/app.hpp"
#include "shell/backend.hpp"
#include "shell/fatal.hpp"
#include "shell/gtk/gobject_ptr.hpp"
#include "shell/gtk/gtk_platform.hpp"
#include "shell/gtk/rendering.hpp"

#include <gtk/gtk.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

namespace orvante::shell {

namespace {

struct Activation {
    AppHandle app;
    SetupHook setup;
    bool activated = false;
};

std::string display_failure() {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    std::string text = "cannot open the display";
    if (wayland != nullptr && *wayland != '\0') {
        text += std::string(" (WAYLAND_DISPLAY=") + wayland + ")";
    }
    if (x11 != nullptr && *x11 != '\0') {
        text += std::string(" (DISPLAY=") + x11 + ")";
    }
    return text;
}

Status run_setup(Activation& activation) {
    try {
        return activation.setup(activation.app);
    } catch (const std::exception& error) {
        return Status::failure(error.what());
    } catch (...) {
        return Status::failure("unknown exception");
    }
}

void on_activate(GApplication* /*application*/, gpointer data) {
    auto& activation = *static_cast<Activation*>(data);
    if (activation.activated) {
        return;
    }
    activation.activated = true;
    const Status setup = run_setup(activation);
    if (!setup) {
        try {
            exit_with_startup_failure("error while running the setup hook: " + setup.message());
        } catch (...) {
            exit_with_startup_failure("error while running the setup hook");
        }
    }
}

} // namespace

Status run_backend(Builder builder, AppContext context) {
    // Before GTK starts: it picks its renderer from the environment.
    const gtk::RenderingPath rendering = gtk::prepare_rendering();
    // Done before the application exists so a missing display is a start-up error with a
    // message of ours, not a GTK abort.
    if (gtk_init_check() == FALSE) {
        return Status::failure(display_failure());
    }
    const std::string identifier = context.settings.app_identifier;
    if (g_application_id_is_valid(identifier.c_str()) == FALSE) {
        return Status::failure("'" + identifier + "' is not a valid application identifier");
    }
    // Desktop notifications and the window manager name the program by it.
    g_set_application_name(context.settings.product_name.c_str());
    // Several copies may run at once, each on its own: no D-Bus activation of a running one.
    const auto application =
        gtk::adopt(gtk_application_new(identifier.c_str(), G_APPLICATION_NON_UNIQUE));

    auto owned_platform =
        std::make_unique<gtk::GtkPlatform>(application.get(), identifier, rendering);
    gtk::GtkPlatform& platform = *owned_platform;
    auto app = std::make_shared<Application>(Application{
        .context = std::move(context),
        .platform = std::move(owned_platform),
        .plugins = std::move(builder.plugins()),
    });
    Activation activation{AppHandle(app), std::move(builder.setup_hook())};
    gtk::connect_signal(application.get(), "activate", on_activate, &activation);

    // The program takes no arguments, GTK's own options included.
    const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    // The main window has closed, and with it the program: no download outlives it half-written,
    // and no name stays held by an empty file.
    platform.cancel_downloads();
    platform.release_held_names();
    if (status != 0 && !activation.activated) {
        return Status::failure("the application could not start (status " + std::to_string(status) +
                               ")");
    }
    return Status::ok();
}

} // namespace orvante::shell
