/*
 * Runs download_model_file against local HTTP servers with scripted replies, then checks the
 * returned text, the files left on disk and the progress records. A typical test queues a reply,
 * describes the good bytes with source_for and fetches into a temporary folder, so a body that
 * differs from those bytes has to be refused. The clock decides which records appear: the manual
 * one stands still, while ReadCountClock advances with each read and so brings "downloading"
 * records. The closing ModelFiles tests need no server; they cover the path helpers and the swap
 * of the built-in host.
 */
#include "app/transcripts/model_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

using test::HttpFixture;
using test::ScriptedReply;

// Compared with the downloader's answer as a whole string, so a change of wording there has to be
// made here too.
constexpr std::string_view k_didnt_match =
    "The download didn't match its SHA-256, so it was thrown away. Try again.";
constexpr std::string_view k_too_big =
    "The download is bigger than it should be, so it was thrown away.";

// The pattern repeats every 251 bytes (7, 138, 18, ...), which doesn't line up with power-of-two
// chunks, so a lost, doubled or swapped chunk would change the digest.
std::string model_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as "", the
// same as an empty one.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces what the file held. The folder must exist already, since a failed open is silent here.
void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A clock that moves one millisecond each time it is read, so progress records come after a
// fixed number of reads, not after real time.
class ReadCountClock final : public base::Clock {
 public:
  // The increment comes first, so the first read gives 1 ms, the second 2 ms, and so on.
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(++reads_));
  }
  std::chrono::system_clock::time_point system_now() const override { return {}; }

 private:
  // Mutable because reading the time is a const call that still has to count; atomic so that reads
  // from several threads each get their own value.
  mutable std::atomic<std::int64_t> reads_{0};
};

struct Fetched {
  std::optional<std::string> failure;
  std::vector<ModelDownload> records;
};

// Gives each test a fresh folder, server, stop flag and clock. The "models" folder is not made
// here: tests that need an older file create it, and the successful redirect test relies on the
// download creating it.
class ModelDownloadTest : public ::testing::Test {
 protected:
  ModelDownloadTest() {
    host_.allow_plain_http = true;
    destination_ = dir_ / "models" / "ggml-large-v3-turbo-q5_0.bin";
  }

  // Describes the bytes the download should bring, not those the server will send; passing
  // different bytes to the server is how a mismatch is made.
  ModelSource source_for(const std::string& bytes) const {
    return {server_.url() + "/model.bin", engine::blobs::sha256_hex(bytes), bytes.size()};
  }

  Fetched fetch(const ModelSource& source, bool counts = true,
                std::function<void(const ModelDownload&)> also = {}) {
    Fetched got;
    std::mutex lock;
    ModelProgress progress = [&](const ModelDownload& r) {
      {
        std::lock_guard hold(lock);
        got.records.push_back(r);
      }
      // Called after the lock is released, so the callback may take its time or cause another
      // record without blocking on it.
      if (also) also(r);
    };
    got.failure = download_model_file({source, destination_, counts}, host_, stop_, progress, clock_);
    return got;
  }

  // The read time-out is real time, shortened for the test.
  Fetched download_with_real_clock(const ModelSource& source) {
    Fetched got;
    got.failure = download_model_file({source, destination_, true}, host_, stop_, {},
                                      base::system_clock());
    return got;
  }

  test::TempDir dir_;
  HttpFixture server_;
  // Only its settings matter to these downloads: its speech and vad sources stay empty, because
  // the address, digest and size travel in the ModelFetch.
  ModelHost host_;
  std::filesystem::path destination_;
  std::atomic<bool> stop_{false};
  base::ManualClock clock_;
};

TEST_F(ModelDownloadTest, MatchingBytesArePutInPlaceReplacingAnOldFile) {
  std::string bytes = model_bytes(100'000);
  std::filesystem::create_directories(destination_.parent_path());
  write_text(destination_, "an older model");
  server_.push(ScriptedReply::with(200, bytes));

  Fetched got = fetch(source_for(bytes));

  EXPECT_EQ(got.failure, std::nullopt);
  EXPECT_EQ(read_all(destination_), bytes);
  EXPECT_FALSE(std::filesystem::exists(partial_path(destination_)));
  // The manual clock never moves, so the one record is the check with the full count.
  ASSERT_EQ(got.records.size(), 1u);
  // The total stays the real speech model's size even though this body has 100,000 bytes; only the
  // done count follows the body.
  EXPECT_EQ(got.records[0], (ModelDownload{bytes.size(), k_speech_model_size, "checking", std::nullopt}));
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].method, "GET");
}

