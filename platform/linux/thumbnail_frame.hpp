#pragma once
// What the two decoders of thumbnail.cpp hand to the PNG writer: top-down RGBA rows, already
// fitted within the thumbnail box. Internal to the Linux thumbnailer.

#include <cstdint>
#include <string>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace montaro::platform::detail {

struct RgbaFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4, rows top to bottom
};

// The size that fits `width` × `height` within `box` × `box`, aspect kept, never enlarged and
// never below 1 × 1.
struct FitSize {
  int width;
  int height;
};
FitSize fit_within(int width, int height, int box);

// None when the file is not one of the picture formats we decode (the video decoder may try it).
std::optional<base::Result<RgbaFrame>> picture_frame(const std::filesystem::path& file, int box);
// The first picture of the file's best video stream.
base::Result<RgbaFrame> video_frame(const std::filesystem::path& file, int box);

}  // namespace montaro::platform::detail
