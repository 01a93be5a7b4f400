// Thumbnail sheets: the encoder's arguments, the listing of what it left, and real runs on clips
// made by ffmpeg, whose sheets ffmpeg decodes again to look at their tiles.

#include "app/media/thumb_sheet.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/media/ffmpeg_run.hpp"
#include "app/media/testing/case_name.hpp"
#include "app/media/testing/media_run.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::thumb_sheet_tests {
namespace {

namespace fs = std::filesystem;

// Ten tiles of 160 by 90 each way. tile_mean and bright_span repeat the tile's numbers as
// literals, so a change of the header's tile constants has to be carried to all three places.
constexpr std::size_t k_sheet_width = 1600;
constexpr std::size_t k_sheet_height = 900;

TEST(ThumbnailArgs, AreOneRunOverKeyFramesIntoNumberedSheets) {
  const std::vector<std::string> expected{
      "-skip_frame", "nokey", "-i", "/clips/a b.mov", "-map", "0:v:0", "-an", "-vf",
      "fps=1/10:eof_action=pass,scale=160:90:force_original_aspect_ratio=decrease,pad=160:90:(ow-iw)/2:(oh-ih)/2,"
      "tile=10x10",
      "-fps_mode", "passthrough", "-q:v", "5", "/cache/p1/thumbs-%03d.jpg"};
  EXPECT_EQ(thumbnail_args("/clips/a b.mov", "/cache/p1"), expected);
  // A "%" of the folder is no place for a number.
  EXPECT_EQ(thumbnail_args("/clips/50%.mov", "/home/50%d/p1").back(), "/home/50%%d/p1/thumbs-%03d.jpg");
  // Index 3 is the value of "-i" when nothing comes before "-skip_frame". Only the output name is
  // a pattern, so the clip's own "%" must stay single.
  EXPECT_EQ(thumbnail_args("/clips/50%.mov", "/home/50%d/p1")[3], "/clips/50%.mov");
}

// Order is by bytes, not by number: "thumbs-1000" comes before "thumbs-101" because their third
// digits are 0 and 1. Bytes compare as unsigned, which puts "\xff" after every letter.
TEST(SheetList, TakesEveryThumbsEntrySortedByItsBytes) {
  test::TempDir dir;
  for (const char* name : {"thumbs-101.jpg", "thumbs-002.jpg", "thumbs-1000.jpg", "thumbs-001.jpg",
                           "thumbs-notes.txt", "thumbs.jpg", "picture.mp4", "ready.json",
                           "Thumbs-003.jpg", "thumbs-\xff.jpg"}) {
    test::write_file(dir / name, "x");
  }
  // The listing looks at names alone, so even a folder counts as an entry.
  fs::create_directories(dir / "thumbs-folder");
  const auto sheets = list_sheets(dir.path());
  ASSERT_TRUE(sheets) << sheets.error().full_text();
  std::vector<std::string> names;
  for (const fs::path& sheet : *sheets) {
    EXPECT_EQ(sheet.parent_path(), dir.path());
    names.push_back(sheet.filename().string());
  }
  const std::vector<std::string> expected{"thumbs-001.jpg", "thumbs-002.jpg", "thumbs-1000.jpg",
                                          "thumbs-101.jpg", "thumbs-folder", "thumbs-notes.txt",
                                          "thumbs-\xff.jpg"};
  EXPECT_EQ(names, expected);

  // A folder that can't be listed is an error, while a folder without matching entries is a
  // success with an empty list.
  EXPECT_FALSE(list_sheets(dir / "missing"));
  const auto empty = list_sheets(dir / "thumbs-folder");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// One sheet decoded to grey bytes, row by row, by ffmpeg itself.
std::optional<std::string> grey_sheet(const fs::path& sheet) {
  // One byte per pixel with no header, so a full sheet is 1600 × 900 = 1,440,000 bytes and pixel
  // (x, y) lies at y * 1600 + x.
  return testing::run_tool("ffmpeg", {"-nostdin", "-v", "error", "-i", sheet.string(), "-f", "rawvideo",
                                      "-pix_fmt", "gray", "pipe:1"});
}

// ffprobe's line keeps its newline, hence "1600,900\n" in the comparisons. The fallback word can't
// equal a size, so a sheet that can't be probed fails them and shows why.
std::string sheet_size(const fs::path& sheet) {
  return testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of",
                                       "csv=p=0", sheet.string()})
      .value_or("unreadable");
}

