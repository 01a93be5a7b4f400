/*
 * Runs compression and limited decompression against each other, covering joined frames, the exact
 * size limit, broken input and appending. Failures with a promised message are checked by text,
 * the others only for failing.
 */
#include "app/key_material/zstd.hpp"

#include <gtest/gtest.h>

#include <span>

namespace montaro::key_material {
namespace {

std::span<const std::uint8_t> span_of(const std::string& text) {
  // The span borrows the string's bytes, so the string must outlive its use.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string frame_of(const std::string& text) {
  std::string out;
  EXPECT_TRUE(zstd_compress_append(text, 3, out));
  return out;
}

TEST(Zstd, DecompressesConcatenatedFrames) {
  const std::string frames = frame_of("first ") + frame_of("second");
  // The first frame declares 6 bytes, too few for all 12, so the one-shot attempt fails and the
  // streaming loop decodes both frames.
  auto out = zstd_decompress_limited(span_of(frames), 100);
  ASSERT_TRUE(out) << out.error().full_text();
  EXPECT_EQ(*out, "first second");
}

TEST(Zstd, StopsOneByteBeyondTheLimit) {
  const std::string frame = frame_of(std::string(1000, 'x'));
  auto at = zstd_decompress_limited(span_of(frame), 1000);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size(), 1000u);
  // The declared 1000 bytes exceed 999, so the stream gets room for 1000 and fails once the last
  // byte lands there.
  auto over = zstd_decompress_limited(span_of(frame), 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().full_text(), "a compressed record is too large");
}

TEST(Zstd, RefusesDamagedTruncatedAndEmptyInput) {
  std::string frame = frame_of(std::string(5000, 'y') + "tail");
  // The header survives the cut and still declares 5004 bytes, so only running out of input
  // reveals the damage.
  std::string cut = frame.substr(0, frame.size() - 3);
  auto truncated = zstd_decompress_limited(span_of(cut), 1 << 20);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().full_text(), "the compressed record ends early");

  EXPECT_FALSE(zstd_decompress_limited(span_of(std::string("not a frame at all")), 1 << 20));
  // Empty input is not an empty result: `pending` starts at 1, so the loop runs once, makes no
  // progress and fails.
  EXPECT_FALSE(zstd_decompress_limited({}, 1 << 20));
}

TEST(Zstd, AppendsAfterWhatIsThere) {
  std::string out = "z1:";
  ASSERT_TRUE(zstd_compress_append("abc", 9, out));
  EXPECT_TRUE(out.starts_with("z1:"));
  // Skips the 3 prefix characters, since the frame starts right after them.
  auto back = zstd_decompress_limited(span_of(out.substr(3)), 10);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, "abc");
}

}  // namespace
}  // namespace montaro::key_material
