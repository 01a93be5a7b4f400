#pragma once
// The drag's own picture for files without a thumbnail: a 32 x 32 RGBA PNG of a page.

#include <string_view>

namespace montaro::assets {

std::string_view builtin_drag_picture();

}  // namespace montaro::assets
