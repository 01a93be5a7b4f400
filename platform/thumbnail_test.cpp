/*
 * Makes pictures and videos with the ffmpeg program, asks for their thumbnails and takes the
 * resulting PNG apart to check its size, format and pixels. Damaged, disguised and missing files
 * must come back as errors instead. The size calculation is also tested alone, without any media.
 */
#include "platform/thumbnail.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/thumbnail_frame.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

namespace fs = std::filesystem;

struct PngInfo {
  // The zeros stay when the header can't be read, so the size checks in the tests then fail.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colour = 0;
  std::vector<std::string> chunk_types;
};

PngInfo png_info(const base::Bytes& png) {
  auto chunks = test::png_chunks(std::string(png.begin(), png.end()));
  EXPECT_TRUE(chunks.has_value());
  PngInfo info;
  if (!chunks) return info;
  for (const auto& c : *chunks) {
    // Picture data may be split over several IDAT chunks; a run of one type is recorded once, so
    // the list doesn't depend on the splitting.
    if (info.chunk_types.empty() || info.chunk_types.back() != c.type) info.chunk_types.push_back(c.type);
  }
  const auto& ihdr = chunks->front().data;
  // An IHDR chunk comes first and holds 13 bytes: width and height of four bytes each, then five
  // single bytes that begin with depth and colour type.
  if (chunks->front().type != "IHDR" || ihdr.size() != 13) return info;
  // PNG numbers have their highest byte first: 00 00 01 00 is 256.
  auto u32 = [&](int i) {
    return (std::uint32_t(ihdr[i]) << 24) | (std::uint32_t(ihdr[i + 1]) << 16) | (std::uint32_t(ihdr[i + 2]) << 8) |
           ihdr[i + 3];
  };
  info.width = u32(0);
  info.height = u32(4);
  info.depth = ihdr[8];
  info.colour = ihdr[9];
  return info;
}

// The longer side becomes 256 and the other follows: 1080 × 256 / 1920 = 144, and 256 × 256 / 300
// = 218.45 gives 218. A side that would round to nothing stays 1, as with 10000 × 1.
TEST(FitWithin, KeepsAspectAndNeverEnlarges) {
  struct Case {
    int w, h, want_w, want_h;
  } cases[] = {
      {1920, 1080, 256, 144}, {1080, 1920, 144, 256}, {256, 256, 256, 256}, {512, 512, 256, 256},
      {64, 48, 64, 48},       {10000, 1, 256, 1},     {1, 10000, 1, 256},   {300, 256, 256, 218},
  };
  for (const auto& c : cases) {
    auto fit = detail::fit_within(c.w, c.h, 256);
    EXPECT_EQ(fit.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(fit.height, c.want_h) << c.w << "x" << c.h;
  }
}

class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test's body from running, so a missing ffmpeg shows as
    // this one message.
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need the ffmpeg program";
  }
  test::TempDir dir;
};