// The mean grey level inside a tile, away from its edges where JPEG blurs.
int tile_mean(const std::string& grey, std::size_t tile) {
  // Tiles are numbered row by row: tile 37 is column 7 of row 3, so its corner is at (1120, 270).
  const std::size_t x0 = (tile % 10) * 160;
  const std::size_t y0 = (tile / 10) * 90;
  std::size_t sum = 0;
  std::size_t count = 0;
  // Every seventh pixel, 10 rows of 20, gives 200 samples, so the count is never zero. Indexing is
  // unchecked: `grey` has to hold the whole sheet.
  for (std::size_t y = y0 + 10; y < y0 + 80; y += 7) {
    for (std::size_t x = x0 + 10; x < x0 + 150; x += 7) {
      // Plain char may be signed; without the cast a bright pixel could turn negative and wrap the
      // unsigned sum.
      sum += static_cast<unsigned char>(grey[y * k_sheet_width + x]);
      ++count;
    }
  }
  return static_cast<int>(sum / count);
}

// Where a white picture lies in tile 0, along its middle row and its middle column: first and
// one past the last bright pixel.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};
// Indexes start at the sheet's corner, so only tile 0 is looked at: row 45 when going across,
// column 80 when going down.
Span bright_span(const std::string& grey, bool across) {
  const std::size_t length = across ? 160 : 90;
  // Begins inside out, so a tile with no bright pixel answers {length, 0}, which is near none of
  // the expected spans.
  Span span{length, 0};
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = across ? 45 * k_sheet_width + i : i * k_sheet_width + 80;
    if (static_cast<unsigned char>(grey[at]) > 128) {
      span.begin = std::min(span.begin, i);
      // Overwritten at each bright pixel, so the last one wins; a dark gap inside the picture
      // would go unnoticed.
      span.end = i + 1;
    }
  }
  return span;
}

// Gives each test its own folder, a tools folder holding only a link to ffmpeg, and an empty
// cache. The clips are made by the ffmpeg found by name, whereas the runs under test use the
// linked one.
class ThumbnailRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg";
    fs::create_directories(tools);
    fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
    fs::create_directories(cache);
  }

  base::Result<std::vector<fs::path>> sheets_of(const fs::path& picture, std::uint64_t duration_ms) {
    ThumbnailRun run{picture, tools, cache, duration_ms, [this](std::uint32_t percent) {
                       // The callback can run on one of the runtime's threads, so every reader of
                       // `percents` takes this lock too.
                       const std::lock_guard lock(mutex);
                       percents.push_back(percent);
                     }};
    return runtime::wait_for_coroutine(runtime, make_thumbnails(runtime, std::move(run)));
  }

  // Has to stay first: `tools` and `cache` are initialised from it, and as members are destroyed
  // in reverse, the folder outlives the runtime.
  test::TempDir dir;
  const fs::path tools = dir / "tools";
  const fs::path cache = dir / "cache";
  runtime::Runtime runtime{2, 2};
  std::mutex mutex;
  std::vector<std::uint32_t> percents;
};

// 25 minutes of picture, a key frame every 10 s: one full sheet, then one whose tiles from
// 1,000 s on fill its first five rows and leave the rest black.
TEST_F(ThumbnailRuns, ALongClipFillsASheetPer1000Seconds) {
  const fs::path clip = dir / "long.mp4";
  // One frame a second and a key frame every tenth put a key frame in each 10 s interval. That
  // matters because the encoder decodes key frames only. 1,500 s make 150 tiles: 100 on the first
  // sheet, 50 on the second.
  ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=1", "-t", "1500", "-g", "10",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   clip.string()}));
  const auto sheets = sheets_of(clip, 1'500'000);
  ASSERT_TRUE(sheets) << sheets.error().full_text();
  ASSERT_EQ(sheets->size(), 2u);
  EXPECT_EQ((*sheets)[0], cache / "thumbs-001.jpg");
  EXPECT_EQ((*sheets)[1], cache / "thumbs-002.jpg");
  for (const fs::path& sheet : *sheets) EXPECT_EQ(sheet_size(sheet), "1600,900\n") << sheet;

  const auto first = grey_sheet((*sheets)[0]);
  const auto second = grey_sheet((*sheets)[1]);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->size(), k_sheet_width * k_sheet_height);
  ASSERT_EQ(second->size(), k_sheet_width * k_sheet_height);
  for (std::size_t tile = 0; tile < 100; ++tile) EXPECT_GT(tile_mean(*first, tile), 40) << tile;
  // The encoder settles whether the frame at the very end makes a 150th tile.
  for (std::size_t tile = 0; tile < 49; ++tile) EXPECT_GT(tile_mean(*second, tile), 40) << tile;
  // Unfilled tiles are black, near 0; the limit of 8 leaves room for JPEG's error. Tile 49 is in
  // neither loop.
  for (std::size_t tile = 50; tile < 100; ++tile) EXPECT_LT(tile_mean(*second, tile), 8) << tile;

  const std::lock_guard lock(mutex);
  EXPECT_FALSE(percents.empty());
  for (std::uint32_t percent : percents) EXPECT_LE(percent, 99u);
}

