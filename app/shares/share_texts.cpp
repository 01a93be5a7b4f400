#include "app/shares/share_texts.hpp"

#include <cstdio>
#include <iterator>

#include "app/core/helpers.hpp"
#include "base/utf8.hpp"

namespace montaro::shares {

std::string added_by_text(core::AppState& state) {
  return "Added by " + core::my_display_name(state);
}

std::string size_text(std::uint64_t bytes) {
  // The page's size rule, so a size reads the same in an entry and beside it on either PC.
  static constexpr const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  // 999.95 and up would be written "1000.0", so they go up a unit as well.
  while (value >= 999.95 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : "%.1f %s", value, units[unit]);
  }
  return text;
}

std::string folder_label(std::string_view folder) {
  std::string_view rest = folder;
  while (rest.size() > 1 && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  const auto cut = rest.find_last_of("/\\");
  if (cut != std::string_view::npos && cut + 1 < rest.size()) rest.remove_prefix(cut + 1);
  return base::lossy_utf8(rest, base::Lossy::each_maximal_part);
}

}  // namespace montaro::shares