// Excess length has its own message, while a short body and a wrong digest share one. In each case
// the older model must survive, so nothing may touch it before the checks pass.
TEST_F(ModelDownloadTest, BodiesThatDoNotMatchAreThrownAwayAndTheOldFileStays) {
  const std::string good = model_bytes(50'000);
  std::string changed = good;
  // Flipping one bit keeps the length at 50,000, so only the digest can tell this body from the
  // good one.
  changed[31'337] = static_cast<char>(changed[31'337] ^ 0x01);
  struct Case {
    const char* what;
    std::string body;
    std::string_view failure;
  };
  const Case cases[] = {
      {"one byte over", good + "x", k_too_big},
      {"one byte short", good.substr(0, good.size() - 1), k_didnt_match},
      {"one byte changed", changed, k_didnt_match},
      {"empty", "", k_didnt_match},
  };
  std::filesystem::create_directories(destination_.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(destination_, "the model in place");
    server_.push(ScriptedReply::with(200, c.body));
    Fetched got = fetch(source_for(good));
    EXPECT_EQ(got.failure, std::string(c.failure));
    EXPECT_EQ(read_all(destination_), "the model in place");
    EXPECT_FALSE(std::filesystem::exists(partial_path(destination_)));
  }
}

// The earlier attempt's partial bytes are gone even though the new reply brought no model, so a
// failed start can't leave stale bytes for a later one to build on.
TEST_F(ModelDownloadTest, ErrorStatusesDoNotStartAndLeaveAnEmptyPartialFile) {
  const std::string good = model_bytes(1000);
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    std::filesystem::create_directories(destination_.parent_path());
    write_text(partial_path(destination_), "bytes of an earlier attempt");
    server_.push(ScriptedReply::with(status, "not here"));
    Fetched got = fetch(source_for(good));
    ASSERT_TRUE(got.failure);
    EXPECT_TRUE(got.failure->starts_with("The download didn't start: ")) << *got.failure;
    EXPECT_NE(got.failure->find(std::to_string(status)), std::string::npos) << *got.failure;
    EXPECT_EQ(read_all(partial_path(destination_)), "");
    EXPECT_FALSE(std::filesystem::exists(destination_));
    // No record comes from the fetch itself when it fails this early; the caller learns of it from
    // the returned text alone.
    EXPECT_TRUE(got.records.empty());
  }
}

