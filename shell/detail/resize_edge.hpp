#pragma once
// Where a frameless window can be resized from: a thin band along its border, with larger grips
// at the corners.

#include <optional>

namespace montaro::shell::detail {

enum class Edge { north_west, north, north_east, west, east, south_west, south, south_east };

inline constexpr int k_resize_border = 5;   // logical pixels inside each edge
inline constexpr int k_resize_corner = 16;  // length of a corner's grip along each edge

// The edge or corner under the point (logical pixels from the window's top-left corner) of a
// window of that size; none inside the border band or outside the window.
std::optional<Edge> resize_edge(double x, double y, int width, int height);

// The cursor name of the edge ("nw-resize", "e-resize", ...).
const char* resize_cursor_name(Edge edge);

}  // namespace montaro::shell::detail
