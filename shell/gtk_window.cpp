// One frameless GTK window holding the page's web view.

#include <cmath>

#include "json/writer.hpp"
#include "shell/detail/gtk_shell.hpp"
#include "shell/detail/gtk_snapshot.hpp"
#include "shell/detail/icon.hpp"

namespace montaro::shell::detail {

namespace {

// The shared answer of the methods below once the GTK window has been destroyed while somebody
// still holds this object.
base::Failure<base::Error> no_window() { return base::fail(std::string("the window is gone")); }

}  // namespace

// Builds the window, the view inside its overlay, then the signal handlers, and starts loading
// last, so that the first page already passes on_decide_policy and on_load_changed. The window
// itself stays hidden until show(). The handlers keep the address of this object, so it must stay
// where it is until the destructor disconnects them.
GtkHostWindow::GtkHostWindow(GtkShell& shell, WebKitWebContext* context, const WindowRecord& record,
                             bool keeps_open, core::WindowEventHandler on_event)
    : shell_(shell),
      label_(record.label),
      keeps_open_(keeps_open),
      own_edges_(!record.decorated && record.resizable),
      on_event_(std::move(on_event)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // A reference of our own keeps the pointer valid after GTK destroys the window; the destructor
  // drops it.
  g_object_ref_sink(window_);
  auto* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(record.title).c_str());
  gtk_window_set_default_size(window, static_cast<int>(record.width),
                              static_cast<int>(record.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(record.min_width);
  hints.min_height = static_cast<int>(record.min_height);
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(window, record.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window, record.resizable ? TRUE : FALSE);
  gtk_window_set_keep_above(window, record.always_on_top ? TRUE : FALSE);
  // Needs both a visual with alpha and a running compositor; otherwise the window keeps its
  // ordinary visual. The visual has to be chosen before the window is realised.
  if (record.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(window_, visual);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
  }

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (record.transparent) {
    // The view paints a background of its own, which would cover a transparent window unless its
    // alpha is zero too.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  // The view fills an overlay, so that a player's native window can be placed above the page.
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  g_object_ref(view_);  // outlives a close that destroys the window
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(overlay_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (own_edges_) {
    // Ahead of the page: a press on the border band resizes instead of reaching it.
    g_signal_connect(view_, "motion-notify-event", G_CALLBACK(on_pointer_motion), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  }
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(on_surface_position), this);

  std::string uri = std::string(k_app_origin) + "/" + std::string(record.page);
  webkit_web_view_load_uri(view_, uri.c_str());
}

GtkHostWindow::~GtkHostWindow() {
  // Disconnected before the window is destroyed below; otherwise on_destroy would run on an object
  // that is being torn down and would tell the core about it.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  // The overlay has no reference of its own here, unlike the view and the window, so it may be
  // touched only while the GTK window still exists.
  if (!gone_) g_signal_handlers_disconnect_by_data(overlay_, this);
  if (!gone_) gtk_widget_destroy(window_);
  g_object_unref(view_);
  g_object_unref(window_);
}

// At least 1, because the setters below divide by it.
int GtkHostWindow::scale() const { return std::max(1, gtk_widget_get_scale_factor(window_)); }

// The shell's handler hears of the event before the window's own; either may be unset. Both run
// before this returns, so callers update their fields first.
void GtkHostWindow::tell_core(core::WindowEvent event) {
  if (shell_.handlers().on_window_event) shell_.handlers().on_window_event(*this, event);
  if (on_event_) on_event_(*this, event);
}

gboolean GtkHostWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  // The main window is never closed by the user; the core decides between hiding and telling
  // the page. Other windows close.
  if (!window->keeps_open_) return FALSE;
  // TRUE stops GTK from destroying the window, so it lives on until the core acts. The FALSE above
  // lets the destruction go ahead, which leads to on_destroy.
  window->tell_core(core::WindowEvent::close_requested);
  return TRUE;
}

void GtkHostWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  if (window->gone_) return;
  // Set before anyone is told, so a handler that calls back into this window gets an error and
  // does not reach a destroyed widget.
  window->gone_ = true;
  window->surfaces_.clear();  // their widgets go with the window
  window->tell_core(core::WindowEvent::destroyed);
  // Comes last: nothing here touches the object afterwards, so the shell is free to let go of it.
  window->shell_.forget(window->label_);
}

// Used for both the cursor and the press, so the two agree on where the border is. A maximised
// window has no edges to pull. The coordinates are those of the view.
std::optional<Edge> GtkHostWindow::edge_at(double x, double y) const {
  if (gone_ || maximised_) return std::nullopt;
  GtkWidget* view = GTK_WIDGET(view_);
  return resize_edge(x, y, gtk_widget_get_allocated_width(view),
                     gtk_widget_get_allocated_height(view));
}

gboolean GtkHostWindow::on_pointer_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  GdkWindow* surface = gtk_widget_get_window(widget);
  if (!surface) return FALSE;
  // While the primary button is down no edge is reported, so a drag that began in the page, such
  // as selecting text, may cross the border without being taken from it.
  auto edge =
      (event->state & GDK_BUTTON1_MASK) ? std::nullopt : window->edge_at(event->x, event->y);
  if (!edge) {
    // Remembers that the resize cursor was set here, so the page's cursor is reset once on leaving
    // the border and not on each movement.
    if (window->edge_cursor_) {
      // Back to the page's own cursor, which it sets again on its next change.
      gdk_window_set_cursor(surface, nullptr);
      window->edge_cursor_ = false;
    }
    return FALSE;
  }
  GdkCursor* cursor =
      gdk_cursor_new_from_name(gtk_widget_get_display(widget), resize_cursor_name(*edge));
  gdk_window_set_cursor(surface, cursor);
  // The window holds its own reference to the cursor. The name may be unknown to the cursor theme,
  // which gives null and the default cursor.
  if (cursor) g_object_unref(cursor);
  window->edge_cursor_ = true;
  return TRUE;
}

gboolean GtkHostWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  // The second press of a double click also arrives as an event of another type; only the plain
  // press of the primary button starts a resize.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto edge = window->edge_at(event->x, event->y);
  if (!edge) return FALSE;
  // Indexed by the numeric value of Edge, so the order must match that enum: 0 is the north-west
  // corner, 4 the east side and 7 the south-east corner. A change to one needs the same change to
  // the other.
  static constexpr GdkWindowEdge k_gdk_edges[] = {
      GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_NORTH_EAST,
      GDK_WINDOW_EDGE_WEST,       GDK_WINDOW_EDGE_EAST,       GDK_WINDOW_EDGE_SOUTH_WEST,
      GDK_WINDOW_EDGE_SOUTH,      GDK_WINDOW_EDGE_SOUTH_EAST,
  };
  // Hands the drag to the window manager, which needs the position on the screen and the time of
  // the press.
  gtk_window_begin_resize_drag(window->gtk_window(), k_gdk_edges[static_cast<int>(*edge)],
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void GtkHostWindow::notify_resized() {
  if (gone_) return;
  auto size = inner_size();
  if (!size) return;
  auto payload = resized_notice(label_, *size, maximised_);
  // Maximising can lead here twice, from the state event and from the configure event. A notice
  // with the same text as the last one is dropped, so the page does not hear the same thing again.
  if (payload == last_notice_) return;
  last_notice_ = payload;
  dispatch(std::string(k_resized_event), payload);
}

// GTK sends this event for moves and for size changes alike, so it is compared with the last one
// to tell them apart. The new values are stored before anyone is told, so a handler that causes
// another configure event is compared with the current state. A mere move reaches the core but not
// the page.
gboolean GtkHostWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  bool resized = event->width != window->last_width_ || event->height != window->last_height_;
  bool moved = event->x != window->last_x_ || event->y != window->last_y_;
  window->last_x_ = event->x;
  window->last_y_ = event->y;
  window->last_width_ = event->width;
  window->last_height_ = event->height;
  if (resized) window->tell_core(core::WindowEvent::resized);
  if (moved) window->tell_core(core::WindowEvent::moved);
  if (resized) window->notify_resized();
  // FALSE lets GTK do its own handling of the new size, without which the contents would not be
  // laid out again.
  return FALSE;
}

gboolean GtkHostWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  // Kept from the event: GTK's own record of the state changes only after this handler.
  window->minimised_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  // Only a change of the maximised state is announced; minimising just updates the field. The
  // fields are set above because the notice reads maximised_.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    window->tell_core(core::WindowEvent::resized);
    window->notify_resized();
  }
  return FALSE;
}

