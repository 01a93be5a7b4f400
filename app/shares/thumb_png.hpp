#pragma once
// Whether bytes another PC sent are a thumbnail this PC may keep: a PNG of bounded size and
// dimensions. Only the header is read; the picture itself is left to whatever decodes it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace montaro::shares {

// The largest thumbnail file fetched from another PC.
inline constexpr std::size_t k_thumb_max_bytes = 1'000'000;
// The largest width or height a thumbnail may claim.
inline constexpr std::uint32_t k_thumb_max_side = 4096;

// The PNG signature, then a well-formed IHDR chunk (length 13, its CRC right, a known colour type
// and bit depth, standard compression and filter, no or Adam7 interlace) with both sides between
// 1 and k_thumb_max_side, and no more than k_thumb_max_bytes in all.
bool is_thumb_png(std::string_view bytes);

// The CRC-32 a PNG chunk carries over its type and data.
std::uint32_t png_chunk_crc(std::string_view type_and_data);

}  // namespace montaro::shares
