// Dragging files out of a window's page: a GTK drag from the web view offering the files as a
// URI list, for copying only, with the picture as its icon. It starts only while the pointer's
// first button is down (the X server maps a left-handed mouse's buttons so that its primary one
// is the first), and it runs a loop of its own until the drop or the cancel, as a modal drag does.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shell/detail/gtk_shell.hpp"

namespace montaro::shell::detail {
namespace {

using Answer = base::Result<std::optional<std::string>>;

constexpr std::string_view k_let_go = "The drag was let go before it started.";
constexpr std::string_view k_no_window = "The window that started the drag is gone.";
constexpr std::string_view k_not_started = "The desktop didn't start the drag.";
// The drag icon's largest side: a thumbnail is shown smaller, never larger.
constexpr int k_icon_side = 128;

// One drag in flight from a view: what it offers, and the loop that waits for its end.
struct RunningDrag {
  std::vector<std::string> uris;
  GdkDragContext* context = nullptr;  // set once the drag began
  GMainLoop* loop = nullptr;
  bool ended = false;

  bool ours(GdkDragContext* other) const { return context == nullptr || context == other; }
  void end() {
    ended = true;
    if (g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }
};

void on_data_get(GtkWidget* view, GdkDragContext* context, GtkSelectionData* data, guint, guint,
                 gpointer self) {
  auto* drag = static_cast<RunningDrag*>(self);
  if (!drag->ours(context)) return;
  std::vector<gchar*> uris;
  for (std::string& uri : drag->uris) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(data, uris.data());
  // The view's own handler would answer its page's drag data in place of the files.
  g_signal_stop_emission_by_name(view, "drag-data-get");
}

void on_drag_end(GtkWidget*, GdkDragContext* context, gpointer self) {
  auto* drag = static_cast<RunningDrag*>(self);
  if (drag->ours(context)) drag->end();
}

void on_view_destroyed(GtkWidget*, gpointer self) { static_cast<RunningDrag*>(self)->end(); }

// The picture as the drag's icon, at most k_icon_side on its longer side; none when it doesn't
// decode, and the drag goes on with the desktop's own icon.
GdkPixbuf* drag_icon(const core::FileDrag& drag) {
  GError* error = nullptr;
  GdkPixbuf* picture = nullptr;
  if (!drag.picture_file.empty()) {
    picture = gdk_pixbuf_new_from_file(drag.picture_file.c_str(), &error);
  } else {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader &&
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(drag.picture_png.data()),
                                drag.picture_png.size(), &error) &&
        gdk_pixbuf_loader_close(loader, &error)) {
      picture = gdk_pixbuf_loader_get_pixbuf(loader);
      if (picture) g_object_ref(picture);
    }
    if (loader) g_object_unref(loader);
  }
  if (error) g_error_free(error);
  if (!picture) return nullptr;
  const int width = gdk_pixbuf_get_width(picture);
  const int height = gdk_pixbuf_get_height(picture);
  const int longer = std::max(width, height);
  if (longer <= k_icon_side) return picture;
  GdkPixbuf* smaller =
      gdk_pixbuf_scale_simple(picture, std::max(1, width * k_icon_side / longer),
                              std::max(1, height * k_icon_side / longer), GDK_INTERP_BILINEAR);
  g_object_unref(picture);
  return smaller;
}

// The drag took the pointer from the page between its press and its release: the page is told
// of a release, or it takes the button as still held and starts no second drag.
void tell_page_let_go(GtkWidget* view, GdkDevice* pointer) {
  GdkWindow* surface = gtk_widget_get_window(view);
  if (surface == nullptr) return;
  gdouble x = 0;
  gdouble y = 0;
  GdkModifierType buttons{};
  gdk_window_get_device_position_double(surface, pointer, &x, &y, &buttons);
  gint origin_x = 0;
  gint origin_y = 0;
  gdk_window_get_origin(surface, &origin_x, &origin_y);
  GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
  release->button.window = GDK_WINDOW(g_object_ref(surface));
  release->button.send_event = TRUE;
  release->button.time = GDK_CURRENT_TIME;
  release->button.x = x;
  release->button.y = y;
  release->button.x_root = origin_x + x;
  release->button.y_root = origin_y + y;
  release->button.state = static_cast<GdkModifierType>(buttons | GDK_BUTTON1_MASK);
  release->button.button = 1;
  gdk_event_set_device(release, pointer);
  gtk_widget_event(view, release);
  gdk_event_free(release);
}

Answer run_drag(GtkHostWindow* window, const core::FileDrag& files) {
  if (window == nullptr || window->gone()) return base::fail(std::string(k_no_window));
  GtkWidget* view = GTK_WIDGET(window->view());
  GdkWindow* surface = gtk_widget_get_window(view);
  if (surface == nullptr) return base::fail(std::string(k_no_window));
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  gdouble x = 0;
  gdouble y = 0;
  GdkModifierType buttons{};
  gdk_window_get_device_position_double(surface, pointer, &x, &y, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return base::fail(std::string(k_let_go));

  RunningDrag drag;
  for (const std::string& file : files.files) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (uri == nullptr) {
      std::string why = error ? error->message : "not a local path";
      if (error) g_error_free(error);
      return base::fail(why);
    }
    drag.uris.emplace_back(uri);
    g_free(uri);
  }
  drag.loop = g_main_loop_new(nullptr, FALSE);
  const gulong data_get = g_signal_connect(view, "drag-data-get", G_CALLBACK(on_data_get), &drag);
  const gulong ended = g_signal_connect(view, "drag-end", G_CALLBACK(on_drag_end), &drag);
  const gulong destroyed = g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), &drag);

  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  GtkTargetList* targets = gtk_target_list_new(&uri_list, 1);
  drag.context = gtk_drag_begin_with_coordinates(view, targets, GDK_ACTION_COPY, 1, nullptr,
                                                 static_cast<gint>(x), static_cast<gint>(y));
  gtk_target_list_unref(targets);
  Answer answer = std::optional<std::string>();
  if (drag.context == nullptr) {
    answer = base::fail(std::string(k_not_started));
  } else {
    if (GdkPixbuf* icon = drag_icon(files)) {
      gtk_drag_set_icon_pixbuf(drag.context, icon, gdk_pixbuf_get_width(icon) / 2,
                               gdk_pixbuf_get_height(icon) / 2);
      g_object_unref(icon);
    }
    if (!drag.ended) g_main_loop_run(drag.loop);
    if (!window->gone()) tell_page_let_go(view, pointer);
  }
  // A destroyed view has let go of its handlers already.
  for (gulong handler : {data_get, ended, destroyed}) {
    if (g_signal_handler_is_connected(view, handler)) g_signal_handler_disconnect(view, handler);
  }
  g_main_loop_unref(drag.loop);
  return answer;
}

}  // namespace

base::Status GtkShell::drag_files(core::Window* owner, const core::FileDrag& drag) {
  if (owner == nullptr) return base::fail(std::string(k_no_window));
  auto done =
      run_in_window(owner, [&drag](GtkHostWindow* window) { return run_drag(window, drag); });
  if (!done) return base::fail(std::move(done).error());
  return {};
}

}  // namespace montaro::shell::detail
