/* The floor of the start-up comparison: the web engine in a window and nothing else, with the
 * engine's defaults except the rendering path, which it chooses as the program does (GTK's
 * renderer and the engine's hardware acceleration). The address to load is the first argument. */
#include <gtk/gtk.h>
#include <webkit/webkit.h>

static const char* address;
static int software_rendering;

/* bench/startup/rendering_choice.cpp: the program's choice, which may set GSK_RENDERER. */
int orvante_bench_prepare_rendering(void);

static void on_activate(GtkApplication* application, gpointer data) {
    (void)data;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    GtkWidget* view = webkit_web_view_new();
    if (software_rendering) {
        webkit_settings_set_hardware_acceleration_policy(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_window_set_child(GTK_WINDOW(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
    gtk_window_present(GTK_WINDOW(window));
}

int main(int argc, char** argv) {
    if (argc < 2) {
        g_printerr("usage: %s ADDRESS\n", argv[0]);
        return 2;
    }
    address = argv[1];
    software_rendering = orvante_bench_prepare_rendering();
    GtkApplication* application =
        gtk_application_new("com.orvante.banco", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), NULL);
    /* The address is ours, not GApplication's. */
    const int status = g_application_run(G_APPLICATION(application), 1, argv);
    g_object_unref(application);
    return status;
}