gboolean GtkHostWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view target = uri ? uri : "";
      // The closing slash matters: without it, an address whose host merely begins with the same
      // text would pass. A missing URI is empty and is refused as well.
      std::string prefix = std::string(k_app_origin) + "/";
      if (target.substr(0, prefix.size()) != prefix) {
        // The page never leaves its own origin.
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // FALSE leaves the decision to WebKit's default, which goes on with the navigation.
      return FALSE;
    }
    // Refused whatever the target is, so a link or script cannot open another window, not even on
    // the app's own origin.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// A new load clears the flag until it finishes. WebKit reports the finish after a failed load too,
// so true means that loading has ended, not that it succeeded.
void GtkHostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) window->page_loaded_ = false;
  if (event == WEBKIT_LOAD_FINISHED) window->page_loaded_ = true;
}

// Needs no check of gone_, since the view is kept alive by our own reference. A view that has no
// address yet gives false.
bool GtkHostWindow::shows_app_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  std::string_view shown = uri ? uri : "";
  std::string prefix = std::string(k_app_origin) + "/";
  return shown.substr(0, prefix.size()) == prefix;
}

// The event name is quoted here, but the payload goes into the script as it is, so callers must
// pass valid JSON. The test before the call makes this do nothing while the page has not defined
// the function; the event is then not kept for later. No result is awaited.
void GtkHostWindow::dispatch(const std::string& event, const std::string& payload_json) {
  if (gone_) return;
  // The only script the shell runs in the page: its dispatch function, with JSON arguments.
  std::string script = "window." + std::string(k_dispatch_function) + " && window." +
                       std::string(k_dispatch_function) + "(" + json::quote(event) + ", " +
                       payload_json + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

WindowFrame GtkHostWindow::frame() { return {true, shell_.has_tray()}; }

base::Result<bool> GtkHostWindow::is_minimised() {
  if (gone_) return no_window();
  return minimised_;
}

// Goes by the widget's own flag, so a minimised window still counts as visible.
base::Result<bool> GtkHostWindow::is_visible() {
  if (gone_) return no_window();
  return gtk_widget_get_visible(window_) != FALSE;
}

base::Result<bool> GtkHostWindow::is_maximised() {
  if (gone_) return no_window();
  return maximised_;
}

base::Result<core::PhysicalPosition> GtkHostWindow::outer_position() {
  if (gone_) return no_window();
  int x = 0;
  int y = 0;
  gtk_window_get_position(gtk_window(), &x, &y);
  // GTK counts in logical pixels while the core works in physical ones: a window at x 100 with
  // scale 2 is reported at 200.
  return core::PhysicalPosition{x * scale(), y * scale()};
}

base::Result<core::PhysicalSize> GtkHostWindow::inner_size() {
  if (gone_) return no_window();
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  return core::PhysicalSize{static_cast<std::uint32_t>(width * scale()),
                            static_cast<std::uint32_t>(height * scale())};
}

base::Result<std::vector<core::Monitor>> GtkHostWindow::monitors() {
  if (gone_) return no_window();
  GdkDisplay* display = gtk_widget_get_display(window_);
  if (!display) return base::fail("no display");
  std::vector<core::Monitor> out;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // Each monitor is scaled by its own factor, not by that of this window: 1920 by 1080 at factor
    // 2 becomes 3840 by 2160.
    int factor = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back({{area.x * factor, area.y * factor},
                   {static_cast<std::uint32_t>(area.width * factor),
                    static_cast<std::uint32_t>(area.height * factor)}});
  }
  return out;
}

