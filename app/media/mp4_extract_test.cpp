/*
 * Runs the extractor on synthetic clips in a temporary folder and reads the track files back
 * through the project's own box and index parser. Chunk bytes are made from the track and chunk
 * number, so a chunk that lands in the wrong file or place shows up as a mismatch. The later tests
 * cover the percent reports, an empty track, replacing an old file, and the text or code of
 * refusals and system failures.
 */
#include "app/media/mp4_extract.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app/media/mp4_error.hpp"
#include "app/media/mp4_index.hpp"
#include "app/media/testing/case_name.hpp"
#include "app/media/testing/mp4_synth.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;
using testing::SynthBytes;
using testing::SynthFile;
using testing::SynthTrack;

void write_bytes(const fs::path& path, const SynthBytes& bytes) {
  // The length is passed explicitly because the bytes contain zeros, which would end a C string.
  test::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

SynthBytes read_bytes(const fs::path& path) {
  const std::string text = test::read_file(path);
  return SynthBytes(text.begin(), text.end());
}

// The track file read back: its top-level boxes' types, and its one track's chunks' bytes.
struct Readback {
  std::vector<std::string> top;
  std::vector<SynthBytes> chunks;
  bool has_stco = false;
  bool has_edts = false;
};

// Returns early with `chunks` empty when the file can't be read as expected, so a caller that
// compares the chunk count fails too.
Readback read_back(const fs::path& path) {
  const SynthBytes bytes = read_bytes(path);
  Readback out;
  auto boxes = list_boxes(bytes, 0, bytes.size());
  EXPECT_TRUE(boxes);
  if (!boxes) return out;
  for (const BoxRef& b : *boxes) out.top.emplace_back(b.type.data(), 4);
  auto moov = find_box(*boxes, "moov");
  if (!moov) return out;
  const ByteView index = box_bytes(bytes, *moov);
  // A plain search of the index bytes for the type is enough, since `stco` would have to appear
  // there to be used.
  const std::string text(index.begin(), index.end());
  out.has_stco = text.find("stco") != std::string::npos;
  // The extractor's `moov` comes from `make_box`, whose header is 8 bytes; parsing starts after
  // it.
  auto tracks = read_sound_tracks(index, 8);
  EXPECT_TRUE(tracks) << tracks.error().full_text();
  if (!tracks || tracks->size() != 1) return out;
  out.has_edts = (*tracks)[0].edts.has_value();
  // Chunk offsets count from the start of the file, not from the `mdat`, so the bytes are cut out
  // of the whole file.
  for (const Chunk& c : (*tracks)[0].chunks) {
    out.chunks.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                            bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
  }
  return out;
}

// Gives each chunk three samples of slightly different size: `sample` 300 makes 300 + 301 + 302 =
// 903 bytes. Uneven sizes make a wrong sample count visible in the chunk's length.
SynthTrack aac(std::size_t chunks, std::uint32_t sample, bool wide = false) {
  SynthTrack t;
  for (std::size_t c = 0; c < chunks; ++c) t.chunks.push_back({sample, sample + 1, sample + 2});
  t.wide = wide;
  return t;
}

// Collects the reported percents. The lock is needed because reader threads may call the sink at
// the same time, and the sink holds `this`, so the object must outlive the extraction.
struct Percents {
  std::mutex lock;
  std::vector<std::uint32_t> seen;
  PercentSink sink() {
    return [this](std::uint32_t p) {
      std::lock_guard held(lock);
      seen.push_back(p);
    };
  }
};

// The clip's layout is varied, not its sound: where the index stands, how wide its chunk offsets
// are, and how much filler separates the chunks, which decides how many of them merge into one
// run.
struct LayoutCase {
  friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  bool index_first;
  bool wide;
  std::size_t filler;
};

class ExtractLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ExtractLayouts, EachTrackGetsItsOwnChunksInOrder) {
  test::TempDir dir;
  SynthFile file;
  file.index_first = GetParam().index_first;
  file.filler = GetParam().filler;
  // A video track between the two sound tracks must be left out without shifting the numbering of
  // the outputs.
  SynthTrack video = aac(30, 900);
  video.handler = "vide";
  video.format = "avc1";
  file.tracks = {aac(40, 300, GetParam().wide), video, aac(25, 200, GetParam().wide)};
  // Only the second sound track has an edit list, so its file alone should carry an `edts` box.
  file.tracks[2].edit_list = true;
  write_bytes(dir / "clip.mov", testing::synth_file(file));

