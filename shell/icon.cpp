/*
 * Draws a square icon of a given pixel size into a buffer of RGBA bytes, with no image file
 * involved. Each pixel centre is measured against a rounded square and against the four strokes of
 * a letter, and both distances become soft-edged coverages. The letter's coverage blends the
 * background colour toward white, while the square's coverage alone sets alpha, so transparent
 * corners still carry a colour.
 */
#include "shell/detail/icon.hpp"

#include <algorithm>
#include <cmath>

namespace montaro::shell {

namespace {

// Coverage of a pixel by a shape given its signed distance (negative inside), for soft edges.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

// The square is centred on the origin and the absolute values fold its quadrants into one. With
// half 10 and radius 4, the point (10, 0) gives qx 4 and qy -6, so 4 + 0 - 4 = 0, exactly on the
// edge.
double rounded_square_distance(double x, double y, double half, double radius) {
  double qx = std::abs(x) - (half - radius);
  double qy = std::abs(y) - (half - radius);
  double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// Clamping t keeps the nearest point between the two ends, which gives strokes round caps. The
// ends must differ, since their squared distance is the divisor.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax;
  double dy = by - ay;
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

}  // namespace

std::vector<std::uint8_t> draw_icon_rgba(std::uint32_t size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  const double s = size;
  const double stroke = s * 0.085;
  // The "M": four strokes between five points, in fractions of the icon.
  const double points[5][2] = {
      {0.28, 0.72}, {0.28, 0.30}, {0.50, 0.56}, {0.72, 0.30}, {0.72, 0.72}};
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t column = 0; column < size; ++column) {
      double x = column + 0.5;
      double y = row + 0.5;
      double square = coverage(rounded_square_distance(x - s / 2, y - s / 2, s * 0.46, s * 0.18));
      double letter_distance = 1e9;
      for (int i = 0; i < 4; ++i) {
        letter_distance =
            std::min(letter_distance, segment_distance(x, y, points[i][0] * s, points[i][1] * s,
                                                       points[i + 1][0] * s, points[i + 1][1] * s));
      }
      double letter = coverage(letter_distance - stroke / 2);
      // A blue square shading from top to bottom, the letter in white on it.
      double shade = y / s;
      double red = 0x24 + (0x1a - 0x24) * shade;
      double green = 0x8f + (0x5f - 0x8f) * shade;
      double blue = 0xe8 + (0xc0 - 0xe8) * shade;
      auto mix = [letter](double base) {
        return static_cast<std::uint8_t>(std::lround(base + (255.0 - base) * letter));
      };
      auto* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
      pixel[0] = mix(red);
      pixel[1] = mix(green);
      pixel[2] = mix(blue);
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * square));
    }
  }
  return pixels;
}

}  // namespace montaro::shell
