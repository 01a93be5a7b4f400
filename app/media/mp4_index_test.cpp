/*
 * Runs the index code on small MP4s built in memory, from finding the index to building a new one.
 * Table-driven cases hand find_index raw bytes through a ReadAt, and hand read_sound_tracks a
 * synthetic moov whose tables or box names were altered. Refusals are compared by their exact
 * text, so rewording one breaks its case here. The last tests pass what read_sound_tracks found to
 * build_track_index, together with the same moov buffer, and read the result back to check it.
 */
#include "app/media/mp4_index.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "app/media/mp4_error.hpp"
#include "app/media/testing/case_name.hpp"
#include "app/media/testing/mp4_synth.hpp"

namespace montaro::media {
namespace {

using testing::box;
using testing::full;
using testing::join;
using testing::put32;
using testing::put64;
using testing::SynthBytes;
using testing::SynthFile;
using testing::SynthTrack;

// The returned reader holds a reference to the file, not a copy, so the file must outlive it.
ReadAt read_from(const SynthBytes& file) {
  return [&file](std::uint64_t offset, std::span<std::uint8_t> out) -> base::Status {
    // The offset is compared first so that the subtraction can't wrap; a read past the end fails
    // instead of coming back short.
    if (offset > file.size() || out.size() > file.size() - offset) return base::fail("the file ended early");
    std::memcpy(out.data(), file.data() + offset, out.size());
    return {};
  };
}

// The size is written as given and never checked against the payload, so a case can claim any
// size: header(4096, "mdat", 10) is 18 bytes long. The payload is zeros.
SynthBytes header(std::uint32_t size, const std::string& type, std::size_t payload = 0) {
  SynthBytes out;
  put32(out, size);
  testing::put_text(out, type);
  out.resize(out.size() + payload, 0);
  return out;
}

struct TopCase {
  friend void PrintTo(const TopCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  SynthBytes file;
  // Empty when the walk must succeed; only then is the offset compared.
  std::string error;
  std::uint64_t offset = 0;
};

class FindIndex : public ::testing::TestWithParam<TopCase> {};

TEST_P(FindIndex, WalksTheTopLevel) {
  const TopCase& c = GetParam();
  auto spot = find_index(c.file.size(), read_from(c.file));
  if (!c.error.empty()) {
    ASSERT_FALSE(spot);
    EXPECT_EQ(spot.error().message(), c.error);
    EXPECT_EQ(spot.error().code(), Mp4Error::refused);
  } else {
    ASSERT_TRUE(spot) << spot.error().full_text();
    EXPECT_EQ(spot->offset, c.offset);
  }
}

// A 32-bit size of 1 says that a 64-bit size follows the type. That makes a 16-byte header, and
// the 8 zero bytes after it bring the box to the 24 it claims.
SynthBytes wide_moov() {
  SynthBytes out = header(1, "moov");
  put64(out, 24);
  out.resize(24, 0);
  return out;
}

// Offsets are the sums of the boxes before the moov: 16 + 20 = 36 in moov_after_mdat. A size of 0
// means the box runs to the end of the file, so moov_to_the_end is found and an mdat of that kind
// may end the walk. Whichever of moov and moof comes first decides, hence moof_after_moov passes.
// In size_one the box asks for a 16-byte header but the file has only 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Mp4, FindIndex,
    ::testing::Values(
        TopCase{"empty", {}, "no index (moov) in the file"},
        TopCase{"seven_bytes", SynthBytes(7, 0), "no index (moov) in the file"},
        TopCase{"no_moov", join({header(16, "ftyp", 8), header(8, "free")}), "no index (moov) in the file"},
        TopCase{"moov_after_mdat", join({header(16, "ftyp", 8), header(20, "mdat", 12), header(8, "moov")}), "", 36},
        TopCase{"moov_first", join({header(8, "moov"), header(0, "mdat", 100)}), "", 0},
        TopCase{"moov_to_the_end", join({header(8, "free"), header(0, "moov", 40)}), "", 8},
        TopCase{"wide_moov", join({header(8, "free"), wide_moov()}), "", 8},
        TopCase{"moof_first", join({header(8, "moof"), header(8, "moov")}), "a fragmented MP4"},
        TopCase{"moof_after_moov", join({header(8, "moov"), header(8, "moof")}), "", 0},
        TopCase{"size_one", header(1, "mdat", 4), "the file's boxes don't add up"},
        TopCase{"size_under_header", header(4, "free", 4), "the file's boxes don't add up"},
        TopCase{"past_the_end", join({header(8, "free"), header(4096, "mdat", 10)}), "the file's boxes don't add up"},
        TopCase{"moov_past_the_end", header(0x7FFFFFFF, "moov"), "the file's boxes don't add up"}),
    testing::CaseName());

TEST(Mp4Index, RefusesAnIndexAboveTheCapWithoutReadingIt) {
  // The file claims a size it hasn't: the reader answers only for the headers.
  SynthBytes head = header(1, "moov");
  // One byte above the cap, and the file is claimed to be just as long, so the box fits its file
  // and only the cap can refuse it.
  put64(head, k_largest_index + 1);
  const std::uint64_t claimed = k_largest_index + 1;
  auto spot = find_index(claimed, [&](std::uint64_t offset, std::span<std::uint8_t> out) -> base::Status {
    // Just the 16 header bytes exist. Reading into the body would fail with this text instead of
    // the one expected below, which is how the test notices a read made before the cap is checked.
    if (offset + out.size() > head.size()) return base::fail("read past the header");
    std::memcpy(out.data(), head.data() + offset, out.size());
    return {};
  });
  ASSERT_FALSE(spot);
  EXPECT_EQ(spot.error().message(), "index too large");
}

// Builds the moov and reads its tracks, giving chunk c of track t the offset 1000 * (t + 1) + 100
// * c; the second chunk of the third track lies at 3100. The moov is gone on return, so callers
// look only at what the tracks themselves hold. Tests that go on to build_track_index keep a moov
// of their own.
base::Result<std::vector<SoundTrack>> tracks_of(const SynthFile& file) {
  std::vector<std::vector<std::uint64_t>> offsets(file.tracks.size());
  for (std::size_t t = 0; t < file.tracks.size(); ++t) {
    // Tracks that aren't sound get offsets too, so a track's thousands show its place in the file,
    // not its place among the sound tracks.
    for (std::size_t c = 0; c < file.tracks[t].chunks.size(); ++c) offsets[t].push_back(1000 * (t + 1) + 100 * c);
  }
  const SynthBytes moov = testing::synth_moov(file, offsets);
  return read_sound_tracks(moov, 8);
}

// Each inner list is one chunk, given as the sizes of its samples: {{10, 20}, {30}} is two chunks
// of 30 bytes each. Tests change the other fields afterwards.
SynthTrack aac(std::vector<std::vector<std::uint32_t>> chunks) {
  SynthTrack t;
  t.chunks = std::move(chunks);
  return t;
}

TEST(Mp4Index, KeepsTheSoundTracksChunksInOrderAndSkipsOthers) {
  // The video track stands between the two sound tracks, so a reader that mixed up its chunks with
  // theirs would show wrong offsets below.
  SynthTrack video = aac({{50, 60}});
  video.handler = "vide";
  video.format = "avc1";
  SynthTrack second = aac({{7}, {8, 9}});
  second.wide = true;
  second.edit_list = true;
  // The last chunk of the first track has no samples. It must stay in the list with length 0,
  // since dropping it would shift the numbering of the chunks.
  auto tracks = tracks_of({{aac({{10, 20}, {30}, {}}), video, second}});
  ASSERT_TRUE(tracks) << tracks.error().full_text();
  ASSERT_EQ(tracks->size(), 2u);
  const auto& first = (*tracks)[0].chunks;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].offset, 1000u);
  EXPECT_EQ(first[0].length, 30u);
  EXPECT_EQ(first[1].length, 30u);
  EXPECT_EQ(first[2].length, 0u);
  // The second sound track is the third trak, so its chunks start at 3000, and its second one
  // holds 8 + 9 = 17 bytes.
  EXPECT_EQ((*tracks)[1].chunks[1].offset, 3100u);
  EXPECT_EQ((*tracks)[1].chunks[1].length, 17u);
  EXPECT_FALSE((*tracks)[0].edts);
  EXPECT_TRUE((*tracks)[1].edts);
  for (const SoundTrack& track : *tracks) {
    for (const BoxRef& b : track.table_boxes) EXPECT_FALSE(b.is("stco") || b.is("co64"));
  }
}

