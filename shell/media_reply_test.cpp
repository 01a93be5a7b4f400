#include "shell/detail/media_reply.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::shell::detail {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST(MediaReply, NothingToServeIs404WithAnEmptyBody) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "folder.mp4");
  for (const std::optional<std::filesystem::path>& path :
       {std::optional<std::filesystem::path>(), std::optional(dir / "missing.mp4"),
        std::optional(dir / "folder.mp4")}) {
    auto reply = media_reply(path, std::nullopt);
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.headers, (Headers{{"Content-Length", "0"}}));
    EXPECT_FALSE(reply.file.is_open());
  }
}

TEST(MediaReply, ReadsOnlyWhatTheFileStillHolds) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", std::string(1000, 'x'));
  auto reply = media_reply(dir / "a.wav", "bytes=100-");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.headers, (Headers{{"Content-Type", "audio/wav"},
                                    {"Accept-Ranges", "bytes"},
                                    {"Content-Range", "bytes 100-999/1000"},
                                    {"Content-Length", "900"},
                                    {"Cache-Control", "no-store"}}));
  EXPECT_EQ(reply.offset, 100u);
  EXPECT_EQ(reply.length, 900u);
  std::vector<char> buffer(600);
  EXPECT_EQ(reply.file.read_at(100, buffer), 600u);
  // Shorter now than the reply said: a read past the new end gets nothing, which ends the reply
  // (or makes it a 500 before anything was sent), and a read across it only what is left.
  std::filesystem::resize_file(dir / "a.wav", 400);
  EXPECT_EQ(reply.file.read_at(700, buffer), 0u);
  EXPECT_EQ(reply.file.read_at(100, buffer), 300u);

  auto unsatisfiable = media_reply(dir / "a.wav", "bytes=400-");
  EXPECT_EQ(unsatisfiable.status, 416);
  EXPECT_EQ(unsatisfiable.headers,
            (Headers{{"Content-Range", "bytes */400"}, {"Content-Length", "0"}}));
  EXPECT_FALSE(unsatisfiable.file.is_open());
}

}  // namespace
}  // namespace montaro::shell::detail
