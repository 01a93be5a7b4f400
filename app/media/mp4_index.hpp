#pragma once
// Finding a clip's index (its `moov` box) and reading its sound tracks out of it, then assembling
// the index of one track's own file. Pure functions on bytes, apart from the reads handed in.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/media/mp4_boxes.hpp"
#include "base/error.hpp"

namespace montaro::media {

// The largest index read into memory, and the most chunks kept over all sound tracks: together
// they bound the memory a hostile index can make the extractor take (each chunk is kept twice,
// about 48 bytes). Real clips stay far below both: an hour of two AAC tracks is under 400,000
// chunks and a few MiB of index.
inline constexpr std::uint64_t k_largest_index = 256ull << 20;
inline constexpr std::uint64_t k_most_chunks = 8ull << 20;

struct IndexSpot {
  std::uint64_t offset = 0;  // of the `moov` box in the file
  std::uint64_t length = 0;  // of the whole box
  std::uint32_t header = 8;  // 8, or 16 with a 64-bit size
};

// Reads exactly out.size() bytes at the offset of the file.
using ReadAt = std::function<base::Status(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The top-level walk of a file of `file_size` bytes, up to its first `moov` or `moof`.
base::Result<IndexSpot> find_index(std::uint64_t file_size, const ReadAt& read_at);

struct Chunk {
  std::uint64_t offset = 0;  // in the source
  std::uint64_t length = 0;
};

// What is kept of one sound track: boxes of the index buffer, and its chunks in chunk order.
struct SoundTrack {
  BoxRef mvhd;
  BoxRef tkhd;
  std::optional<BoxRef> edts;
  BoxRef mdhd;
  BoxRef hdlr;
  BoxRef smhd;
  std::optional<BoxRef> dinf;
  std::vector<BoxRef> table_boxes;  // the stbl's children but its chunk offsets, in their order
  std::vector<Chunk> chunks;
};

// The sound tracks of an index buffer (the whole `moov` box, whose header is `header` bytes), in
// the order of their `trak` boxes; any track that isn't plain AAC refuses the whole clip.
base::Result<std::vector<SoundTrack>> read_sound_tracks(ByteView index, std::uint32_t header);

// The `moov` box of a track's own file, its chunks laid one after the other from `base` on.
base::Result<Bytes> build_track_index(const SoundTrack& track, ByteView index, std::uint64_t base);

}  // namespace montaro::media