TEST(Mp4Index, AConstantSampleSizeMultipliesBySamples) {
  SynthTrack t = aac({{6, 6, 6}, {6}, {6, 6}});
  // All samples share one size, so a chunk's length is its sample count times 6: 3, 1 and 2
  // samples give 18, 6 and 12.
  t.fixed_size = true;
  auto tracks = tracks_of({{t}});
  ASSERT_TRUE(tracks) << tracks.error().full_text();
  std::vector<std::uint64_t> lengths;
  for (const Chunk& c : (*tracks)[0].chunks) lengths.push_back(c.length);
  EXPECT_EQ(lengths, (std::vector<std::uint64_t>{18, 6, 12}));
}

// One track, its tables replaced.
struct TableCase {
  friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  // Alters the track before its moov is built, so the bad table sits in an otherwise well-formed
  // index.
  std::function<void(SynthTrack&)> change;
  // Empty when the changed tables must be accepted.
  std::string error;
};

// Builds a chunk table from pairs of first chunk and samples per chunk. A count given by the
// caller replaces the real number of entries, which lets a table claim more than it holds.
SynthBytes stsc_of(std::initializer_list<std::array<std::uint32_t, 2>> entries, std::optional<std::uint32_t> count = {}) {
  SynthBytes out = full({count.value_or(static_cast<std::uint32_t>(entries.size()))});
  for (auto [first, samples] : entries) {
    put32(out, first);
    put32(out, samples);
    // The third field of an entry is the sample description index, the same for all of them.
    put32(out, 1);
  }
  return out;
}

class HostileTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(HostileTables, AreRefusedWithTheirText) {
  // The cases count on this shape: two chunks of 2 and 1 samples, so 3 samples of 10, 20 and 30
  // bytes.
  SynthTrack t = aac({{10, 20}, {30}});
  GetParam().change(t);
  auto tracks = tracks_of({{t}});
  if (GetParam().error.empty()) {
    EXPECT_TRUE(tracks) << tracks.error().full_text();
    return;
  }
  ASSERT_FALSE(tracks);
  EXPECT_EQ(tracks.error().message(), GetParam().error);
  EXPECT_EQ(tracks.error().code(), Mp4Error::refused);
}

// Sample counts come from applying the chunk table to the two chunks: {1, 2} gives 2 + 2 = 4,
// above the 3 sizes, and {1, 1} gives 2, below them. In stsc_compressed the second entry takes
// over at chunk 2, so 2 + 1 = 3 fits. The counts of 0xFFFFFFFF stand for tables whose byte length
// doesn't fit 32 bits, so a length worked out in 32 bits would come out too small.
INSTANTIATE_TEST_SUITE_P(
    Mp4, HostileTables,
    ::testing::Values(
        TableCase{"opus", [](SynthTrack& track) { track.format = "Opus"; }, "a sound track that isn't AAC"},
        TableCase{"pcm", [](SynthTrack& track) { track.format = "lpcm"; }, "a sound track that isn't AAC"},
        TableCase{"stsz_short", [](SynthTrack& track) { track.stsz = full({0}); }, "short box"},
        TableCase{"stsz_fewer_sizes", [](SynthTrack& track) { track.stsz = full({0, 3, 10, 20}); },
                  "the sample size table is shorter than it says"},
        TableCase{"stsz_2_32_entries", [](SynthTrack& track) { track.stsz = full({0, 0xFFFFFFFF, 10, 20, 30}); },
                  "the sample size table is shorter than it says"},
        TableCase{"stsz_fixed_2_32_samples", [](SynthTrack& track) { track.stsz = full({5, 0xFFFFFFFF}); },
                  "the chunk table holds 3 samples, the size table 4294967295"},
        TableCase{"stco_short", [](SynthTrack& track) { track.offsets = SynthBytes(4, 0); }, "short box"},
        TableCase{"stco_fewer_offsets", [](SynthTrack& track) { track.offsets = full({3, 1, 2}); },
                  "the chunk offset table is shorter than it says"},
        TableCase{"stco_2_32_entries", [](SynthTrack& track) { track.offsets = full({0xFFFFFFFF, 1, 2}); },
                  "the chunk offset table is shorter than it says"},
        TableCase{"co64_counted_as_stco", [](SynthTrack& track) {
                    // The box becomes a co64, whose two offsets need 16 bytes, while the table
                    // below holds two 32-bit values, 8 bytes.
                    track.wide = true;
                    track.offsets = full({2, 1, 2});
                  },
                  "the chunk offset table is shorter than it says"},
        TableCase{"stsc_short", [](SynthTrack& track) { track.stsc = SynthBytes(4, 0); }, "short box"},
        TableCase{"stsc_fewer_entries", [](SynthTrack& track) { track.stsc = stsc_of({{1, 2}}, 2); },
                  "the chunk table is shorter than it says"},
        TableCase{"stsc_2_32_entries", [](SynthTrack& track) { track.stsc = stsc_of({{1, 2}}, 0xFFFFFFFF); },
                  "the chunk table is shorter than it says"},
        TableCase{"stsc_empty", [](SynthTrack& track) { track.stsc = stsc_of({}); }, "chunk table doesn't start at 1"},
        TableCase{"stsc_starts_at_2", [](SynthTrack& track) { track.stsc = stsc_of({{2, 1}}); },
                  "chunk table doesn't start at 1"},
        TableCase{"stsc_more_samples", [](SynthTrack& track) { track.stsc = stsc_of({{1, 2}}); },
                  "the chunk table holds more samples than the size table"},
        TableCase{"stsc_huge_samples", [](SynthTrack& track) { track.stsc = stsc_of({{1, 0xFFFFFFFF}}); },
                  "the chunk table holds more samples than the size table"},
        TableCase{"stsc_fewer_samples", [](SynthTrack& track) { track.stsc = stsc_of({{1, 1}}); },
                  "the chunk table holds 2 samples, the size table 3"},
        // The last entry in table order that starts at or before a chunk applies, sorted or not.
        TableCase{"stsc_out_of_order", [](SynthTrack& track) { track.stsc = stsc_of({{2, 1}, {1, 2}}); },
                  "the chunk table holds more samples than the size table"},
        TableCase{"stsc_compressed", [](SynthTrack& track) { track.stsc = stsc_of({{1, 2}, {2, 1}}); }, ""}),
    testing::CaseName());

