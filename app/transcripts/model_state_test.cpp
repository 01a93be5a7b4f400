/*
 * Takes whole downloads through request_model_download and run_model_download, with a local server
 * in place of the built-in host. The order matters: the request claims the record and clears the
 * cancel flag, and the run then does the blocking work on the test's own thread. Results are read
 * back from the record, the database, the files and the server's request list.
 */
#include "app/transcripts/model_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::transcripts {
namespace {

using test::ScriptedReply;

// Different seeds give the two models different contents (3, 20, 37, ... and 5, 22, 39, ...), so
// fetching one in place of the other would fail its check.
std::string bytes_of(std::size_t n, int seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 17 + seed) % 253);
  return bytes;
}

class ModelStateTest : public ::testing::Test {
 protected:
  ModelStateTest() {
    host_.allow_plain_http = true;
    host_.speech = {server_.url() + "/speech.bin", engine::blobs::sha256_hex(speech_), speech_.size()};
    host_.vad = {server_.url() + "/vad.bin", engine::blobs::sha256_hex(vad_), vad_.size()};
    // Answers by path, so the order of the fetches is free and is checked through targets(). It
    // reads vad_status_ when a request comes, which lets a test change the status after
    // construction.
    server_.set_handler([this](const test::RecordedRequest& r) {
      if (r.target == "/speech.bin") return ScriptedReply::with(200, speech_);
      if (r.target == "/vad.bin") return ScriptedReply::with(vad_status_, vad_);
      return ScriptedReply::with(404, "");
    });
    // run_model_download asks model_host() for its host and takes none as an argument, so the swap
    // has to be in place before a test runs it.
    set_model_host_for_tests(host_);
  }
  // The swap outlives the fixture unless undone, and would leave later tests pointing at a closed
  // server.
  ~ModelStateTest() override { reset_model_host_for_tests(); }

  core::AppState& state() { return *t_.state; }
  std::filesystem::path speech_path() { return speech_model_path(state().data_folder()); }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }
  int changes() const {
    int n = 0;
    for (const auto& e : t_.events->events()) n += e.first == "transcripts-changed" ? 1 : 0;
    return n;
  }

  test::TestState t_;
  test::HttpFixture server_;
  std::string speech_ = bytes_of(40'000, 3);
  std::string vad_ = bytes_of(9'000, 5);
  int vad_status_ = 200;
  ModelHost host_;
  base::ManualClock clock_;
};

TEST_F(ModelStateTest, ADownloadFetchesBothFilesSwitchesTranscriptsOnAndEmptiesTheRecord) {
  ASSERT_EQ(request_model_download(state()).value(), ModelRequest::started);
  EXPECT_EQ(model_download(state()), (ModelDownload{0, k_speech_model_size, "downloading", std::nullopt}));
  // The second request changes nothing and announces nothing, which is why it adds nothing to the
  // count at the end.
  EXPECT_EQ(request_model_download(state()).value(), ModelRequest::already_running);

  run_model_download(state(), clock_);

  EXPECT_EQ(targets(), (std::vector<std::string>{"/vad.bin", "/speech.bin"}));
  EXPECT_EQ(model_download(state()), std::nullopt);
  EXPECT_EQ(t_.text("SELECT value FROM settings WHERE key = 'transcripts'"), "on");
  EXPECT_EQ(t_.text("SELECT text FROM activity WHERE kind = 'transcripts'"),
            "Downloaded the speech model: transcripts are on");
  EXPECT_TRUE(std::filesystem::is_regular_file(speech_path()));
  EXPECT_TRUE(std::filesystem::is_regular_file(vad_model_path_beside(speech_path())));
  // The start, two checks and the empty record.
  EXPECT_EQ(changes(), 4);
}

TEST_F(ModelStateTest, AVoiceActivityModelInPlaceIsNotFetchedAgain) {
  std::filesystem::create_directories(speech_path().parent_path());
  // These bytes don't match the served model's digest; they are left alone because the file only
  // has to exist.
  std::ofstream(vad_model_path_beside(speech_path())) << "kept";
  ASSERT_EQ(request_model_download(state()).value(), ModelRequest::started);
  run_model_download(state(), clock_);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/speech.bin"}));
  EXPECT_EQ(model_download(state()), std::nullopt);
}

// The models are fetched in turn and the first failure ends the task, so the speech model, by far
// the larger in real use, is not requested in vain.
TEST_F(ModelStateTest, AFailedVoiceActivityModelEndsTheAttemptBeforeTheSpeechModel) {
  vad_status_ = 500;
  ASSERT_EQ(request_model_download(state()).value(), ModelRequest::started);
  run_model_download(state(), clock_);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/vad.bin"}));
  auto record = model_download(state());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "failed");
  // A failed record is built afresh, so it shows no bytes and the usual total.
  EXPECT_EQ(record->done, 0u);
  EXPECT_EQ(record->total, k_speech_model_size);
  ASSERT_TRUE(record->error);
  EXPECT_TRUE(record->error->starts_with("The download didn't start: ")) << *record->error;
  EXPECT_EQ(t_.text("SELECT value FROM settings WHERE key = 'transcripts'"), "none");
  // A failed record lets the next request start again.
  EXPECT_EQ(request_model_download(state()).value(), ModelRequest::started);
}

TEST_F(ModelStateTest, ACancelBeforeTheFirstChunkEndsInStopped) {
  ASSERT_EQ(request_model_download(state()).value(), ModelRequest::started);
  // Set after the request, because the request itself clears the flag and would undo an earlier
  // cancel.
  state().services().model_download_cancel = true;
  run_model_download(state(), clock_);
  auto record = model_download(state());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->error, "Stopped.");
  EXPECT_FALSE(std::filesystem::exists(speech_path()));
  // The next start clears the flag.
  ASSERT_EQ(request_model_download(state()).value(), ModelRequest::started);
  EXPECT_FALSE(state().services().model_download_cancel.load());
}

// The server would serve both models if asked, so the empty request list shows that the file on
// disk was enough.
TEST_F(ModelStateTest, AModelInPlaceSwitchesTranscriptsOnWithoutTheNetwork) {
  std::filesystem::create_directories(speech_path().parent_path());
  std::ofstream(speech_path()) << "a model";
  // Starts from a failed record to show that it neither blocks the request nor remains once the
  // model is found.
  set_model_download(state(), ModelDownload{0, k_speech_model_size, "failed", "Stopped."});

  EXPECT_EQ(request_model_download(state()).value(), ModelRequest::present);

  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(model_download(state()), std::nullopt);
  EXPECT_EQ(t_.text("SELECT value FROM settings WHERE key = 'transcripts'"), "on");
}

}  // namespace
}  // namespace montaro::transcripts
