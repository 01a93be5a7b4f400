#pragma once
// The program's icon, drawn in code so no picture file is needed: a rounded square with an "M".

#include <cstdint>
#include <vector>

namespace montaro::shell {

// Straight (not premultiplied) RGBA rows, size × size pixels.
std::vector<std::uint8_t> draw_icon_rgba(std::uint32_t size);

}  // namespace montaro::shell
