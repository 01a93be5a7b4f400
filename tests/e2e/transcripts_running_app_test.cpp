// Transcripts in the running program: the generated models fetched from a host on 127.0.0.1,
// a clip transcribed by the real worker, and after a restart the kept transcript answering with
// no worker program to be found.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/transcripts/model_files.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "transcribe/testing/model_digest.hpp"
#include "transcribe/testing/test_model.hpp"
#include "transcribe/testing/test_vad_model.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using test::jq;
using test::json_of;
using test::ScriptedReply;

// Both generated models, served as the model host serves its files; the speech model's reply
// waits until the test lets it go, so the download is seen under way.
struct ServedModels {
  explicit ServedModels(const fs::path& folder) {
    fs::create_directories(folder);
    transcribe::testing::write_test_model(folder / "speech.bin");
    transcribe::testing::write_test_vad_model(folder / "vad.bin");
    speech = test::read_file(folder / "speech.bin");
    vad = test::read_file(folder / "vad.bin");
    speech_digest = transcribe::testing::test_model_digest(folder / "speech.bin");
    vad_digest = transcribe::testing::test_model_digest(folder / "vad.bin");
    std::shared_future<void> go = speech_go.get_future().share();
    server.set_handler([this, go](const test::RecordedRequest& request) {
      if (request.target == "/vad.bin") return ScriptedReply::with(200, vad);
      if (request.target != "/speech.bin") return ScriptedReply::with(404, "");
      go.wait();
      return ScriptedReply::with(200, speech);
    });
  }
  ~ServedModels() { release(); }

  void release() {
    if (!released) speech_go.set_value();
    released = true;
  }

  std::string host_file_text() const {
    auto source = [&](const std::string& path, const transcribe::testing::ModelDigest& d) {
      return "{\"url\":" + jq(server.url() + path) + ",\"sha256\":" + jq(d.sha256) +
             ",\"size\":" + std::to_string(d.size) + "}";
    };
    return "{\"speech\":" + source("/speech.bin", speech_digest) +
           ",\"vad\":" + source("/vad.bin", vad_digest) + ",\"allowPlainHttp\":true}";
  }

  std::string speech, vad;
  transcribe::testing::ModelDigest speech_digest, vad_digest;
  std::promise<void> speech_go;
  bool released = false;
  test::HttpFixture server;
};

class TranscriptsInTheProgram : public test::ProgramTest {
 protected:
  fs::path data_folder() const { return dir / "data" / "app.montaro.desktop" / "profiles" / "dev"; }
};

TEST_F(TranscriptsInTheProgram,
       DownloadsTheModelsTranscribesAClipWithTheWorkerAndAfterARestartAnswersFromTheCache) {
  ASSERT_TRUE(test::have_ffmpeg());
  const fs::path clip = dir / "Clips" / "tone.wav";
  ASSERT_TRUE(
      test::make_media("-f lavfi -i sine=frequency=440:duration=3 -ac 1 -c:a pcm_s16le", clip));
  ServedModels models(dir / "served");
  test::put_file(dir / "model-host.json", models.host_file_text());
  // The CPU build alone, where the program is told to look: the run is the same wherever the
  // program itself was built.
  fs::create_directories(dir / "workers");
  fs::copy_file(test::build_dir() / "transcribe" / "montaro-transcribe-cpu",
                dir / "workers" / "montaro-transcribe-cpu");
  const std::string clip_args = "{\"path\":" + jq(clip.string()) + "}";

  nlohmann::json done;
  {
    test::EnvGuard workers("MONTARO_TRANSCRIBE_DIR", (dir / "workers").string());
    test::RunningApp app(*program, dir.path(), "dev",
                         {"--test-model-host", (dir / "model-host.json").string()});
    nlohmann::json settings = json_of(app.ipc("transcript_settings"));
    EXPECT_EQ(settings["enabled"], false);
    EXPECT_TRUE(settings["download"].is_null()) << settings.dump();

    EXPECT_EQ(app.ipc("transcript_download_model").body, "null");
    settings = json_of(app.ipc("transcript_settings"));
    EXPECT_EQ(settings["download"]["status"], "downloading") << settings.dump();
    EXPECT_EQ(settings["enabled"], false);
    models.release();
    EXPECT_TRUE(test::wait_for(
        [&] {
          settings = json_of(app.ipc("transcript_settings"));
          return settings["enabled"] == true;
        },
        std::chrono::seconds(300)))
        << settings.dump();
    EXPECT_TRUE(settings["download"].is_null()) << settings.dump();
    EXPECT_EQ(test::read_file(transcripts::speech_model_path(data_folder())), models.speech);
    EXPECT_EQ(test::read_file(transcripts::vad_model_path_beside(
                  transcripts::speech_model_path(data_folder()))),
              models.vad);

    nlohmann::json first = json_of(app.ipc("transcript_for", clip_args));
    EXPECT_NE(first["status"], "done") << first.dump();
    EXPECT_TRUE(test::wait_for(
        [&] {
          done = json_of(app.ipc("transcript_for", clip_args));
          return done["status"] == "done" || done["status"] == "failed";
        },
        std::chrono::seconds(240)))
        << done.dump();
    ASSERT_EQ(done["status"], "done") << done.dump();
    // The worker read the whole clip: the CPU build, the only one there.
    EXPECT_EQ(done["durationMs"], 3000);
    EXPECT_EQ(done["device"], "CPU");
    EXPECT_EQ(done["fromOtherPc"], false);
    EXPECT_EQ(app.ipc("quit_demo").body, "null");
    EXPECT_TRUE(app.ends(std::chrono::seconds(60)));
  }

  // Restarted over the same data folder where no worker program can be found: not named by the
  // environment, and not looked for beside the program.
  test::EnvGuard no_workers("MONTARO_TRANSCRIBE_DIR", std::nullopt);
  transcripts::QueueHooks hooks;
  hooks.beside_program = false;
  transcripts::set_queue_hooks_for_tests(std::move(hooks));
  {
    test::CommandCore core(data_folder(), "dev", {}, std::string(64, 'a'));
    nlohmann::json settings = nlohmann::json::parse(core.call("transcript_settings").json);
    EXPECT_EQ(settings["enabled"], true);
    EXPECT_EQ(settings["helperMissing"], true);
    const test::Answer kept = core.call("transcript_for", clip_args);
    ASSERT_TRUE(kept.ok) << kept.json;
    EXPECT_EQ(nlohmann::json::parse(kept.json), done);
    // Nothing was queued or run: no change was ever announced.
    EXPECT_EQ(core.count("transcript-changed"), 0);
  }
  transcripts::reset_queue_hooks_for_tests();
}

}  // namespace
}  // namespace montaro::e2e
