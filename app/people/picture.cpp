#include "app/people/picture.hpp"

#include <array>

namespace montaro::people {

namespace {

// What the page's image elements show; anything else (say "text/html" or an SVG with script)
// must never reach a data URL.
constexpr std::array<std::string_view, 4> k_picture_types = {"image/png", "image/jpeg",
                                                             "image/webp", "image/gif"};

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool strict_base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  const std::size_t digits = text.size() - padding;
  for (std::size_t i = 0; i < digits; ++i) {
    if (base64_value(text[i]) < 0) return false;
  }
  // The bits the padding leaves over must be zero, so one picture has one text.
  if (padding == 0) return true;
  const int last = base64_value(text[digits - 1]);
  return padding == 2 ? (last & 0x0f) == 0 : (last & 0x03) == 0;
}

std::optional<std::string> picture_data_url(const server::Avatar& avatar) {
  bool known_type = false;
  for (std::string_view type : k_picture_types) known_type = known_type || avatar.mime == type;
  if (!known_type || !strict_base64(avatar.data)) return std::nullopt;
  return "data:" + avatar.mime + ";base64," + avatar.data;
}

}  // namespace montaro::people