// The reverse of inner_size, in whole numbers, so a remainder is lost: 801 at scale 2 asks for
// 400, which reads back as 800. GTK accepts no size below 1, so a smaller result is raised to
// that.
base::Status GtkHostWindow::set_inner_size(core::PhysicalSize size) {
  if (gone_) return no_window();
  int factor = scale();
  gtk_window_resize(gtk_window(), std::max(1, static_cast<int>(size.w) / factor),
                    std::max(1, static_cast<int>(size.h) / factor));
  return {};
}

// The division rounds towards zero, so at scale 2 an x of 101 moves the window to 50 and reads
// back as 100.
base::Status GtkHostWindow::set_outer_position(core::PhysicalPosition position) {
  if (gone_) return no_window();
  gtk_window_move(gtk_window(), position.x / scale(), position.y / scale());
  return {};
}

base::Status GtkHostWindow::set_title(const std::string& title) {
  if (gone_) return no_window();
  gtk_window_set_title(gtk_window(), title.c_str());
  return {};
}

base::Status GtkHostWindow::maximise() {
  if (gone_) return no_window();
  gtk_window_maximize(gtk_window());
  return {};
}

base::Status GtkHostWindow::unminimise() {
  if (gone_) return no_window();
  gtk_window_deiconify(gtk_window());
  return {};
}

base::Status GtkHostWindow::show() {
  if (gone_) return no_window();
  gtk_widget_show(window_);
  return {};
}

