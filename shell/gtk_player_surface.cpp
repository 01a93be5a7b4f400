// The player's surface in the GTK host: a drawing area with a native X11 window of its own,
// placed over the page in the window's overlay, into which a player draws its picture.

#include <algorithm>

#include "shell/detail/gtk_main_call.hpp"

// Last: Xlib, which it brings, defines words such as Status as macros.
#include <gdk/gdkx.h>
#undef Status

namespace montaro::shell::detail {

namespace {

// X11 takes 16-bit positions and sizes; no screen is anywhere near this.
constexpr int k_surface_extent = 16384;

constexpr std::string_view k_needs_x11 = "The player needs an X11 display.";

// The rectangle as the overlay places it: clamped to what X11 takes, and at least 1 × 1, since a
// hidden surface keeps its size.
GdkRectangle surface_area(const core::PageRect& rect) {
  auto position = [](std::int32_t v) { return std::clamp(v, -k_surface_extent, k_surface_extent); };
  auto extent = [](std::int32_t v) { return std::clamp(v, 1, k_surface_extent); };
  return {position(rect.x), position(rect.y), extent(rect.width), extent(rect.height)};
}

bool shown(const core::PageRect& rect) { return rect.width > 0 && rect.height > 0; }

// The process's X error handler as GDK set it. A player's picture output puts Xlib's own back
// when it shuts down, and that one ends the process at the first error GDK would have ignored.
// Both run on the main thread.
XErrorHandler& gdk_error_handler() {
  static XErrorHandler handler = nullptr;
  return handler;
}
void keep_gdk_error_handler() {
  if (gdk_error_handler() != nullptr) return;
  gdk_error_handler() = XSetErrorHandler(nullptr);
  XSetErrorHandler(gdk_error_handler());
}
void restore_gdk_error_handler() {
  if (gdk_error_handler() != nullptr) XSetErrorHandler(gdk_error_handler());
}

gboolean paint_black(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// Above the page and any other surface of the window.
void raise_surface(GtkWidget* area) {
  GdkWindow* own = gtk_widget_get_window(area);
  if (!own) return;
  gdk_window_raise(own);
  if (GdkWindow* parent = gdk_window_get_parent(own)) gdk_window_raise(parent);
}

}  // namespace

bool gdk_display_is_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

gboolean GtkHostWindow::on_surface_position(GtkOverlay*, GtkWidget* child, GdkRectangle* where,
                                            gpointer self) {
  auto* window = static_cast<GtkHostWindow*>(self);
  for (const auto& [id, surface] : window->surfaces_) {
    if (surface.area == child) {
      *where = surface.where;
      return TRUE;
    }
  }
  return FALSE;
}

base::Result<std::uint64_t> GtkHostWindow::add_player_surface(const core::PageRect& rect) {
  if (gone_) return base::fail("The window for the player is closed.");
  if (!gdk_display_is_x11()) return base::fail(std::string(k_needs_x11));
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(paint_black), nullptr);
  // Placed before it is added: the overlay asks where its new child goes as it takes it.
  PlayerSurface surface{area, surface_area(rect)};
  gtk_widget_realize(window_);
  gtk_overlay_add_overlay(overlay_, area);
  // Clicks beside the surface reach the page.
  gtk_overlay_set_overlay_pass_through(overlay_, area, TRUE);
  gtk_widget_set_visible(area, shown(rect));
  gtk_widget_realize(area);
  GdkWindow* own = gtk_widget_get_window(area);
  if (!own || !gdk_window_ensure_native(own)) {
    gtk_widget_destroy(area);
    return base::fail("The player's window could not be made.");
  }
  auto id = static_cast<std::uint64_t>(gdk_x11_window_get_xid(own));
  surfaces_[id] = surface;
  // The first entry for the area may only now be there; the overlay places it again.
  gtk_widget_queue_resize(area);
  raise_surface(area);
  // The player opens the window from a connection of its own; the server must know it by then.
  gdk_display_sync(gtk_widget_get_display(area));
  return id;
}

bool GtkHostWindow::place_player_surface(std::uint64_t id, const core::PageRect& rect) {
  auto found = surfaces_.find(id);
  if (gone_ || found == surfaces_.end()) return false;
  found->second.where = surface_area(rect);
  GtkWidget* area = found->second.area;
  gtk_widget_set_visible(area, shown(rect));
  gtk_widget_queue_resize(area);
  if (shown(rect)) raise_surface(area);
  return true;
}

bool GtkHostWindow::remove_player_surface(std::uint64_t id) {
  auto found = surfaces_.find(id);
  if (gone_ || found == surfaces_.end()) return false;
  GtkWidget* area = found->second.area;
  surfaces_.erase(found);
  gtk_widget_destroy(area);
  return true;
}

void GtkShell::on_main(std::function<void()> task) {
  if (on_main_thread()) return task();
  post(std::move(task));
}

base::Status GtkShell::can_host_player() {
  if (!x11_) return base::fail(std::string(k_needs_x11));
  return {};
}

base::Result<std::optional<std::uint64_t>> GtkShell::create_player_surface(
    core::Window& owner, const core::PageRect& rect) {
  if (!x11_) return base::fail(std::string(k_needs_x11));
  std::string label = owner.label();
  return call_on_main<std::optional<std::uint64_t>>(
      *this,
      [this, label, rect]() -> base::Result<std::optional<std::uint64_t>> {
        auto window = find(label);
        if (!window) return base::fail("The window for the player is closed.");
        keep_gdk_error_handler();
        auto id = window->add_player_surface(rect);
        if (!id) return base::fail(id.error());
        return std::optional<std::uint64_t>(*id);
      },
      "The window for the player closed before its surface was made.");
}

void GtkShell::place_player_surface(std::uint64_t surface, const core::PageRect& rect) {
  on_main([this, surface, rect] {
    for (auto& window : all_windows()) {
      if (window->place_player_surface(surface, rect)) return;
    }
  });
}

void GtkShell::destroy_player_surface(std::uint64_t surface) {
  // Asked once the player is down, also when its window went first.
  on_main([this, surface] {
    restore_gdk_error_handler();
    for (auto& window : all_windows()) {
      if (window->remove_player_surface(surface)) return;
    }
  });
}

}  // namespace montaro::shell::detail
