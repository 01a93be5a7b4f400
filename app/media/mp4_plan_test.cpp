/*
 * Feeds hand-made chunk lists to plan_copy and checks the files, jobs and runs it returns, or the
 * text and code of its refusal. A synthetic moov gives the parsed tracks, whose chunk positions a
 * test then replaces. As the plan works from the index and a stated file size, spans of several
 * GiB need no such file on disk.
 */
#include "app/media/mp4_plan.hpp"

#include <gtest/gtest.h>

#include "app/media/mp4_error.hpp"
#include "app/media/testing/case_name.hpp"
#include "app/media/testing/mp4_synth.hpp"

namespace montaro::media {
namespace {

using testing::SynthBytes;
using testing::SynthFile;
using testing::SynthTrack;

// An index of `count` one-sample sound tracks; their chunks are then set by hand.
struct Index {
  SynthBytes moov;
  std::vector<SoundTrack> tracks;
};

// The moov is built with an offset of 0 for each chunk. A test that changes `tracks` leaves `moov`
// as it was, so the positions under test are in the tracks, not in the box.
Index index_of(std::size_t count, std::size_t chunks = 1) {
  SynthFile file;
  std::vector<std::vector<std::uint64_t>> offsets;
  for (std::size_t t = 0; t < count; ++t) {
    SynthTrack track;
    track.chunks.assign(chunks, {1});
    file.tracks.push_back(track);
    offsets.emplace_back(chunks, 0);
  }
  Index out{testing::synth_moov(file, offsets), {}};
  auto tracks = read_sound_tracks(out.moov, 8);
  EXPECT_TRUE(tracks);
  out.tracks = std::move(*tracks);
  return out;
}

// Track 0 holds 100 + 50 = 150 bytes and track 1 holds 10 + 20 = 30, hence the total of 180. Their
// chunks interleave in the source but not in the outputs.
TEST(Mp4Plan, LaysOutEachFileAsFtypMoovMdatWithChunksBackToBack) {
  Index index = index_of(2, 2);
  index.tracks[0].chunks = {{5000, 100}, {9000, 50}};
  index.tracks[1].chunks = {{6000, 10}, {8000, 20}};
  auto plan = plan_copy(index.tracks, index.moov, 100000);
  ASSERT_TRUE(plan) << plan.error().full_text();
  ASSERT_EQ(plan->files.size(), 2u);
  const TrackFile& file = plan->files[0];
  // Padded with zeros to the planned length, since the mdat box claims 150 bytes of sound that the
  // header alone doesn't have.
  Bytes whole = file.header;
  whole.resize(file.length, 0);
  auto boxes = list_boxes(whole, 0, whole.size());
  ASSERT_TRUE(boxes);
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_TRUE((*boxes)[0].is("ftyp"));
  EXPECT_EQ((*boxes)[0].end, 28u);
  EXPECT_TRUE((*boxes)[1].is("moov"));
  EXPECT_TRUE((*boxes)[2].is("mdat"));
  EXPECT_EQ((*boxes)[2].header, 8u);
  EXPECT_EQ((*boxes)[2].start + 8, file.header.size());
  EXPECT_EQ(read_be32(file.header, (*boxes)[2].start), 150u + 8);
  EXPECT_EQ(file.length, file.header.size() + 150);
  // The new chunk offsets point just past the header, one chunk after the other.
  auto again = read_sound_tracks(ByteView(file.header).subspan((*boxes)[1].start, (*boxes)[1].end - (*boxes)[1].start), 8);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].chunks[0].offset, file.header.size());
  EXPECT_EQ((*again)[0].chunks[1].offset, file.header.size() + 100);
  // Jobs by source offset, writing where the new index says.
  ASSERT_EQ(plan->jobs.size(), 4u);
  // In source order the jobs start at 5000 (track 0), 6000 and 8000 (track 1) and 9000 (track 0),
  // so job 3 is track 0's second chunk.
  EXPECT_EQ(plan->jobs[0].source_offset, 5000u);
  EXPECT_EQ(plan->jobs[0].output_offset, file.header.size());
  EXPECT_EQ(plan->jobs[1].output, 1u);
  EXPECT_EQ(plan->jobs[3].output_offset, file.header.size() + 100);
  EXPECT_EQ(plan->total, 180u);
}