  Percents percents;
  const std::vector<fs::path> outputs{dir / "track1.m4a", dir / "track2.m4a"};
  auto done = extract_aac_tracks(dir / "clip.mov", outputs, 1, percents.sink());
  ASSERT_TRUE(done) << done.error().full_text();
  // Maps each output to its place in the clip: file 0 comes from track 0, file 1 from track 2,
  // past the video.
  const std::size_t tracks[] = {0, 2};
  for (std::size_t i = 0; i < 2; ++i) {
    const Readback back = read_back(outputs[i]);
    EXPECT_EQ(back.top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    // The extractor writes `co64` whatever the source had, so even the clips with 32-bit offsets
    // must show no `stco`.
    EXPECT_FALSE(back.has_stco);
    EXPECT_EQ(back.has_edts, i == 1);
    const SynthTrack& source = file.tracks[tracks[i]];
    ASSERT_EQ(back.chunks.size(), source.chunks.size());
    for (std::size_t c = 0; c < source.chunks.size(); ++c) {
      EXPECT_EQ(back.chunks[c], testing::chunk_bytes(tracks[i], c, testing::chunk_length(source, c))) << c;
    }
  }
  ASSERT_FALSE(percents.seen.empty());
  // Read without the lock: the extraction joins its readers before it returns.
  for (std::uint32_t p : percents.seen) EXPECT_LE(p, 49u);
}

INSTANTIATE_TEST_SUITE_P(Mp4, ExtractLayouts,
                         ::testing::Values(LayoutCase{"index_last_stco_interleaved", false, false, 5000},
                                           LayoutCase{"index_first_co64_interleaved", true, true, 5000},
                                           LayoutCase{"index_last_back_to_back", false, false, 0},
                                           // Large gaps: one run per chunk, more runs than readers.
                                           LayoutCase{"index_first_far_apart", true, false, 70000}),
                         testing::CaseName());

// With the wide filler, 20 + 20 chunks make 40 runs, and `publish` reports once for each. The run
// that completes the total would reach 100, is capped at 99, and gives 99 / 2 = 49 for one phase
// or 99 / 4 = 24 for two.
TEST(Mp4Extract, PercentRisesOncePerRunWithinTheFirstHalfOfItsShare) {
  test::TempDir dir;
  SynthFile file;
  file.filler = 10000;  // every chunk a run of its own
  file.tracks = {aac(20, 100), aac(20, 110)};
  write_bytes(dir / "clip.mp4", testing::synth_file(file));
  // The second round writes over the files of the first.
  for (std::uint32_t phases : {1u, 2u}) {
    Percents percents;
    auto done = extract_aac_tracks(dir / "clip.mp4", {dir / "a.m4a", dir / "b.m4a"}, phases, percents.sink());
    ASSERT_TRUE(done) << done.error().full_text();
    EXPECT_EQ(percents.seen.size(), 40u);
    EXPECT_EQ(*std::max_element(percents.seen.begin(), percents.seen.end()), phases == 1 ? 49u : 24u);
  }
}

TEST(Mp4Extract, AnEmptyTrackGivesAnEmptyMdat) {
  test::TempDir dir;
  SynthFile file;
  // The default track has no chunks and so no samples, which the index reader accepts because both
  // counts agree at 0.
  file.tracks = {aac(3, 50), SynthTrack{}};
  write_bytes(dir / "clip.mp4", testing::synth_file(file));
  auto done = extract_aac_tracks(dir / "clip.mp4", {dir / "a.m4a", dir / "b.m4a"}, 1, {});
  ASSERT_TRUE(done) << done.error().full_text();
  const Readback back = read_back(dir / "b.m4a");
  EXPECT_EQ(back.top, (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  const SynthBytes bytes = read_bytes(dir / "b.m4a");
  // The file ends in a bare `mdat` header of size 8, with no payload.
  EXPECT_EQ(SynthBytes(bytes.end() - 8, bytes.end()), (SynthBytes{0, 0, 0, 8, 'm', 'd', 'a', 't'}));
}

// The old file is far longer than the new one, so a size under 100000 shows that none of its tail
// is left.
TEST(Mp4Extract, AnExistingTrackFileIsReplaced) {
  test::TempDir dir;
  SynthFile file;
  file.tracks = {aac(2, 10)};
  write_bytes(dir / "clip.mp4", testing::synth_file(file));
  test::write_file(dir / "a.m4a", std::string(100000, 'x'));
  ASSERT_TRUE(extract_aac_tracks(dir / "clip.mp4", {dir / "a.m4a"}, 1, {}));
  EXPECT_LT(fs::file_size(dir / "a.m4a"), 100000u);
  EXPECT_EQ(read_back(dir / "a.m4a").chunks.size(), 2u);
}

TEST(Mp4Extract, RefusalsWriteNoTrackFile) {
  test::TempDir dir;
  SynthFile file;
  file.tracks = {aac(2, 10), aac(2, 20)};
  write_bytes(dir / "clip.mp4", testing::synth_file(file));
  // The count is compared before an output is created, so not even the first path may exist
  // afterwards.
  auto three = extract_aac_tracks(dir / "clip.mp4", {dir / "1.m4a", dir / "2.m4a", dir / "3.m4a"}, 1, {});
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().message(), "2 sound tracks, 3 expected");
  EXPECT_EQ(three.error().code(), Mp4Error::refused);
  EXPECT_FALSE(fs::exists(dir / "1.m4a"));

  SynthTrack video = aac(2, 10);
  video.handler = "vide";
  // One path is expected and no track found, yet the text is the one for a clip without sound, not
  // a count mismatch.
  write_bytes(dir / "video.mp4", testing::synth_file({{video}}));
  auto none = extract_aac_tracks(dir / "video.mp4", {dir / "1.m4a"}, 1, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no sound track");

  SynthTrack opus = aac(2, 10);
  opus.format = "Opus";
  // The AAC track comes first and would be copyable alone; the Opus one after it still refuses the
  // whole clip.
  write_bytes(dir / "mixed.mp4", testing::synth_file({{aac(2, 10), opus}}));
  auto mixed = extract_aac_tracks(dir / "mixed.mp4", {dir / "1.m4a", dir / "2.m4a"}, 1, {});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "a sound track that isn't AAC");
  EXPECT_FALSE(fs::exists(dir / "1.m4a"));
}

TEST(Mp4Extract, SystemFailuresCarryTheirCodes) {
  test::TempDir dir;
  auto missing = extract_aac_tracks(dir / "nothing.mp4", {dir / "a.m4a"}, 1, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), Mp4Error::source);
  // The system's own wording survives in the message, because the extractor folds the cause's full
  // text into it.
  EXPECT_NE(missing.error().message().find("No such file"), std::string::npos);

  SynthFile file;
  file.tracks = {aac(2, 10)};
  write_bytes(dir / "clip.mp4", testing::synth_file(file));
  // The parent folder doesn't exist, so creating the file fails, and the path is put in front of
  // the cause.
  const fs::path nowhere = dir / "no folder" / "a.m4a";
  auto output = extract_aac_tracks(dir / "clip.mp4", {nowhere}, 1, {});
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().code(), Mp4Error::output);
  EXPECT_TRUE(output.error().message().starts_with(nowhere.string() + ": "));
}

