// The model host's failures as the settings page sees them: each one leaves a "failed" download
// record with its text, transcripts off, and no speech model in the models folder.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "app/transcripts/model_download.hpp"
#include "app/transcripts/model_files.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/e2e/held_body_server.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using test::HttpFixture;
using test::ScriptedReply;

constexpr std::string_view k_model_too_big =
    "The download is bigger than it should be, so it was thrown away.";
constexpr std::string_view k_model_mismatch =
    "The download didn't match its SHA-256, so it was thrown away. Try again.";
constexpr std::string_view k_model_not_started = "The download didn't start: ";

std::string host_bytes(std::size_t n, unsigned salt) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + salt) % 251);
  return bytes;
}

// The models folder by name; a ".part" file is listed with its size, as only a full model counts.
std::set<std::string> models_folder(const fs::path& data) {
  std::set<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(data / "models", missing)) {
    std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".part") name += " of " + std::to_string(entry.file_size());
    names.insert(name);
  }
  return names;
}

struct HostCase {
  const char* what;
  // Serves the speech model's bytes (or fails to) and answers the address the host names; none:
  // a HeldBodyServer sends a third of the body and holds the rest, a stall.
  std::function<std::string(HttpFixture& fixture)> serve;
  std::string_view failure;  // the whole text, or its start when `starts` is set
  bool starts = false;
  std::optional<std::string> contains = {};
  bool cancel = false;  // the held rest goes on only after transcript_cancel_download
};

class ModelHostFailures : public ::testing::Test {
 protected:
  ~ModelHostFailures() override { transcripts::reset_model_host_for_tests(); }
};

TEST_F(ModelHostFailures, EachLeavesAFailedRecordTranscriptsOffAndNoSpeechModel) {
  const std::string good = host_bytes(3 << 20, 7);
  const std::string vad = host_bytes(4000, 3);
  std::string changed = good;
  changed[good.size() / 2] = static_cast<char>(changed[good.size() / 2] ^ 0x01);
  auto body = [](std::string bytes) {
    return [bytes](HttpFixture& f) {
      f.push(ScriptedReply::with(200, bytes));
      return f.url() + "/speech.bin";
    };
  };
  auto status = [](int code) {
    return [code](HttpFixture& f) {
      f.push(ScriptedReply::with(code, "no model here"));
      return f.url() + "/speech.bin";
    };
  };
  const HostCase cases[] = {
      {"one byte over", body(good + "x"), k_model_too_big},
      {"one byte short", body(good.substr(0, good.size() - 1)), k_model_mismatch},
      {"one byte changed", body(changed), k_model_mismatch},
      {"404", status(404), k_model_not_started, true, "404"},
      {"500", status(500), k_model_not_started, true, "500"},
      {"a redirect to http",
       [](HttpFixture& f) {
         f.push(ScriptedReply::redirect(302, f.url() + "/elsewhere.bin"));
         return f.url() + "/speech.bin";
       },
       k_model_not_started, true},
      // No `serve`: the held body.
      {"a stall mid-body", {}, "The download stopped: no data came for 2 s"},
      {"cancel mid-way", {}, "Stopped.", false, std::nullopt, true},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.what);
    HttpFixture fixture;
    std::unique_ptr<HeldBodyServer> held;
    transcripts::ModelHost host;
    host.allow_plain_http = true;
    host.read_timeout = std::chrono::seconds(2);
    host.vad = {fixture.url() + "/vad.bin", engine::blobs::sha256_hex(vad), vad.size()};
    fixture.push(ScriptedReply::with(200, vad));
    std::string speech_url;
    if (c.serve) {
      speech_url = c.serve(fixture);
    } else {
      held = std::make_unique<HeldBodyServer>(good, good.size() / 3);
      speech_url = held->url();
      // A cancel is seen at the next chunk, never during a wait; the stall is the wait itself.
      if (c.cancel) host.read_timeout = std::chrono::minutes(10);
    }
    host.speech = {speech_url, engine::blobs::sha256_hex(good), good.size()};
    transcripts::set_model_host_for_tests(host);
    test::CommandCore core(std::nullopt);
    const fs::path data = core.t.state->data_folder();

    ASSERT_EQ(core.call("transcript_download_model").json, "null");
    if (c.cancel) {
      ASSERT_TRUE(held->sent_first());
      ASSERT_EQ(core.call("transcript_cancel_download").json, "null");
      held->release();
    }
    nlohmann::json settings;
    EXPECT_TRUE(test::wait_for(
        [&] {
          settings = nlohmann::json::parse(core.call("transcript_settings").json);
          return settings["download"].is_object() && settings["download"]["status"] == "failed";
        },
        std::chrono::seconds(60)))
        << settings.dump();
    ASSERT_TRUE(settings["download"]["error"].is_string()) << settings.dump();
    const std::string error = settings["download"]["error"];
    if (c.starts) {
      EXPECT_TRUE(error.starts_with(c.failure)) << error;
    } else {
      EXPECT_EQ(error, c.failure);
    }
    if (c.contains) {
      EXPECT_NE(error.find(*c.contains), std::string::npos) << error;
    }
    EXPECT_EQ(settings["enabled"], false);
    EXPECT_NE(core.setting("transcripts"), "on");
    // The voice-activity model came whole and stays for the next attempt; of the speech model
    // nothing counts: at most the emptied partial file of a download that never started.
    std::set<std::string> expected{std::string(transcripts::k_vad_model_name)};
    if (c.starts) {
      expected.insert(
          transcripts::partial_path(transcripts::speech_model_path(data)).filename().string() +
          " of 0");
    }
    EXPECT_EQ(models_folder(data), expected);
    EXPECT_FALSE(fs::exists(transcripts::speech_model_path(data)));
    if (held) held->release();
  }
}

}  // namespace
}  // namespace montaro::e2e