// Every container and picture format a share commonly holds, at sizes that show the fitting.
TEST_F(Thumbnail, MakesAFittedRgbaPngOfVideosAndPictures) {
  // The wanted sizes follow from the size in each fixture's arguments: 1000 × 500 is halved in
  // aspect to 256 × 128, while 64 × 48 and 32 × 32 stay as they are.
  struct Case {
    std::string name;
    std::string ffmpeg_args;  // what makes the fixture
    std::uint32_t want_w, want_h;
  } cases[] = {
      {"wide.mp4", "-f lavfi -i testsrc=size=640x360:rate=10 -t 1 -c:v libx264 -pix_fmt yuv420p", 256, 144},
      {"tall.mov", "-f lavfi -i testsrc=size=360x640:rate=10 -t 1 -c:v mpeg4", 144, 256},
      {"small.mkv", "-f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v libvpx-vp9", 64, 48},
      {"clip.webm", "-f lavfi -i testsrc=size=320x240:rate=10 -t 1 -c:v libvpx", 256, 192},
      {"old.avi", "-f lavfi -i testsrc=size=320x240:rate=10 -t 1 -c:v mjpeg", 256, 192},
      {"cam.mts", "-f lavfi -i testsrc=size=320x180:rate=25 -t 1 -c:v mpeg2video -f mpegts", 256, 144},
      {"photo.jpg", "-f lavfi -i testsrc=size=1000x500 -frames:v 1", 256, 128},
      {"icon.png", "-f lavfi -i testsrc=size=32x32 -frames:v 1", 32, 32},
      {"anim.gif", "-f lavfi -i testsrc=size=200x100:rate=5 -t 1", 200, 100},
      {"scan.bmp", "-f lavfi -i testsrc=size=512x300 -frames:v 1", 256, 150},
      {"print.tif", "-f lavfi -i testsrc=size=300x600 -frames:v 1", 128, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / c.name;
    ASSERT_TRUE(test::make_media(c.ffmpeg_args, file));
    auto png = shell_thumbnail_png(file);
    ASSERT_TRUE(png.ok()) << png.error().full_text();
    auto info = png_info(*png);
    EXPECT_EQ(info.width, c.want_w);
    EXPECT_EQ(info.height, c.want_h);
    EXPECT_EQ(info.depth, 8);
    EXPECT_EQ(info.colour, 6);  // red, green, blue, alpha
    // Nothing but the required chunks: no text, time or colour profile taken over from the source.
    EXPECT_EQ(info.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
}

// At 40 × 40 the picture is below the limit and isn't scaled, so single pixels can be compared
// exactly.
TEST_F(Thumbnail, KeepsTopRowOnTopAndTransparencyAsItWas) {
  // Red above blue, the lower half fully transparent.
  std::string raw;
  for (int y = 0; y < 40; ++y) {
    // The length 4 is given because the NUL bytes would otherwise cut the strings short.
    for (int x = 0; x < 40; ++x) raw += y < 20 ? std::string("\xff\x00\x00\xff", 4) : std::string("\x00\x00\xff\x00", 4);
  }
  test::write_file(dir / "halves.rgba", raw);
  const auto file = dir / "halves.png";
  // Raw pixels carry no header, so their format and size have to be told to ffmpeg.
  ASSERT_TRUE(test::make_media("-f rawvideo -pix_fmt rgba -s 40x40 -i '" + (dir / "halves.rgba").string() + "'", file));
  auto png = shell_thumbnail_png(file);
  ASSERT_TRUE(png.ok()) << png.error().full_text();
  const auto out = dir / "out.png";
  test::write_file(out, std::string(png->begin(), png->end()));
  auto rgba = test::png_rgba(out, dir.path());
  ASSERT_TRUE(rgba.has_value());
  ASSERT_EQ(rgba->size(), 40u * 40u * 4u);
  // Rows follow each other without padding, four bytes a pixel: (39, 39) starts at (39 × 40 + 39)
  // × 4 = 6396, the last four of 6400 bytes.
  auto pixel = [&](int x, int y) { return rgba->substr((static_cast<std::size_t>(y) * 40 + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0), std::string("\xff\x00\x00\xff", 4));
  EXPECT_EQ(pixel(39, 39)[3], '\0');  // still transparent
  // The blue survives under zero alpha; colours multiplied by their alpha would have become 0
  // here.
  EXPECT_EQ(static_cast<unsigned char>(pixel(39, 39)[2]), 0xffu);
}

TEST_F(Thumbnail, GivesAnErrorForFilesItCannotOrMustNotDecode) {
  ASSERT_TRUE(test::make_video(dir / "real.mp4", 320, 240));
  const std::string real = test::read_file(dir / "real.mp4");
  ASSERT_TRUE(test::make_media("-f lavfi -i testsrc=size=320x240 -frames:v 1", dir / "real.png"));
  const std::string real_png = test::read_file(dir / "real.png");
  ASSERT_TRUE(test::make_media("-f lavfi -i testsrc=size=320x240 -frames:v 1", dir / "real.tga"));

  std::string random(100000, '\0');
  // A fixed formula instead of a random source, so that every run tests the same bytes.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string corrupt = real;  // the header kept, the rest garbled
  // XOR with a value other than zero changes every byte it touches, here each seventh one from
  // 2000 on.
  for (std::size_t i = 2000; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);

  // The names all promise a picture or video, so it is the content that must lead to the refusal.
  struct Case {
    std::string name;
    std::string content;
  } cases[] = {
      {"empty.mp4", ""},
      {"random.mov", random},
      {"truncated.mp4", real.substr(0, 3000)},
      {"truncated.png", real_png.substr(0, real_png.size() / 2)},
      {"corrupt.mp4", corrupt},
      {"notes.mp4", "just some text\n"},
      // Containers that open other files: each names a file that does decode.
      {"playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1,\n" + (dir / "real.mp4").string() +
                           "\n#EXT-X-ENDLIST\n"},
      {"list.mkv", "ffconcat version 1.0\nfile '" + (dir / "real.mp4").string() + "'\n"},
      // A picture format that is not a shared picture's: its decoder is never used.
      {"picture.jpg", test::read_file(dir / "real.tga")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir / c.name, c.content);
    auto png = shell_thumbnail_png(dir / c.name);
    ASSERT_FALSE(png.ok());
    // The outer message is the same whatever the content's fault; the decoder's reason lies
    // beneath it.
    EXPECT_EQ(png.error().message(), "could not read the thumbnail");
  }
  // For a missing file and for a folder only the failure is checked, not its words.
  EXPECT_FALSE(shell_thumbnail_png(dir / "missing.mp4").ok());
  fs::create_directories(dir / "folder.mp4");
  EXPECT_FALSE(shell_thumbnail_png(dir / "folder.mp4").ok());
}

}  // namespace
}  // namespace montaro::platform
