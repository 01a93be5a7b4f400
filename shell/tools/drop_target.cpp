// A window that takes dropped files, for the shell's drag tests: it shows itself at the place
// given ("drop_target X Y WIDTH HEIGHT"), says "ready" once mapped, and prints the action and the
// path of each file of the first drop it takes, then ends.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                 guint, gpointer) {
  const GdkDragAction action = gdk_drag_context_get_selected_action(context);
  std::printf("offered %s\n", gdk_drag_context_get_actions(context) == GDK_ACTION_COPY
                                  ? "copy only"
                                  : "more than copy");
  std::printf("action %s\n", action == GDK_ACTION_COPY   ? "copy"
                             : action == GDK_ACTION_MOVE ? "move"
                                                         : "other");
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    std::printf("file %s\n", path ? path : *uri);
    g_free(path);
  }
  g_strfreev(uris);
  std::printf("end\n");
  std::fflush(stdout);
  // After GTK has told the source the drop is finished.
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 5) {
    std::fprintf(stderr, "usage: drop_target X Y WIDTH HEIGHT\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drop here");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[1]), std::atoi(argv[2]));
  gtk_window_set_default_size(GTK_WINDOW(window), std::atoi(argv[3]), std::atoi(argv[4]));
  GtkWidget* label = gtk_label_new("Drop here");
  gtk_container_add(GTK_CONTAINER(window), label);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