// 3 GiB + 2 GiB is too much for a 32-bit box size. The size field then holds 1 and the real size
// follows the type as 64 bits, counting its own 16-byte header.
TEST(Mp4Plan, MoreThan4GiBOfDataTakesTheWideMdatHeader) {
  Index index = index_of(1, 2);
  index.tracks[0].chunks = {{0, 3ull << 30}, {3ull << 30, 2ull << 30}};
  auto plan = plan_copy(index.tracks, index.moov, 6ull << 30);
  ASSERT_TRUE(plan) << plan.error().full_text();
  const Bytes& header = plan->files[0].header;
  const std::size_t mdat = header.size() - 16;
  EXPECT_EQ(read_be32(header, mdat), 1u);
  EXPECT_EQ(std::string(header.begin() + mdat + 4, header.begin() + mdat + 8), "mdat");
  EXPECT_EQ(read_be64(header, mdat + 8), (5ull << 30) + 16);
}

TEST(Mp4Plan, ATrackWithoutChunksGetsAnEmptyMdat) {
  Index index = index_of(1, 0);
  auto plan = plan_copy(index.tracks, index.moov, 10000);
  ASSERT_TRUE(plan) << plan.error().full_text();
  const Bytes& header = plan->files[0].header;
  EXPECT_EQ(read_be32(header, header.size() - 8), 8u);
  EXPECT_EQ(plan->files[0].length, header.size());
  EXPECT_TRUE(plan->runs.empty());
}

struct RefusalCase {
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::vector<std::vector<Chunk>> chunks;
  std::uint64_t file_size;
  // Empty when the plan must succeed.
  std::string error;
};

class PlanRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PlanRefusals, KeepAHostileIndexFromWritingMoreThanTheFile) {
  const RefusalCase& c = GetParam();
  Index index = index_of(c.chunks.size());
  for (std::size_t t = 0; t < c.chunks.size(); ++t) index.tracks[t].chunks = c.chunks[t];
  auto plan = plan_copy(index.tracks, index.moov, c.file_size);
  if (c.error.empty()) {
    EXPECT_TRUE(plan) << plan.error().full_text();
    return;
  }
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message(), c.error);
  EXPECT_EQ(plan.error().code(), Mp4Error::refused);
}

// For the case whose end wraps: k_max - 10 + 100 comes out as 89, which a plain comparison with
// the file size would let through.
constexpr std::uint64_t k_max = ~0ull;

