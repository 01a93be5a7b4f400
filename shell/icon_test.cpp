/*
 * Draws the icon at three sizes and samples a few pixels, expecting clear corners, an opaque
 * bluish top and a whitish left stroke.
 */
#include "shell/detail/icon.hpp"

#include <gtest/gtest.h>

namespace montaro::shell {
namespace {

TEST(Icon, SquareWithTransparentCornersAndALetter) {
  for (std::uint32_t size : {16u, 32u, 256u}) {
    auto pixels = draw_icon_rgba(size);
    ASSERT_EQ(pixels.size(), std::size_t{size} * size * 4);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      return &pixels[(std::size_t{y} * size + x) * 4];
    };
    EXPECT_EQ(at(0, 0)[3], 0) << size;
    EXPECT_EQ(at(size - 1, size - 1)[3], 0) << size;
    EXPECT_EQ(at(size / 2, size / 8)[3], 255) << size;
    // Blue background at the top, the white letter on the left stroke.
    EXPECT_GT(at(size / 2, size / 8)[2], at(size / 2, size / 8)[0]) << size;
    // The left stroke stands at 0.28 of the width and spans 0.30 to 0.72 of the height, so the
    // middle row crosses it.
    auto stroke = at(static_cast<std::uint32_t>(size * 0.28), size / 2);
    EXPECT_GT(stroke[0], 200) << size;
  }
}

}  // namespace
}  // namespace montaro::shell