struct MissingCase {
  friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string box_name;
  // Empty when the change must only leave the track out: the clip is then read without error and
  // has no sound tracks.
  std::string error;
};

class MissingBoxes : public ::testing::TestWithParam<MissingCase> {};

// The box renamed to "xxxx" inside a well-formed index.
TEST_P(MissingBoxes, AreNamed) {
  std::vector<std::vector<std::uint64_t>> offsets{{100, 200}};
  SynthBytes moov = testing::synth_moov({{aac({{10, 20}, {30}})}}, offsets);
  const std::string& name = GetParam().box_name;
  bool renamed = false;
  // Goes byte by byte rather than box by box, so it also finds "soun", which is a handler type
  // inside hdlr and not a box. It starts at 4, past the moov's own size. Only the first match
  // changes, and the length stays the same, so the boxes still add up.
  for (std::size_t i = 4; i + 4 <= moov.size(); ++i) {
    if (std::memcmp(moov.data() + i, name.data(), 4) == 0) {
      std::memcpy(moov.data() + i, "xxxx", 4);
      renamed = true;
      break;
    }
  }
  // Without this, a name that the synthetic moov doesn't contain would leave the index whole and
  // the case would test nothing.
  ASSERT_TRUE(renamed);
  auto tracks = read_sound_tracks(moov, 8);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(tracks && tracks->empty());
    return;
  }
  ASSERT_FALSE(tracks);
  EXPECT_EQ(tracks.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Mp4, MissingBoxes,
                         ::testing::Values(MissingCase{"mvhd", "mvhd", "no mvhd box"},
                                           MissingCase{"mdia", "mdia", "no mdia box"},
                                           MissingCase{"hdlr", "hdlr", "no hdlr box"},
                                           MissingCase{"minf", "minf", "no minf box"},
                                           MissingCase{"stbl", "stbl", "no stbl box"},
                                           MissingCase{"stsd", "stsd", "no stsd box"},
                                           MissingCase{"stsz", "stsz", "no stsz box"},
                                           MissingCase{"stsc", "stsc", "no stsc box"},
                                           MissingCase{"stco", "stco", "no chunk offsets"},
                                           MissingCase{"tkhd", "tkhd", "no tkhd box"},
                                           MissingCase{"mdhd", "mdhd", "no mdhd box"},
                                           MissingCase{"smhd", "smhd", "no smhd box"},
                                           MissingCase{"not_sound", "soun", ""},
                                           MissingCase{"trak", "trak", ""}),
                         testing::CaseName());

