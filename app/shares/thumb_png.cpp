/*
 * Decides from the first 33 bytes whether data is an acceptable PNG. is_thumb_png checks the size
 * before it reads any field, then the signature, the IHDR chunk with its CRC, and the values in
 * it. The CRC table is built at compile time.
 */
#include "app/shares/thumb_png.hpp"

#include <array>

namespace montaro::shares {

namespace {

constexpr std::string_view k_png_signature("\x89PNG\r\n\x1a\n", 8);

constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Works through one byte, lowest bit first. For n = 128, seven shifts leave 1 and the eighth
    // step gives 0xedb88320.
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xedb88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Needs at + 4 bytes present, which the caller ensures. The bytes 00 00 00 0d give 13.
std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// The bit depths the format allows for each colour type.
bool depth_fits(std::uint8_t colour, std::uint8_t depth) {
  // Colour type 3 holds palette indexes, which do not go up to 16 bits.
  switch (colour) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

}  // namespace

std::uint32_t png_chunk_crc(std::string_view bytes) {
  static constexpr auto table = crc_table();
  std::uint32_t c = 0xffffffffU;
  for (char ch : bytes) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xffU] ^ (c >> 8);
  return c ^ 0xffffffffU;
}

bool is_thumb_png(std::string_view bytes) {
  // Signature, IHDR's length and type, its 13 bytes of data and their CRC.
  constexpr std::size_t header_size = 8 + 4 + 4 + 13 + 4;
  // Once 33 bytes are known to be there, every fixed offset below is in range; the last field read
  // is the CRC at 29 to 32.
  if (bytes.size() < header_size || bytes.size() > k_thumb_max_bytes) return false;
  if (bytes.substr(0, 8) != k_png_signature) return false;
  if (big_endian32(bytes, 8) != 13 || bytes.substr(12, 4) != "IHDR") return false;
  // The CRC covers the chunk's type and data, bytes 12 to 28, but not its length.
  if (png_chunk_crc(bytes.substr(12, 4 + 13)) != big_endian32(bytes, 29)) return false;
  const std::uint32_t width = big_endian32(bytes, 16);
  const std::uint32_t height = big_endian32(bytes, 20);
  // Zero is refused as well, since PNG does not allow an empty side.
  if (width == 0 || height == 0 || width > k_thumb_max_side || height > k_thumb_max_side)
    return false;
  const auto depth = static_cast<std::uint8_t>(bytes[24]);
  const auto colour = static_cast<std::uint8_t>(bytes[25]);
  const auto compression = static_cast<std::uint8_t>(bytes[26]);
  const auto filter = static_cast<std::uint8_t>(bytes[27]);
  const auto interlace = static_cast<std::uint8_t>(bytes[28]);
  return depth_fits(colour, depth) && compression == 0 && filter == 0 && interlace <= 1;
}

}  // namespace montaro::shares
