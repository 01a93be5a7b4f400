/*
 * Decodes the raw bytes of a desktop.ini to UTF-8 and decides from name and content whether the
 * file is Montaro's. The first two bytes pick the decoder: FF FE leads to the UTF-16LE path, all
 * else to the lossy UTF-8 one.
 */
#include "app/assets/explorer/desktop_ini.hpp"

#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::assets::explorer {
namespace {

constexpr char32_t k_replacement = 0xFFFD;

std::string utf16le_text(std::string_view bytes) {
  std::u32string code_points;
  code_points.reserve(bytes.size() / 2);
  // Bytes go through unsigned char because plain char may be signed, and a byte above 7F would
  // then spread its sign bit over the other half of the unit.
  const auto unit = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For U+1F600 the units are D83D and DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code_points.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{low} - 0xDC00));
        ++i;
        continue;
      }
    }
    code_points.push_back(u >= 0xD800 && u <= 0xDFFF ? k_replacement : char32_t{u});
  }
  return base::to_utf8(code_points);
}

}  // namespace

std::string read_desktop_ini_text(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    return utf16le_text(bytes.substr(2));
  return base::lossy_utf8(bytes, base::Lossy::each_maximal_part);
}

bool is_desktop_ini_name(std::string_view name) {
  return base::same_ignoring_ascii_case(name, "desktop.ini");
}

// The name is tested first, so other files are not decoded at all.
bool is_marked_desktop_ini(std::string_view name, std::string_view bytes) {
  return is_desktop_ini_name(name) &&
         read_desktop_ini_text(bytes).find(k_own_section) != std::string::npos;
}

}  // namespace montaro::assets::explorer