// Keeps the window and its page, so show() brings back the same page without loading it again.
base::Status GtkHostWindow::hide() {
  if (gone_) return no_window();
  gtk_widget_hide(window_);
  return {};
}

base::Status GtkHostWindow::focus() {
  // Presenting a hidden window would also show it, so that case is refused with the same error as
  // a window that is gone.
  if (gone_ || !gtk_widget_get_visible(window_)) return no_window();
  gtk_window_present(gtk_window());
  return {};
}

base::Status GtkHostWindow::show_behind_others() {
  // GTK 3 has no portable way to show a window under the others without activating it.
  return base::fail("this desktop cannot show a window behind others");
}

void GtkHostWindow::set_big_icon() {
  if (gone_) return;
  constexpr std::uint32_t size = 256;
  // The pixbuf uses these bytes without copying them, so the vector lives on the heap until the
  // pixbuf's destroy function deletes it. Each pixel takes four bytes, which makes a row 256 * 4 =
  // 1024 bytes.
  auto* pixels = new std::vector<std::uint8_t>(draw_icon_rgba(size));
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  if (!icon) return;
  gtk_window_set_icon(gtk_window(), icon);
  // The window holds its own reference to the icon, so this one can go.
  g_object_unref(icon);
}

std::string GtkHostWindow::title() {
  if (gone_) return {};
  const char* title = gtk_window_get_title(gtk_window());
  return title ? title : "";
}

base::Status GtkHostWindow::minimise() {
  if (gone_) return no_window();
  gtk_window_iconify(gtk_window());
  return {};
}

base::Status GtkHostWindow::toggle_maximise() {
  if (gone_) return no_window();
  // Goes by the state the last window-state event reported, not by the last request, since the
  // window manager decides whether and when to follow one.
  if (maximised_) {
    gtk_window_unmaximize(gtk_window());
  } else {
    gtk_window_maximize(gtk_window());
  }
  return {};
}

base::Status GtkHostWindow::start_dragging() {
  if (gone_) return no_window();
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Each lookup may come back empty, and the null is carried on so that one check covers them all.
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return base::fail("no pointer to drag with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // No mouse event comes with this call, so the pointer's present position and the current time
  // stand in for one. The drag is begun as if by button 1, which the window manager expects to be
  // held down.
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

base::Status GtkHostWindow::set_always_on_top(bool on_top) {
  if (gone_) return no_window();
  gtk_window_set_keep_above(gtk_window(), on_top ? TRUE : FALSE);
  return {};
}

// Follows the same two ways as a close by the user: a window that is kept open only tells the
// core, while another is closed through GTK, passes on_delete and ends in on_destroy.
base::Status GtkHostWindow::request_close() {
  if (gone_) return no_window();
  if (keeps_open_) {
    tell_core(core::WindowEvent::close_requested);
  } else {
    gtk_window_close(gtk_window());
  }
  return {};
}

}  // namespace montaro::shell::detail

namespace montaro::shell {

// A window of another kind of host gives a null pointer from the cast and counts as not loaded.
bool gtk_page_loaded(core::Window& window) {
  auto* host = dynamic_cast<detail::GtkHostWindow*>(&window);
  return host && host->page_loaded();
}

// Takes the picture asynchronously and passes on the visible part of the page as PNG bytes. The
// callback is moved to the heap, because WebKit's C interface carries just one pointer through to
// the completion.
void gtk_snapshot_png(core::Window& window, std::function<void(base::Result<std::string>)> done) {
  auto* host = dynamic_cast<detail::GtkHostWindow*>(&window);
  if (!host) return done(base::fail("not a GTK window"));
  using Done = std::function<void(base::Result<std::string>)>;
  webkit_web_view_get_snapshot(
      host->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the callback back at once, so it is freed on the failing way out as well as on the
        // good one.
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          std::string reason = error ? error->message : "no snapshot";
          if (error) g_error_free(error);
          return (*callback)(base::fail("snapshot failed: " + reason));
        }
        std::string png;
        // Cairo delivers the picture in pieces, each appended to the string; the writing is over
        // when this returns, so the surface can be released next.
        cairo_surface_write_to_png_stream(
            surface,
            [](void* closure, const unsigned char* bytes, unsigned int length) {
              static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(bytes),
                                                         length);
              return CAIRO_STATUS_SUCCESS;
            },
            &png);
        cairo_surface_destroy(surface);
        (*callback)(std::move(png));
      },
      new Done(std::move(done)));
}

}  // namespace montaro::shell
