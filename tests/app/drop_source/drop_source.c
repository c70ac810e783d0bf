/* A drag source for the window's test: a small GTK window whose surface can
 * be dragged with the files named on the command line, as a file manager
 * offers them (text/uri-list). Prints "ready" once it is on the screen. */
#include <stdio.h>
#include <stdlib.h>

#include <gtk/gtk.h>

static gchar** uris;

static void give_files(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info,
                       guint time, gpointer user) {
    (void)widget, (void)context, (void)info, (void)time, (void)user;
    gtk_selection_data_set_uris(data, uris);
}

static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer user) {
    (void)widget, (void)event, (void)user;
    printf("ready\n");
    fflush(stdout);
    return FALSE;
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) {
        fprintf(stderr, "usage: drop_source X Y FILE...\n");
        return 2;
    }
    uris = g_new0(gchar*, argc - 2);
    for (int i = 3; i < argc; ++i) uris[i - 3] = g_filename_to_uri(argv[i], NULL, NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[1]), atoi(argv[2]));
    GtkWidget* surface = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), surface);
    GtkTargetEntry files = {"text/uri-list", 0, 0};
    gtk_drag_source_set(surface, GDK_BUTTON1_MASK, &files, 1, GDK_ACTION_COPY);
    g_signal_connect(surface, "drag-data-get", G_CALLBACK(give_files), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