// A clip shorter than one interval still has its first cell, and a clip's last interval its
// cell: 35 s with a key frame every second gives tiles for 0, 10, 20 and 30 s, then black.
TEST_F(ThumbnailRuns, ShortClipsAndTheLastIntervalHaveTheirCells) {
  for (const int seconds : {8, 35}) {
    SCOPED_TRACE(seconds);
    const fs::path clip = dir / ("short" + std::to_string(seconds) + ".mp4");
    ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=5", "-t",
                                     std::to_string(seconds), "-g", "5", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip.string()}));
    // The listing answers whatever is in the folder, so the 8 s clip's sheet must be gone before
    // the 35 s clip's run.
    fs::remove_all(cache);
    fs::create_directories(cache);
    const auto sheets = sheets_of(clip, static_cast<std::uint64_t>(seconds) * 1000);
    ASSERT_TRUE(sheets) << sheets.error().full_text();
    ASSERT_EQ(sheets->size(), 1u);
    const auto grey = grey_sheet(sheets->front());
    ASSERT_TRUE(grey);
    // Whole division: 8 s gives 0 + 1 = 1 cell, 35 s gives 3 + 1 = 4.
    const std::size_t cells = static_cast<std::size_t>(seconds / 10 + 1);
    for (std::size_t tile = 0; tile < cells; ++tile) EXPECT_GT(tile_mean(*grey, tile), 40) << tile;
    EXPECT_LT(tile_mean(*grey, cells), 8);
  }
}

