#pragma once
// zstd frames: compression at a chosen level, and decompression that refuses to grow past a limit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::key_material {

// One zstd frame of `input` at `level`, appended to `out`; false when the library fails (out is
// then as it was).
bool zstd_compress_append(std::string_view input, int level, std::string& out);

// The bytes of one or more concatenated frames. Never produces more than `limit` + 1 bytes: a
// larger output fails with "a compressed record is too large". A damaged input fails with the
// decoder's own text, a truncated one with "the compressed record ends early".
base::Result<std::string> zstd_decompress_limited(std::span<const std::uint8_t> input,
                                                  std::size_t limit);
// The same into `out`, whose room is reused: for callers decoding many small records in turn.
// On failure `out` holds no meaningful bytes.
base::Status zstd_decompress_limited_into(std::span<const std::uint8_t> input, std::size_t limit,
                                          std::string& out);

}  // namespace montaro::key_material
