/*
 * Finds a clip's index, reads its sound tracks, and builds a new index for a single track.
 * `find_index` walks the file's top-level headers to the `moov`; the caller loads that box, and
 * `read_sound_tracks` turns it into `SoundTrack` values holding each chunk's file offset and
 * length. `build_track_index` then writes a `moov` for one track with new chunk offsets. The
 * tracks keep box positions rather than bytes, so it must be given the same index buffer they were
 * read from. Counts and sizes are checked against the box that holds them before the tables are
 * read, and a mismatch refuses the clip.
 */
#include "app/media/mp4_index.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "app/media/mp4_error.hpp"

namespace montaro::media {
namespace {

base::Failure<base::Error> refuse(std::string text) { return base::fail(mp4_refusal(std::move(text))); }

// a + b, or none when it wraps.
std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  // Compares with the room left above `a`, as the sum itself could already have wrapped.
  if (b > std::numeric_limits<std::uint64_t>::max() - a) return std::nullopt;
  return a + b;
}

// Whether the payload holds `fixed` + `count` × `each` bytes.
bool payload_holds(const BoxRef& box, std::uint64_t fixed, std::uint64_t count, std::uint64_t each) {
  // count < 2^32 and each ≤ 12, so this can't wrap.
  return box.payload_size() >= fixed && (box.payload_size() - fixed) / each >= count;
}

struct SampleSizes {
  std::uint32_t fixed = 0;  // every sample's size, or 0 when each has its own
  std::uint32_t count = 0;
  std::uint64_t table = 0;  // buffer offset of the first own size
};

// The payload starts with 4 bytes that aren't used here, then the common size at 4, the count at 8
// and the table at 12.
base::Result<SampleSizes> read_stsz(ByteView index, const BoxRef& stsz) {
  if (stsz.payload_size() < 12) return refuse("short box");
  const std::uint64_t p = stsz.payload_start();
  SampleSizes sizes{read_be32(index, p + 4), read_be32(index, p + 8), p + 12};
  // The table's length matters only when samples have sizes of their own; with a common size
  // `walk_chunks` never reads it.
  if (sizes.fixed == 0 && !payload_holds(stsz, 12, sizes.count, 4)) {
    return refuse("the sample size table is shorter than it says");
  }
  return sizes;
}

struct ChunkOffsets {
  std::uint32_t count = 0;
  std::uint64_t table = 0;
  bool wide = false;  // 64-bit offsets
};

base::Result<ChunkOffsets> read_chunk_offsets(ByteView index, const std::vector<BoxRef>& table) {
  // `co64` wins when both boxes are there; the choice also sets the entry width, 8 bytes against
  // 4.
  auto box = first_box(table, "co64");
  const bool wide = box.has_value();
  if (!box) box = first_box(table, "stco");
  if (!box) return refuse("no chunk offsets");
  if (box->payload_size() < 8) return refuse("short box");
  ChunkOffsets offsets{read_be32(index, box->payload_start() + 4), box->payload_start() + 8, wide};
  if (!payload_holds(*box, 8, offsets.count, wide ? 8 : 4)) {
    return refuse("the chunk offset table is shorter than it says");
  }
  return offsets;
}

struct ChunkRule {
  std::uint32_t first_chunk = 0;
  std::uint32_t samples = 0;
  std::uint32_t order = 0;  // its place in the table
};

// For each chunk the rule that applies is the last one in table order whose first chunk is at or
// before it. Sorted by first chunk, that is the latest place among the rules passed so far, so one
// sweep finds it for every chunk however the table is ordered.
base::Result<std::vector<ChunkRule>> read_stsc(ByteView index, const BoxRef& stsc) {
  if (stsc.payload_size() < 8) return refuse("short box");
  const std::uint32_t count = read_be32(index, stsc.payload_start() + 4);
  if (!payload_holds(stsc, 8, count, 12)) return refuse("the chunk table is shorter than it says");
  // The count has just been checked against the payload, so the vector can't have more rules than
  // the index has entries for.
  std::vector<ChunkRule> rules(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries are 12 bytes: the first chunk, the samples per chunk, and a third number that isn't
    // needed here.
    const std::uint64_t at = stsc.payload_start() + 8 + std::uint64_t{i} * 12;
    rules[i] = {read_be32(index, at), read_be32(index, at + 4), i};
  }
  std::stable_sort(rules.begin(), rules.end(),
                   [](const ChunkRule& a, const ChunkRule& b) { return a.first_chunk < b.first_chunk; });
  return rules;
}

// Deals the samples out to the chunks in order and gives each chunk its offset and byte length.
// With rules "from 1: 3 samples" and "from 3: 2 samples", four chunks take 3 + 3 + 2 + 2 = 10
// samples, and the size table must then hold exactly 10.
base::Result<std::vector<Chunk>> walk_chunks(ByteView index, const SampleSizes& sizes, const ChunkOffsets& offsets,
                                             const std::vector<ChunkRule>& rules, std::uint64_t& chunks_so_far) {
  // The limit is for the clip's sound tracks together, so `chunks_so_far` lives in the caller. It
  // never passes `k_most_chunks`, which keeps the subtraction from wrapping; the check also bounds
  // the reserve below.
  if (offsets.count > k_most_chunks - chunks_so_far) return refuse("too many sound chunks");
  chunks_so_far += offsets.count;
  std::vector<Chunk> chunks;
  chunks.reserve(offsets.count);
  // Samples dealt out so far, which is also the index of the next chunk's first sample.
  std::uint64_t s = 0;
  std::size_t next_rule = 0;
  std::optional<ChunkRule> rule;
  for (std::uint64_t c = 1; c <= offsets.count; ++c) {
    while (next_rule < rules.size() && rules[next_rule].first_chunk <= c) {
      // A rule replaces the current one only if it stands later in the table. If the table lists
      // first chunk 5 and then first chunk 1, the second entry still applies at chunk 5.
      if (!rule || rules[next_rule].order > rule->order) rule = rules[next_rule];
      ++next_rule;
    }
    // Chunks count from 1; if no rule has begun by then, the first chunk's samples are unknown.
    if (!rule) return refuse("chunk table doesn't start at 1");
    const std::uint64_t k = rule->samples;
    // Tested before the sizes are read: it keeps `4 * i` inside the table that `read_stsz`
    // measured. Both terms are 64-bit, so the sum can't wrap.
    if (s + k > sizes.count) return refuse("the chunk table holds more samples than the size table");
    std::uint64_t length = 0;
    if (sizes.fixed != 0) {
      length = k * sizes.fixed;  // both under 2^32
    } else {
      // s + k ≤ count < 2^32 and each size < 2^32: the sum stays under 2^64.
      for (std::uint64_t i = s; i < s + k; ++i) length += read_be32(index, sizes.table + 4 * i);
    }
    // `c` starts at 1 and the table at entry 0.
    const std::uint64_t at = offsets.table + (c - 1) * (offsets.wide ? 8 : 4);
    const std::uint64_t offset = offsets.wide ? read_be64(index, at) : read_be32(index, at);
    chunks.push_back({offset, length});
    s += k;
  }
  // Samples left over are refused as well, since the size table is copied into the new file and
  // would describe bytes that no chunk holds. No chunks and no samples pass, giving an empty
  // track.
  if (s != sizes.count) {
    return refuse("the chunk table holds " + std::to_string(s) + " samples, the size table " +
                  std::to_string(sizes.count));
  }
  return chunks;
}

// The trak's sound track, none when it isn't one.
base::Result<std::optional<SoundTrack>> read_trak(ByteView index, const BoxRef& mvhd, const BoxRef& trak,
                                                  std::uint64_t& chunks_so_far) {
  auto trak_children = list_children(index, trak);
  if (!trak_children) return base::fail(std::move(trak_children).error());
  auto mdia = find_box(*trak_children, "mdia");
  if (!mdia) return base::fail(std::move(mdia).error());
  auto mdia_children = list_children(index, *mdia);
  if (!mdia_children) return base::fail(std::move(mdia_children).error());
  auto hdlr = find_box(*mdia_children, "hdlr");
  if (!hdlr) return base::fail(std::move(hdlr).error());
  constexpr std::array<std::uint8_t, 4> soun{'s', 'o', 'u', 'n'};
  // The handler type sits 8 bytes into the payload, so 12 bytes must be there before it is
  // compared.
  if (hdlr->payload_size() < 12 ||
      !std::equal(soun.begin(), soun.end(), index.begin() + static_cast<std::ptrdiff_t>(hdlr->payload_start() + 8))) {
    // Returned before `minf` is looked for, so the sample tables of a video track are never parsed
    // and can't refuse the clip.
    return std::optional<SoundTrack>();
  }
  auto minf = find_box(*mdia_children, "minf");
  if (!minf) return base::fail(std::move(minf).error());
  auto minf_children = list_children(index, *minf);
  if (!minf_children) return base::fail(std::move(minf_children).error());
  auto stbl = find_box(*minf_children, "stbl");
  if (!stbl) return base::fail(std::move(stbl).error());
  auto table = list_children(index, *stbl);
  if (!table) return base::fail(std::move(table).error());

  auto stsd = find_box(*table, "stsd");
  if (!stsd) return base::fail(std::move(stsd).error());
  constexpr std::array<std::uint8_t, 4> mp4a{'m', 'p', '4', 'a'};
  // Two 4-byte fields and the first entry's size come before that entry's type, which puts the
  // type at 12 and needs 16 bytes in all.
  if (stsd->payload_size() < 16 ||
      !std::equal(mp4a.begin(), mp4a.end(), index.begin() + static_cast<std::ptrdiff_t>(stsd->payload_start() + 12))) {
    return refuse("a sound track that isn't AAC");
  }
  auto stsz = find_box(*table, "stsz");
  if (!stsz) return base::fail(std::move(stsz).error());
  auto sizes = read_stsz(index, *stsz);
  if (!sizes) return base::fail(std::move(sizes).error());
  auto offsets = read_chunk_offsets(index, *table);
  if (!offsets) return base::fail(std::move(offsets).error());
  auto stsc = find_box(*table, "stsc");
  if (!stsc) return base::fail(std::move(stsc).error());
  auto rules = read_stsc(index, *stsc);
  if (!rules) return base::fail(std::move(rules).error());
  auto chunks = walk_chunks(index, *sizes, *offsets, *rules, chunks_so_far);
  if (!chunks) return base::fail(std::move(chunks).error());

  SoundTrack track;
  track.mvhd = mvhd;
  // Boxes fetched with `find_box` are required, and a missing one refuses the clip; `edts` and
  // `dinf`, fetched with `first_box`, may be absent.
  auto tkhd = find_box(*trak_children, "tkhd");
  if (!tkhd) return base::fail(std::move(tkhd).error());
  track.tkhd = *tkhd;
  track.edts = first_box(*trak_children, "edts");
  auto mdhd = find_box(*mdia_children, "mdhd");
  if (!mdhd) return base::fail(std::move(mdhd).error());
  track.mdhd = *mdhd;
  track.hdlr = *hdlr;
  auto smhd = find_box(*minf_children, "smhd");
  if (!smhd) return base::fail(std::move(smhd).error());
  track.smhd = *smhd;
  track.dinf = first_box(*minf_children, "dinf");
  // The old chunk offsets point into the clip and would be wrong in the new file. The other table
  // boxes are kept in their order, including types this code doesn't read.
  for (const BoxRef& box : *table) {
    if (!box.is("stco") && !box.is("co64")) track.table_boxes.push_back(box);
  }
  track.chunks = std::move(*chunks);
  return std::optional<SoundTrack>(std::move(track));
}

// A box copied whole. One whose size field is 0 ran to the end of its old parent; in the new one
// it would swallow the boxes after it, so it gets its real size.
Bytes copied(ByteView index, const BoxRef& box) {
  const ByteView bytes = box_bytes(index, box);
  Bytes out(bytes.begin(), bytes.end());
  // A box with a 64-bit size has 1 in this field and is copied unchanged, as its real size follows
  // the type.
  if (read_be32(out, 0) == 0) {
    const auto size = static_cast<std::uint32_t>(out.size());  // within the index, under 2^32
    // Most significant byte first: a size of 300 becomes 0, 0, 1, 44.
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  return out;
}

}  // namespace

// Reads only 8 or 16 bytes per box, so the sound and picture data are skipped, not loaded. It
// stops at the first `moov`, and `p` never passes `file_size`.
base::Result<IndexSpot> find_index(std::uint64_t file_size, const ReadAt& read_at) {
  std::uint64_t p = 0;
  // A tail too short for a header ends the walk like the end of the file.
  while (file_size >= 8 && file_size - p >= 8) {
    std::array<std::uint8_t, 16> head{};
    if (auto read = read_at(p, std::span(head).first(8)); !read) return base::fail(std::move(read).error());
    IndexSpot box{p, read_be32(head, 0), 8};
    // Size 1 means that the real size is in the 8 bytes after the type; size 0 means that the box
    // runs to the end of the file.
    if (box.length == 1) {
      if (file_size - p < 16) return refuse("the file's boxes don't add up");
      if (auto read = read_at(p + 8, std::span(head).subspan(8, 8)); !read) return base::fail(std::move(read).error());
      box.length = read_be64(head, 8);
      box.header = 16;
    } else if (box.length == 0) {
      box.length = file_size - p;
    }
    // A box at least as long as its header moves `p` forward, so the loop ends; one that fits in
    // the rest keeps `file_size - p` from wrapping.
    if (box.length < box.header || box.length > file_size - p) return refuse("the file's boxes don't add up");
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (type == "moof") return refuse("a fragmented MP4");
    if (type == "moov") {
      // The caller allocates a buffer of this length, so it's limited here.
      if (box.length > k_largest_index) return refuse("index too large");
      return box;
    }
    p += box.length;
  }
  return refuse("no index (moov) in the file");
}

// `index` is the whole `moov` box, and `header`, 8 or 16 as found by `find_index`, skips to its
// children. One bad sound track refuses the clip; tracks of other kinds are left out, and the rest
// keep the clip's order.
base::Result<std::vector<SoundTrack>> read_sound_tracks(ByteView index, std::uint32_t header) {
  auto children = list_boxes(index, header, index.size());
  if (!children) return base::fail(std::move(children).error());
  // A fragmented file's index holds none or only the first of its samples; the rest are in the
  // fragments, which a copy of the index alone would drop.
  if (first_box(*children, "mvex")) return refuse("a fragmented MP4");
  auto mvhd = find_box(*children, "mvhd");
  if (!mvhd) return base::fail(std::move(mvhd).error());
  std::vector<SoundTrack> tracks;
  std::uint64_t chunks_so_far = 0;
  for (const BoxRef& box : *children) {
    if (!box.is("trak")) continue;
    auto track = read_trak(index, *mvhd, box, chunks_so_far);
    if (!track) return base::fail(std::move(track).error());
    // The outer `*` opens the result, the inner one the optional, which is empty for a track that
    // isn't sound.
    if (*track) tracks.push_back(std::move(**track));
  }
  return tracks;
}

// `base` is where the track's first chunk will lie in the new file; the chunks follow without
// gaps. With base 1000 and lengths 300 and 200, the offsets are 1000 and 1300. They are always
// 64-bit, so the size of the built index doesn't depend on `base`.
base::Result<Bytes> build_track_index(const SoundTrack& track, ByteView index, std::uint64_t base) {
  Bytes offsets;
  offsets.reserve(8 + 8 * track.chunks.size());
  // Four zero bytes, then the entry count: the same layout that `read_chunk_offsets` reads.
  append_be32(offsets, 0);
  append_be32(offsets, static_cast<std::uint32_t>(track.chunks.size()));
  std::uint64_t at = base;
  for (const Chunk& chunk : track.chunks) {
    append_be64(offsets, at);
    auto next = checked_add(at, chunk.length);
    if (!next) return refuse("the sound tracks add up to more than the file");
    at = *next;
  }
  auto co64 = make_box("co64", {offsets});
  if (!co64) return co64;
  Bytes tables;
  for (const BoxRef& box : track.table_boxes) {
    const Bytes bytes = copied(index, box);
    tables.insert(tables.end(), bytes.begin(), bytes.end());
  }
  // Built from the inside out, since a box's size field needs the finished length of its children.
  auto stbl = make_box("stbl", {tables, *co64});
  if (!stbl) return stbl;
  // An absent optional box becomes zero bytes, which add nothing to the parent.
  const Bytes dinf = track.dinf ? copied(index, *track.dinf) : Bytes();
  auto minf = make_box("minf", {copied(index, track.smhd), dinf, *stbl});
  if (!minf) return minf;
  auto mdia = make_box("mdia", {copied(index, track.mdhd), copied(index, track.hdlr), *minf});
  if (!mdia) return mdia;
  const Bytes edts = track.edts ? copied(index, *track.edts) : Bytes();
  auto trak = make_box("trak", {copied(index, track.tkhd), edts, *mdia});
  if (!trak) return trak;
  // Only the movie header and this one track go in; the clip's other tracks and the rest of its
  // `moov` are left out.
  return make_box("moov", {copied(index, track.mvhd), *trak});
}

}  // namespace montaro::media
