/*
 * Runs PositionalFile against real files in a temporary folder: what creating, sizing and writing
 * leave on the disk, what reads give inside and past the end, and which error codes come back.
 * Results are checked through separate whole-file reads or known contents.
 */
#include "platform/positional_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(PositionalFile, WritesAtPositionsAndSizesAheadWithZeros) {
  test::TempDir dir;
  const auto path = dir / "out.bin";
  // Old content longer than the new file, so that a missed truncation would show in the size.
  test::write_file(path, std::string(100, 'x'));
  auto file = PositionalFile::create(path);
  ASSERT_TRUE(file) << file.error().full_text();
  EXPECT_EQ(*file->size(), 0u);  // truncated
  ASSERT_TRUE(file->set_length(10));
  // The tail fills bytes 6 to 9 before the head fills 0 to 3; bytes 4 and 5 are never written.
  ASSERT_TRUE(file->write_at(6, bytes_of("tail")));
  ASSERT_TRUE(file->write_at(0, bytes_of("head")));
  ASSERT_TRUE(file->flush());
  // The explicit length 10 keeps the two NULs, which would otherwise end the literal.
  EXPECT_EQ(test::read_file(path), std::string("head\0\0tail", 10));
}

TEST(PositionalFile, ReadsExactlyOrSaysTheFileEnded) {
  test::TempDir dir;
  const auto path = dir / "in.bin";
  test::write_file(path, "0123456789");
  auto file = PositionalFile::open_read(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file->size(), 10u);
  std::array<std::uint8_t, 4> out{};
  ASSERT_TRUE(file->read_at(3, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "3456");
  // Only two of the four bytes asked for remain at offset 8, which is an error and not a short
  // read.
  auto past = file->read_at(8, out);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code(), std::errc::io_error);
  // The largest 64-bit offset doesn't fit a signed file offset and must fail, not wrap round.
  EXPECT_FALSE(file->read_at(~0ull, out));
  EXPECT_FALSE(file->write_at(0, bytes_of("x")));  // opened for reading only
}

TEST(PositionalFile, OpeningFailuresCarryTheSystemsCode) {
  test::TempDir dir;
  auto missing = PositionalFile::open_read(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  auto nowhere = PositionalFile::create(dir / "no" / "file");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace montaro::platform
