#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/platform.hpp"

namespace montaro::platform {
namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > text.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::optional<std::string> computer_name() {
  // COMPUTERNAME is rarely set here, but when it is it wins, empty or not.
  if (const char* value = std::getenv("COMPUTERNAME")) {
    if (valid_utf8(value)) return std::string(value);
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host) == 0 && host[0] != '\0' && valid_utf8(host)) {
    return std::string(host);
  }
  return std::nullopt;
}

}  // namespace montaro::platform