TEST(Mp4Index, ABoxRunningPastItsParentIsRefused) {
  std::vector<std::vector<std::uint64_t>> offsets{{100}};
  SynthBytes moov = testing::synth_moov({{aac({{10}})}}, offsets);
  // The trak's size grows by one past the moov's end.
  const std::size_t trak = 8 + 108;
  // Sizes are big-endian, so the fourth byte is the lowest. The trak comes after the 8-byte moov
  // header and the 108-byte mvhd, and being the last child it now ends one byte past the moov.
  moov[trak + 3] = static_cast<std::uint8_t>(moov[trak + 3] + 1);
  auto tracks = read_sound_tracks(moov, 8);
  ASSERT_FALSE(tracks);
  EXPECT_EQ(tracks.error().message(), "a box runs past its parent");
}

TEST(Mp4Index, BuildsTheTrackIndexWithChunksFromTheBase) {
  SynthTrack t = aac({{10, 20}, {30}, {5}});
  t.edit_list = true;
  std::vector<std::vector<std::uint64_t>> offsets{{100, 200, 300}};
  const SynthBytes moov = testing::synth_moov({{t}}, offsets);
  auto tracks = read_sound_tracks(moov, 8);
  ASSERT_TRUE(tracks);
  auto at0 = build_track_index((*tracks)[0], moov, 0);
  auto at1000 = build_track_index((*tracks)[0], moov, 1000);
  ASSERT_TRUE(at0 && at1000);
  // plan_copy relies on this: it builds once with base 0 to learn the length, then again with the
  // real base.
  EXPECT_EQ(at0->size(), at1000->size());
  // The new index reads back as one sound track whose chunks follow each other from the base.
  auto again = read_sound_tracks(*at1000, 8);
  ASSERT_TRUE(again) << again.error().full_text();
  ASSERT_EQ(again->size(), 1u);
  std::vector<std::uint64_t> starts;
  for (const Chunk& c : (*again)[0].chunks) starts.push_back(c.offset);
  // The source offsets 100, 200 and 300 are gone. Chunks of 30, 30 and 5 bytes now start at 1000,
  // 1000 + 30 and 1030 + 30.
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{1000, 1030, 1060}));
  EXPECT_TRUE((*again)[0].edts);
  auto boxes = list_boxes(*at1000, 8, at1000->size());
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 2u);
  EXPECT_TRUE((*boxes)[0].is("mvhd"));
  EXPECT_TRUE((*boxes)[1].is("trak"));
  // co64 only, never stco.
  const std::string text(at1000->begin(), at1000->end());
  EXPECT_NE(text.find("co64"), std::string::npos);
  EXPECT_EQ(text.find("stco"), std::string::npos);
}

TEST(Mp4Index, ACopiedBoxThatRanToItsParentsEndGetsItsRealSize) {
  SynthTrack t = aac({{10, 20}, {30}});
  // A size of 0 lets the box run to the end of its parent. Copied like that in front of the new
  // chunk offsets, it would swallow them.
  t.table_tail = header(0, "sgpd", 6);
  std::vector<std::vector<std::uint64_t>> offsets{{100, 200}};
  const SynthBytes moov = testing::synth_moov({{t}}, offsets);
  auto tracks = read_sound_tracks(moov, 8);
  ASSERT_TRUE(tracks) << tracks.error().full_text();
  auto built = build_track_index((*tracks)[0], moov, 500);
  ASSERT_TRUE(built);
  // Read back, the new chunk offsets still follow it.
  auto again = read_sound_tracks(*built, 8);
  ASSERT_TRUE(again) << again.error().full_text();
  ASSERT_EQ((*again)[0].chunks.size(), 2u);
  // The first chunk is 10 + 20 = 30 bytes long, so the second starts at 500 + 30.
  EXPECT_EQ((*again)[0].chunks[1].offset, 530u);
}

}  // namespace
}  // namespace montaro::media
