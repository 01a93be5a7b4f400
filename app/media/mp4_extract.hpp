#pragma once
// Writing each AAC sound track of an MP4 or MOV clip into a small file of its own ("M4A "),
// without decoding: the track's own index boxes, and its chunks copied byte for byte. Only the
// index and the sound bytes are read, in merged spans, by up to 16 threads at once.
//
// Strict: anything unexpected ends it with a short lower-case text (code Mp4Error), and the caller
// copies the tracks with the encoder instead. Nothing is written before the whole index has been
// read and checked; after a failure later on, the track files stay as they are, for the encoder
// to replace.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/error.hpp"

namespace montaro::media {

// Called from the reader threads, possibly several at once, with a percent that never passes 49
// ÷ `phase_count`.
using PercentSink = std::function<void(std::uint32_t percent)>;

// Blocking: run it on the blocking pool. `outputs` holds one path per expected sound track, in
// track order; `phase_count` (1 or 2) is the caller's number of preparation phases, which scales
// the percent into the first half of the caller's share of the bar.
base::Status extract_aac_tracks(const std::filesystem::path& source, const std::vector<std::filesystem::path>& outputs,
                                std::uint32_t phase_count, const PercentSink& on_percent);

}  // namespace montaro::media
