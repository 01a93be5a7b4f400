/*
 * Checks resize_edge at points on both sides of each kind of boundary, and resize_cursor_name for
 * the eight edges, so a change to the border or corner size shows up as a moved boundary.
 */
#include "shell/detail/resize_edge.hpp"

#include <gtest/gtest.h>

namespace montaro::shell::detail {
namespace {

struct EdgeCase {
  double x;
  double y;
  std::optional<Edge> edge;
};

// The points fit a band of 5 and a grip of 16: x = 4.9 is west and 5 is the page, while on the top
// edge 15 is still the corner and 16 is north. On the far side, 1200 - 16 = 1184 is the first
// corner position.
TEST(ResizeEdge, BandsAlongTheBorderAndGripsAtTheCorners) {
  constexpr int width = 1200;
  constexpr int height = 760;
  // clang-format off
  const EdgeCase cases[] = {
      {600, 380, std::nullopt},       // the page
      {5, 380, std::nullopt},         // just inside the band
      {1194, 5, std::nullopt},
      {0, 380, Edge::west},
      {4.9, 380, Edge::west},
      {1199, 380, Edge::east},
      {1195, 380, Edge::east},
      {600, 0, Edge::north},
      {600, 759, Edge::south},
      {0, 0, Edge::north_west},
      {15, 0, Edge::north_west},      // the corner's grip along the top
      {0, 15, Edge::north_west},      // and along the left
      {16, 0, Edge::north},
      {1199, 0, Edge::north_east},
      {1184, 2, Edge::north_east},
      {1183, 2, Edge::north},
      {0, 759, Edge::south_west},
      {1199, 759, Edge::south_east},
      {1199, 744, Edge::south_east},
      {-1, 380, std::nullopt},        // outside the window
      {1200, 380, std::nullopt},
      {600, 760, std::nullopt},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge(c.x, c.y, width, height), c.edge) << c.x << ", " << c.y;
  }
}

// The pairs use string_view so that the names are compared by their text and not by pointer.
TEST(ResizeEdge, EveryEdgeHasItsCursor) {
  const std::pair<Edge, std::string_view> names[] = {
      {Edge::north_west, "nw-resize"}, {Edge::north, "n-resize"},
      {Edge::north_east, "ne-resize"}, {Edge::west, "w-resize"},
      {Edge::east, "e-resize"},        {Edge::south_west, "sw-resize"},
      {Edge::south, "s-resize"},       {Edge::south_east, "se-resize"},
  };
  for (const auto& [edge, name] : names) EXPECT_EQ(resize_cursor_name(edge), name);
}

}  // namespace
}  // namespace montaro::shell::detail