// A white picture of each shape, so the tile's black bars show where it was placed.
struct ShapeCase {
  // Becomes part of the test's name through CaseName, so it must be unique and hold only letters,
  // digits and underscores.
  std::string name;
  std::vector<std::string> make;  // ffmpeg's arguments, the output path appended
  bool rotate = false;            // then copied with a quarter turn in its display matrix
  Span across, down;              // the white part of tile 0, give or take JPEG's blur
  friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class TileShapes : public ThumbnailRuns, public ::testing::WithParamInterface<ShapeCase> {};

// `more` goes between the first input and the output options, so it can add inputs and then maps.
// ffmpeg applies options to the next file named, so "-t" and the codecs have to follow the last
// "-i".
std::vector<std::string> white(const std::string& size, const std::string& pix_fmt,
                               std::vector<std::string> more = {}) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "color=c=white:size=" + size + ":rate=5"};
  args.insert(args.end(), more.begin(), more.end());
  args.insert(args.end(), {"-t", "12", "-g", "5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                           pix_fmt});
  return args;
}

TEST_P(TileShapes, KeepTheAspectRatioOnABlackField) {
  const ShapeCase& c = GetParam();
  const fs::path made = dir / "made.mp4";
  fs::path clip = made;
  std::vector<std::string> make = c.make;
  make.push_back(made.string());
  ASSERT_TRUE(testing::run_ffmpeg(make));
  // Stream copy leaves the stored pixels at 320x180 and records only the turn, so the upright
  // shape appears only if the encoder under test applies it.
  if (c.rotate) {
    clip = dir / "turned.mp4";
    ASSERT_TRUE(testing::run_ffmpeg(
        {"-i", made.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90", clip.string()}));
  }
  // Length 0 means unknown, which is why no percent may arrive below.
  const auto sheets = sheets_of(clip, 0);
  ASSERT_TRUE(sheets) << sheets.error().full_text();
  ASSERT_EQ(sheets->size(), 1u);
  EXPECT_EQ(sheet_size(sheets->front()), "1600,900\n");
  const auto grey = grey_sheet(sheets->front());
  ASSERT_TRUE(grey);
  ASSERT_EQ(grey->size(), k_sheet_width * k_sheet_height);
  const Span across = bright_span(*grey, true);
  const Span down = bright_span(*grey, false);
  // Compared as doubles because a difference of unsigned numbers would wrap when the measured edge
  // lies before the expected one.
  EXPECT_NEAR(static_cast<double>(across.begin), static_cast<double>(c.across.begin), 2);
  EXPECT_NEAR(static_cast<double>(across.end), static_cast<double>(c.across.end), 2);
  EXPECT_NEAR(static_cast<double>(down.begin), static_cast<double>(c.down.begin), 2);
  EXPECT_NEAR(static_cast<double>(down.end), static_cast<double>(c.down.end), 2);
  // 12 s give a tile at 0 s and, as the encoder rounds the end, maybe one at 10 s; no more.
  for (std::size_t tile = 2; tile < 100; ++tile) EXPECT_LT(tile_mean(*grey, tile), 8) << tile;
  const std::lock_guard lock(mutex);
  EXPECT_TRUE(percents.empty()) << "no length, no percent";
}

// Spans follow from fitting into 160x90 and centring. 320x240 shrinks to 120x90, leaving (160 -
// 120) / 2 = 20 on each side: 20 to 140. 640x180 becomes 160x45 with 22.5 above: about 22 to 67.
// The turned 180x320 is about 50 wide: 55 to 105.
INSTANTIATE_TEST_SUITE_P(
    Shapes, TileShapes,
    ::testing::Values(
        ShapeCase{"four_by_three", white("320x240", "yuv420p"), false, {20, 140}, {0, 90}},
        ShapeCase{"wider_than_sixteen_by_nine", white("640x180", "yuv420p"), false, {0, 160}, {22, 67}},
        ShapeCase{"odd_size", white("321x241", "yuv444p"), false, {20, 140}, {0, 90}},
        ShapeCase{"rotated", white("320x180", "yuv420p"), true, {55, 105}, {0, 90}},
        ShapeCase{"with_two_sound_tracks",
                  white("320x180", "yuv420p",
                        {"-f", "lavfi", "-i", "sine=frequency=440", "-f", "lavfi", "-i", "sine=frequency=660",
                         "-map", "0", "-map", "1", "-map", "2", "-c:a", "aac"}),
                  false, {0, 160}, {0, 90}}),
    testing::CaseName{});

// The arguments map "0:v:0", which this clip lacks, so ffmpeg itself fails. The file already in
// the folder would be listed if the failure were ignored, and it must survive the run.
TEST_F(ThumbnailRuns, ASoundOnlyClipFailsWithTheEncodersReason) {
  const fs::path clip = dir / "sound.m4a";
  ASSERT_TRUE(testing::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440", "-t", "3", "-c:a", "aac",
                                   clip.string()}));
  test::write_file(cache / "thumbs-notes.txt", "left by someone");
  const auto sheets = sheets_of(clip, 3000);
  ASSERT_FALSE(sheets);
  const std::string text = sheets.error().full_text();
  EXPECT_TRUE(text.starts_with("FFmpeg stopped: ")) << text;
  EXPECT_NE(text, "FFmpeg stopped: no reason given");
  EXPECT_TRUE(fs::exists(cache / "thumbs-notes.txt"));
}

TEST_F(ThumbnailRuns, AFolderWithAPercentSignGetsTheSheets) {
  const fs::path clip = dir / "clip 100%.mp4";
  std::vector<std::string> make = white("320x180", "yuv420p");
  make.push_back(clip.string());
  ASSERT_TRUE(testing::run_ffmpeg(make));
  const fs::path folder = dir / "data 1%d" / "review" / "p1";
  fs::create_directories(folder);
  // This folder has to exist: ffmpeg doesn't create missing folders, so a misdirected sheet would
  // otherwise leave no trace for the last check.
  fs::create_directories(dir / "data 11" / "review" / "p1");  // where "%d" would put them
  // The length is known but there is no callback, so the run also has to cope with an empty
  // `on_percent`.
  ThumbnailRun run{clip, tools, folder, 12'000, {}};
  const auto sheets = runtime::wait_for_coroutine(runtime, make_thumbnails(runtime, std::move(run)));
  ASSERT_TRUE(sheets) << sheets.error().full_text();
  const std::vector<fs::path> expected{folder / "thumbs-001.jpg"};
  EXPECT_EQ(*sheets, expected);
  EXPECT_TRUE(fs::is_empty(dir / "data 11" / "review" / "p1"));
}

TEST_F(ThumbnailRuns, FilesAlreadyNamedLikeSheetsAreAnsweredToo) {
  const fs::path clip = dir / "clip.mp4";
  std::vector<std::string> make = white("320x180", "yuv420p");
  make.push_back(clip.string());
  ASSERT_TRUE(testing::run_ffmpeg(make));
  test::write_file(cache / "thumbs-notes.txt", "x");
  test::write_file(cache / "thumbs.jpg", "x");
  const auto sheets = sheets_of(clip, 12'000);
  ASSERT_TRUE(sheets) << sheets.error().full_text();
  // "thumbs.jpg" lacks the hyphen of the prefix and is left out. Callers can't take every answered
  // path for a JPEG sheet.
  const std::vector<fs::path> expected{cache / "thumbs-001.jpg", cache / "thumbs-notes.txt"};
  EXPECT_EQ(*sheets, expected);
}

}  // namespace
}  // namespace montaro::media::thumb_sheet_tests
