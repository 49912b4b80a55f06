// SPDX-License-Identifier: MIT
// A small window from which files can be dragged, as from a file manager: the end-to-end tests
// drop files on the application with real X drag and drop, driven by xdotool's pointer.
//
// Usage: hottelune-drag-source FILE...
// Shows a 160 × 160 window titled "hottelune-drag-source" at the top left corner of the screen,
// prints "READY" once it is on the screen, and ends when a drag ends.
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uris) {
    gtk_selection_data_set_uris(data, static_cast<gchar**>(uris));
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::puts("READY");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fputs("usage: hottelune-drag-source FILE...\n", stderr);
        return 2;
    }
    g_autoptr(GStrvBuilder) builder = g_strv_builder_new();
    for (int i = 1; i < argc; ++i) {
        g_autoptr(GFile) file = g_file_new_for_commandline_arg(argv[i]);
        g_autofree gchar* uri = g_file_get_uri(file);
        g_strv_builder_add(builder, uri);
    }
    g_auto(GStrv) uris = g_strv_builder_end(builder);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "hottelune-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(area), gtk_label_new("fichiers"));
    gtk_container_add(GTK_CONTAINER(window), area);
    const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), uris);
    g_signal_connect(area, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
