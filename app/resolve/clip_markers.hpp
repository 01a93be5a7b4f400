#pragma once
// The markers of one clip (the FieldsBlob of its BtLockableBlob row): a fixed preamble, then a
// zstd frame holding the list of marker records.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::resolve {

struct MarkerEntry {
  std::string record;  // the marker record's bytes, which carry its frame and name
  std::int64_t frame = 0;
  bool own = false;  // named as the markers this program writes
};

// "Flag ", "Note " or "Clip " and two or more ASCII digits, or "Review " and three or more.
bool own_marker_name(std::string_view name);

base::Result<std::vector<MarkerEntry>> decode_clip_markers(std::string_view blob);
base::Result<std::string> encode_clip_markers(std::span<const MarkerEntry> markers);

}  // namespace montaro::resolve