TEST(Mp4Extract, ATruncatedClipFailsWithoutACrash) {
  test::TempDir dir;
  SynthFile file;
  // With the index in front, `find_index` returns before it reaches the cut `mdat`, so the refusal
  // has to come from checking the chunks against the file's size.
  file.index_first = true;
  file.tracks = {aac(10, 300)};
  SynthBytes bytes = testing::synth_file(file);
  // Cut inside the data: the index is whole, its chunks now lie past the end.
  bytes.resize(bytes.size() - 500);
  // The mdat's size now runs past the file too.
  write_bytes(dir / "cut.mp4", bytes);
  auto cut = extract_aac_tracks(dir / "cut.mp4", {dir / "a.m4a"}, 1, {});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().code(), Mp4Error::refused);
  // At 0 and 7 bytes there isn't room for one box header, so the search for the index ends before
  // its first read.
  for (std::size_t size : {0, 7, 8, 30}) {
    bytes.resize(size);
    write_bytes(dir / "short.mp4", bytes);
    auto result = extract_aac_tracks(dir / "short.mp4", {dir / "a.m4a"}, 1, {});
    ASSERT_FALSE(result) << size;
    EXPECT_EQ(result.error().code(), Mp4Error::refused) << size;
  }
}

}  // namespace
}  // namespace montaro::media
