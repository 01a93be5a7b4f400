// The test run's model host file.

#include "app/transcripts/model_host_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

// Has the right length and uses only a permitted letter, so it passes the digest check.
const std::string k_digest(64, 'a');

// `more` goes in just before the closing brace, so it must start with its own comma. `digest`
// changes the speech model only; the other one stays valid.
std::string host_json(const std::string& more, const std::string& digest = k_digest) {
  return R"({"speech":{"url":"http://127.0.0.1:9/s.bin","sha256":")" + digest +
         R"(","size":12},"vad":{"url":"http://127.0.0.1:9/v.bin","sha256":")" + k_digest +
         R"(","size":3})" + more + "}";
}

TEST(ModelHostFile, ReadsBothFilesAndTheOptionalSettings) {
  auto host = model_host_from_json(host_json(R"(,"allowPlainHttp":true,"readTimeoutMs":250)"));
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(host->speech.url, "http://127.0.0.1:9/s.bin");
  EXPECT_EQ(host->speech.size, 12u);
  EXPECT_EQ(host->vad.size, 3u);
  EXPECT_TRUE(host->allow_plain_http);
  EXPECT_EQ(host->read_timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(host->connect_timeout, ModelHost{}.connect_timeout);  // left out: the usual

  auto plain = model_host_from_json(host_json(""));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->allow_plain_http);
}

// In order: upper-case digest, short digest, zero time-out, an array instead of an object, missing
// fields, and text that isn't JSON.
TEST(ModelHostFile, RefusesWhatWouldNeverCheckOut) {
  for (const std::string& bad : {host_json("", std::string(64, 'A')), host_json("", "abc"),
                                 host_json(R"(,"readTimeoutMs":0)"), std::string("[]"),
                                 std::string(R"({"speech":{}})"), std::string("not json")}) {
    EXPECT_FALSE(model_host_from_json(bad)) << bad;
  }
}

TEST(ModelHostFile, AFileThatIsMissingOrFarTooBigIsRefused) {
  test::TempDir dir;
  EXPECT_FALSE(read_model_host_file(dir.path() / "missing.json"));
  const auto big = dir.path() / "big.json";
  // JSON allows leading spaces, so these 102,400 bytes in front of a valid object can be refused
  // only for passing the 65,536-byte limit. The temporary stream closes at the end of the
  // statement, so the file is complete before it is read.
  std::ofstream(big) << std::string(100 * 1024, ' ') << host_json("");
  EXPECT_FALSE(read_model_host_file(big));
  const auto good = dir.path() / "host.json";
  std::ofstream(good) << host_json("");
  EXPECT_TRUE(read_model_host_file(good));
}

}  // namespace
}  // namespace montaro::transcripts
