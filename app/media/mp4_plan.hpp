#pragma once
// What the extractor writes and reads, worked out before any file is touched: each track file's
// header bytes and length, the chunks to copy sorted by where they lie in the source, and the
// spans of the source read in one go. Checked so that a small hostile file can't make it write
// more than about twice its own size.

#include <cstdint>
#include <vector>

#include "app/media/mp4_index.hpp"
#include "base/error.hpp"

namespace montaro::media {

inline constexpr std::uint64_t k_gap_read_through = 4096;
inline constexpr std::uint64_t k_run_length_stop = 16ull << 20;
inline constexpr std::size_t k_most_readers = 16;

struct CopyJob {
  std::uint64_t source_offset = 0;
  std::uint64_t length = 0;
  std::uint32_t output = 0;  // which track file
  std::uint64_t output_offset = 0;
};

struct ReadRun {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  std::size_t first_job = 0;
  std::size_t end_job = 0;  // exclusive
};

struct TrackFile {
  Bytes header;  // ftyp, moov and the mdat header
  std::uint64_t length = 0;  // header and data
};

struct CopyPlan {
  std::vector<TrackFile> files;  // in track order
  std::vector<CopyJob> jobs;     // by source offset
  std::vector<ReadRun> runs;     // in source order
  std::uint64_t total = 0;       // bytes of all jobs
};

// The 28-byte `ftyp` of every track file.
Bytes track_ftyp();

// The refusals, in this order: "a sound chunk lies outside the file" (also for an offset and
// length that wrap), "the sound tracks add up to more than the file" (all tracks' data together,
// or all their headers together, above the file's size), "sound chunks of two tracks overlap".
base::Result<CopyPlan> plan_copy(const std::vector<SoundTrack>& tracks, ByteView index, std::uint64_t file_size);

// The runs, each a slice of at most this many runs read by one thread.
std::size_t runs_per_reader(std::size_t runs);

}  // namespace montaro::media