// 9000 + 1001 ends one byte past 10000. Two chunks of 6000 in one track each lie inside the file
// but add up to 12000; two tracks of 4000 stay under the total, so the overlap check has to catch
// them. In covered_from_afar the chunk before 3000 ends at 1010, so the furthest end so far
// counts, not the last one.
INSTANTIATE_TEST_SUITE_P(
    Mp4, PlanRefusals,
    ::testing::Values(
        RefusalCase{"inside", {{{0, 5000}, {5000, 5000}}}, 10000, ""},
        RefusalCase{"ends_past_the_file", {{{9000, 1001}}}, 10000, "a sound chunk lies outside the file"},
        RefusalCase{"starts_past_the_file", {{{10001, 0}}}, 10000, "a sound chunk lies outside the file"},
        RefusalCase{"wraps", {{{k_max - 10, 100}}}, k_max, "a sound chunk lies outside the file"},
        // The same span many times over in one track, which alone would write its size each time.
        RefusalCase{"one_track_repeating", {{{0, 6000}, {0, 6000}}}, 10000,
                    "the sound tracks add up to more than the file"},
        // Two tracks naming the same bytes: each alone fits, together they would write twice.
        RefusalCase{"two_tracks_same_bytes", {{{0, 4000}}, {{0, 4000}}}, 10000, "sound chunks of two tracks overlap"},
        RefusalCase{"second_track_past_the_file", {{{0, 6000}}, {{6000, 6000}}}, 10000,
                    "a sound chunk lies outside the file"},
        RefusalCase{"two_tracks_overlap_by_one", {{{0, 4001}}, {{4000, 1000}}}, 10000,
                    "sound chunks of two tracks overlap"},
        // A long chunk of one track covering a later one of the other, with its own chunk between.
        RefusalCase{"covered_from_afar", {{{0, 5000}, {1000, 10}}, {{3000, 10}}}, 10000,
                    "sound chunks of two tracks overlap"},
        RefusalCase{"touching_is_fine", {{{0, 4000}}, {{4000, 4000}}}, 10000, ""},
        RefusalCase{"empty_chunk_inside_another", {{{0, 4000}}, {{100, 0}}}, 10000, ""},
        // The headers alone outgrow a tiny file.
        RefusalCase{"headers_outgrow_the_file", {{{0, 10}}, {{10, 10}}}, 600,
                    "the sound tracks add up to more than the file"}),
    testing::CaseName());

// The second run starts at 4296 + 4097 = 8393, and the chunk at 10000 joins it across a gap of
// 1507 bytes. The run is then longer than 16 MiB, so the next chunk opens a third without any gap.
// `end_job` is one past the run's last job.
TEST(Mp4Plan, RunsMergeSmallGapsAndStopAt16MiB) {
  Index index = index_of(1, 6);
  const std::uint64_t mib = 1 << 20;
  index.tracks[0].chunks = {{0, 100},
                            {100 + 4096, 100},           // a gap of 4096: read through
                            {4296 + 4097, 100},          // 4097: a new run
                            {10000, 16 * mib},           // joins, and the run passes 16 MiB
                            {10000 + 16 * mib, 10},      // so this one opens a new run
                            {10000 + 16 * mib + 10, 5}};
  auto plan = plan_copy(index.tracks, index.moov, 100 * mib);
  ASSERT_TRUE(plan) << plan.error().full_text();
  ASSERT_EQ(plan->runs.size(), 3u);
  EXPECT_EQ(plan->runs[0].start, 0u);
  EXPECT_EQ(plan->runs[0].end, 4296u);
  EXPECT_EQ(plan->runs[0].end_job, 2u);
  EXPECT_EQ(plan->runs[1].start, 8393u);
  EXPECT_EQ(plan->runs[1].end, 10000 + 16 * mib);
  EXPECT_EQ(plan->runs[2].first_job, 4u);
  EXPECT_EQ(plan->runs[2].end_job, 6u);
}

// The values follow runs / 16 rounded up, with 1 as the least: 1000 / 16 = 62.5 gives 63.
TEST(Mp4Plan, ReadersTakeSlicesOfRuns) {
  EXPECT_EQ(runs_per_reader(0), 1u);
  EXPECT_EQ(runs_per_reader(1), 1u);
  EXPECT_EQ(runs_per_reader(16), 1u);
  EXPECT_EQ(runs_per_reader(17), 2u);
  EXPECT_EQ(runs_per_reader(1000), 63u);
}

TEST(Mp4Plan, FtypIsTheM4aBrand) {
  const Bytes ftyp = track_ftyp();
  ASSERT_EQ(ftyp.size(), 28u);
  // The 4 bytes of box size are skipped. The literal contains zero bytes, so its length is given;
  // otherwise the string would end at the first of them.
  EXPECT_EQ(std::string(ftyp.begin() + 4, ftyp.end()),
            std::string("ftypM4A \0\0\0\0M4A mp42isom", 24));
}

}  // namespace
}  // namespace montaro::media
