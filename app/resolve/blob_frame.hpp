#pragma once
// The frame that the settings and marker blobs share: a preamble naming the blob kind (1, 1, the
// name's byte length in UTF-16, the name in UTF-16 big-endian, 12, a zero byte), the length of
// the rest, a version, the length of the flag and the data, the flag 0x81, and a zstd frame.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::resolve {

struct BlobKind {
  std::string_view name;  // ASCII
  std::uint32_t version = 0;
};

// The zstd frame inside a blob of this kind, or none when any byte around it is off.
std::optional<std::string_view> framed_blob_data(std::string_view blob, BlobKind kind);

// The blob of this kind holding the payload, compressed at level 3.
base::Result<std::string> frame_blob(std::string_view payload, BlobKind kind);

}  // namespace montaro::resolve