// The plain-HTTP switch covers the first address only. The target has a good reply waiting, so
// following the redirect would succeed and show up in the checks below.
TEST_F(ModelDownloadTest, ARedirectMayNotLeaveHttps) {
  const std::string good = model_bytes(1000);
  HttpFixture plain_target;
  plain_target.push(ScriptedReply::with(200, good));
  server_.push(ScriptedReply::redirect(302, plain_target.url() + "/model.bin"));

  Fetched got = fetch(source_for(good));

  ASSERT_TRUE(got.failure);
  EXPECT_TRUE(got.failure->starts_with("The download didn't start: ")) << *got.failure;
  EXPECT_TRUE(plain_target.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

TEST_F(ModelDownloadTest, ARedirectToHttpsIsFollowed) {
  const std::string good = model_bytes(20'000);
  HttpFixture tls_target(test::Transport::tls);
  // The TLS fixture's certificate is checked against this file instead of the system's trust
  // store.
  host_.ca_file = tls_target.ca_file();
  tls_target.push(ScriptedReply::with(200, good));
  server_.push(ScriptedReply::redirect(302, tls_target.url() + "/model.bin"));

  Fetched got = fetch(source_for(good));

  EXPECT_EQ(got.failure, std::nullopt);
  EXPECT_EQ(read_all(destination_), good);
}

// The server would answer with matching bytes, so the empty request list shows that the refusal
// comes before anything is sent.
TEST_F(ModelDownloadTest, PlainHttpIsRefusedWithoutTheTestSwitch) {
  const std::string good = model_bytes(1000);
  host_.allow_plain_http = false;
  server_.push(ScriptedReply::with(200, good));

  Fetched got = fetch(source_for(good));

  ASSERT_TRUE(got.failure);
  EXPECT_TRUE(got.failure->starts_with("The download didn't start: ")) << *got.failure;
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(ModelDownloadTest, AStalledReplyEndsAtTheReadTimeOut) {
  const std::string good = model_bytes(1000);
  host_.read_timeout = std::chrono::milliseconds(200);
  ScriptedReply slow = ScriptedReply::with(200, good);
  // Far longer than the 200 ms limit, so the reply can't win the race even on a slow machine.
  slow.delay = std::chrono::minutes(10);
  server_.push(slow);

  Fetched got = download_with_real_clock(source_for(good));

  // The number in the text comes from host_.read_timeout, so the two must be changed together.
  EXPECT_EQ(got.failure, "The download didn't start: no data came for 200 ms");
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

TEST_F(ModelDownloadTest, NoHostListeningFailsWithoutStarting) {
  const std::string good = model_bytes(1000);
  ModelSource source{"http://127.0.0.1:" + std::to_string(test::unused_port()) + "/model.bin",
                     engine::blobs::sha256_hex(good), good.size()};
  Fetched got = fetch(source, false);
  ASSERT_TRUE(got.failure);
  EXPECT_TRUE(got.failure->starts_with("The download didn't start: ")) << *got.failure;
  // The user is shown this text, and it must not carry the address that was tried.
  EXPECT_EQ(got.failure->find("127.0.0.1"), std::string::npos) << *got.failure;
}

// The body is 4 MiB so that enough chunks arrive for a progress record before the end. The
// record's callback raises the flag, and the download sees it before its next chunk.
TEST_F(ModelDownloadTest, AStopMidWayDeletesThePartialFile) {
  const std::string good = model_bytes(4 << 20);
  server_.push(ScriptedReply::with(200, good));
  ReadCountClock counting;
  Fetched got;
  ModelProgress progress = [&](const ModelDownload& r) {
    got.records.push_back(r);
    stop_ = true;
  };
  got.failure = download_model_file({source_for(good), destination_, true}, host_, stop_, progress,
                                    counting);

  EXPECT_EQ(got.failure, "Stopped.");
  // Exactly one: the flag set by the first record ends the loop before a second record or the
  // "checking" one can be published.
  ASSERT_EQ(got.records.size(), 1u);
  EXPECT_EQ(got.records[0].status, "downloading");
  EXPECT_GT(got.records[0].done, 0u);
  EXPECT_LT(got.records[0].done, good.size());
  EXPECT_FALSE(std::filesystem::exists(partial_path(destination_)));
  EXPECT_FALSE(std::filesystem::exists(destination_));
}

// This is the voice-activity model's case: records still come, so the page sees the status change,
// but their count stays 0 because done is measured in speech-model bytes.
TEST_F(ModelDownloadTest, RecordsOfAFileWhoseBytesDoNotCountShowNone) {
  const std::string good = model_bytes(8 << 20);  // at least 512 chunks: records come
  server_.push(ScriptedReply::with(200, good));
  ReadCountClock counting;
  std::vector<ModelDownload> records;
  ModelProgress progress = [&](const ModelDownload& r) { records.push_back(r); };
  auto failure = download_model_file({source_for(good), destination_, false}, host_, stop_,
                                     progress, counting);

  EXPECT_EQ(failure, std::nullopt);
  // One "downloading" and the final "checking" at the least; how many come between them depends on
  // the clock reads, so the number isn't fixed.
  ASSERT_GE(records.size(), 2u);
  for (const ModelDownload& r : records) EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(records.back().status, "checking");
  EXPECT_EQ(records.front().status, "downloading");
}

// A bare file name has an empty parent path, so there is no folder to put the partial file in. The
// empty progress function is allowed and publishes nothing.
TEST_F(ModelDownloadTest, ADestinationWithoutAFolderFails) {
  auto failure = download_model_file({source_for("x"), "model.bin", true}, host_, stop_, {}, clock_);
  EXPECT_EQ(failure, "no folder");
}

// Only the last extension is replaced, so the dots inside a model's name stay and the two models
// get different partial files.
TEST(ModelFiles, TheVoiceActivityModelIsTheSpeechModelsSibling) {
  auto speech = speech_model_path("/data");
  EXPECT_EQ(speech, std::filesystem::path("/data/models/ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_EQ(vad_model_path_beside(speech), std::filesystem::path("/data/models/ggml-silero-v5.1.2.bin"));
  EXPECT_EQ(partial_path(speech), std::filesystem::path("/data/models/ggml-large-v3-turbo-q5_0.part"));
}

// The swap is global to the process. The checks after it are EXPECTs, which don't end the test, so
// the reset is reached even when one fails and later tests see the built-in host.
TEST(ModelFiles, TheBuiltInHostIsHttpsAndTheTestSwapIsUndone) {
  ModelHost built_in = model_host();
  for (const ModelSource* s : {&built_in.speech, &built_in.vad}) {
    EXPECT_TRUE(s->url.starts_with("https://")) << s->url;
    EXPECT_EQ(s->sha256.size(), 64u);
  }
  EXPECT_TRUE(built_in.speech.url.ends_with("/ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_TRUE(built_in.vad.url.ends_with("/ggml-silero-v5.1.2.bin"));
  EXPECT_EQ(built_in.speech.size, k_speech_model_size);
  EXPECT_EQ(built_in.vad.size, k_vad_model_size);
  EXPECT_FALSE(built_in.allow_plain_http);

  ModelHost swapped = built_in;
  swapped.speech.url = "http://127.0.0.1:1/x.bin";
  set_model_host_for_tests(swapped);
  EXPECT_EQ(model_host().speech.url, "http://127.0.0.1:1/x.bin");
  reset_model_host_for_tests();
  EXPECT_EQ(model_host().speech.url, built_in.speech.url);
}

}  // namespace
}  // namespace montaro::transcripts
