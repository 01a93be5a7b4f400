#pragma once
// Thumbnails of this PC's picture and video files, drawn as a desktop thumbnailer would: the
// picture itself or the first picture of a video, fitted within 256 × 256 (aspect kept, never
// enlarged), as an 8-bit RGBA PNG. The files are the user's own but their bytes are untrusted,
// so decoding is bounded: known picture formats and containers only, local files only, limits
// on file size, pixels and time. A damaged file gives an error, never a crash.

#include <filesystem>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace montaro::platform {

inline constexpr int k_thumbnail_size = 256;

// The PNG bytes of the file's thumbnail. Blocking: run it on the blocking pool. Errors of its
// own: "empty thumbnail", "could not read the thumbnail" (with the decoder's reason beneath).
base::Result<base::Bytes> shell_thumbnail_png(const std::filesystem::path& file);

}  // namespace montaro::platform
