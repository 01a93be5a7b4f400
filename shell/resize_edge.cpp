/*
 * Maps a pointer position in a window to the edge or corner a resize would drag, and an edge to
 * its cursor name; both are pure functions of their arguments.
 */
#include "shell/detail/resize_edge.hpp"

namespace montaro::shell::detail {

std::optional<Edge> resize_edge(double x, double y, int width, int height) {
  // The far sides are exclusive: in a window 1200 wide, x = 1199.5 is inside and 1200 is not.
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  bool left = x < k_resize_border;
  bool right = x >= width - k_resize_border;
  bool top = y < k_resize_border;
  bool bottom = y >= height - k_resize_border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Near a corner, a press on either edge takes the corner.
  bool near_left = x < k_resize_corner;
  bool near_right = x >= width - k_resize_corner;
  bool near_top = y < k_resize_corner;
  bool near_bottom = y >= height - k_resize_corner;
  // Corners come before plain edges, or the grips would never be reached. In a window so small
  // that the grips overlap, the earlier test wins.
  if ((top && near_left) || (left && near_top)) return Edge::north_west;
  if ((top && near_right) || (right && near_top)) return Edge::north_east;
  if ((bottom && near_left) || (left && near_bottom)) return Edge::south_west;
  if ((bottom && near_right) || (right && near_bottom)) return Edge::south_east;
  if (top) return Edge::north;
  if (bottom) return Edge::south;
  // One of left and right must hold here, since the top and bottom cases have returned.
  return left ? Edge::west : Edge::east;
}

const char* resize_cursor_name(Edge edge) {
  switch (edge) {
    case Edge::north_west:
      return "nw-resize";
    case Edge::north:
      return "n-resize";
    case Edge::north_east:
      return "ne-resize";
    case Edge::west:
      return "w-resize";
    case Edge::east:
      return "e-resize";
    case Edge::south_west:
      return "sw-resize";
    case Edge::south:
      return "s-resize";
    case Edge::south_east:
      return "se-resize";
  }
  return "default";
}

}  // namespace montaro::shell::detail
