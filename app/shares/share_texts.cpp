#include "app/shares/share_texts.hpp"

#include <cstdio>

#include "app/core/helpers.hpp"

namespace montaro::shares {

std::string added_by_text(core::AppState& state) {
  return "Added by " + core::my_display_name(state);
}

std::string size_text(std::uint64_t bytes) {
  const double count = static_cast<double>(bytes);
  char text[64];
  if (bytes < 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f KB", count / 1e3);
  } else if (bytes < 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.1f MB", count / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", count / 1e9);
  }
  return text;
}

}  // namespace montaro::shares
