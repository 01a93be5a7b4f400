// The generated models' bytes and the digest that download tests serve them by.

#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"
#include "transcribe/testing/model_digest.hpp"
#include "transcribe/testing/test_vad_model.hpp"

namespace montaro::transcribe {
namespace {

using testing::test_model_digest;

TEST(GeneratedModels, TheDigestIsTheSizeAndSha256OfTheBytes) {
  test::TempDir scratch;
  const struct {
    const char* content;
    std::uint64_t size;
    const char* sha256;
  } cases[] = {
      {"", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    test::write_file(scratch / "file.bin", c.content);
    const auto digest = test_model_digest(scratch / "file.bin");
    EXPECT_EQ(digest.size, c.size) << c.content;
    EXPECT_EQ(digest.sha256, c.sha256) << c.content;
  }
  EXPECT_THROW(test_model_digest(scratch / "missing.bin"), std::runtime_error);
}

// A seed gives the same file every time, so a digest taken once holds for every copy; another
// seed gives another file of the same layout.
TEST(GeneratedModels, TheVoiceActivityModelFollowsItsSeed) {
  test::TempDir scratch;
  testing::write_test_vad_model(scratch / "a.bin", 7);
  testing::write_test_vad_model(scratch / "b.bin", 7);
  testing::write_test_vad_model(scratch / "c.bin", 8);
  const auto a = test_model_digest(scratch / "a.bin");
  const auto b = test_model_digest(scratch / "b.bin");
  const auto c = test_model_digest(scratch / "c.bin");
  EXPECT_EQ(a.sha256, b.sha256);
  EXPECT_NE(a.sha256, c.sha256);
  EXPECT_EQ(a.size, c.size);
  EXPECT_LT(a.size, 1024U * 1024U);  // small enough to serve in every test
}

}  // namespace
}  // namespace montaro::transcribe
