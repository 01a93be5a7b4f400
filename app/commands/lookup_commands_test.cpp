// The transcript commands of the page and the settings page, called as a window calls them: a
// clip's transcript and forgetting it, the settings reply, and the kept transcripts counted and
// cleared.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_state.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_record.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/lookup_transcripts_on.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using transcripts::TranscriptStatus;

// Sends the transcript commands to a command core as JSON and checks both the replies and what
// lies behind them: the job table and the kept transcript files in the cache folder. The fixture
// gives each test its own core and temporary folder, with helpers that create a clip, send its
// path and read the status out of the reply. Tests that expect a request to be queued first turn
// transcripts on; without that a lookup answers "off". Several tests put a job or a kept file in
// place by hand, to reach a state the commands alone wouldn't give at once.
const std::string k_clip_sha(64, 'a');

class LookupCommands : public ::testing::Test {
 protected:
  core::AppState& state() { return *core.t.state; }
  transcripts::TranscriptTables& tables() { return transcripts::transcript_tables(state()); }
  // Writes the file only if it isn't there, so repeated calls give the same clip. Four bytes are
  // enough, because the commands judge a clip by its name and by being a regular file.
  fs::path clip(const std::string& name = "take.wav") {
    const fs::path file = here.path() / name;
    if (!fs::exists(file)) test::put_file(file, "RIFF");
    return file;
  }
  // The extra text is pasted in behind the path as raw JSON, so it must be empty or start with a
  // comma, as in ,"workspace":7.
  test::Answer ask(const std::string& command, const fs::path& path, const std::string& more = "") {
    return core.call(command, "{\"path\":" + json::quote(path.string()) + more + "}");
  }
  // The status of the answered record, or the error text as the page reads it.
  std::string status_of(const test::Answer& answer) {
    // An error comes back as a JSON string, so tests that expect one must write the quotes as part
    // of the text.
    if (!answer.ok) return answer.json;
    return std::string(transcripts::transcript_status_text(
        transcripts::transcript_from_json(answer.json).value().status));
  }
  fs::path cache_folder() { return transcripts::transcript_cache_folder(state().data_folder()); }
  fs::path kept_file(const std::string& key) {
    return transcripts::transcript_cache_file(state().data_folder(), key).value();
  }

  test::CommandCore core{std::nullopt};
  // Declared after the core because it is built from the core's state; in reverse order of
  // destruction it also goes first.
  test::HeldTranscriptWork held{*core.t.state};
  test::TempDir here;
};

TEST_F(LookupCommands, OnlyASoundOrVideoFileOnThisPcHasATranscript) {
  // The name passes as a video, so only the check for a regular file can turn this one down.
  fs::create_directories(here.path() / "folder.mov");
  struct Case {
    const char* what;
    fs::path path;
    bool ok;
  };
  const Case cases[] = {
      {"a sound file", clip("take.wav"), true},
      {"a video file", clip("A001.MOV"), true},
      {"a picture", clip("photo.jpg"), false},
      {"a missing file", here.path() / "gone.mov", false},
      {"a folder named like a video", here.path() / "folder.mov", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::Answer answer = ask("transcript_for", c.path);
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    if (c.ok) {
      // Transcripts were never turned on in this test, so an accepted clip still gets a successful
      // answer, with the status "off".
      EXPECT_EQ(status_of(answer), "off");
    } else {
      EXPECT_EQ(answer.json, "\"Only a sound or video file on this PC has a transcript.\"");
    }
  }
  // An argument of the wrong kind is the command layer's error, and nothing is asked.
  EXPECT_FALSE(ask("transcript_for", clip(), ",\"workspace\":\"seven\"").ok);
}

TEST_F(LookupCommands, TheKeyAndTheShareComeFromTheArguments) {
  test::turn_transcripts_on(state());
  struct Case {
    const char* what;
    std::string more;
    const char* status;
    bool content_key;
  };
  // Only a workspace gives the request somewhere to share, and only a digest gives a key that can
  // be shared. The first case has both and starts as "looking"; the others lack one or both and go
  // to "waiting". Each digest is different, so no case finds the job of an earlier one.
  const Case cases[] = {
      {"a digest in a workspace", ",\"sha256\":\"" + k_clip_sha + "\",\"workspace\":7", "looking",
       true},
      {"a digest, no workspace", ",\"sha256\":\"" + std::string(64, 'b') + "\"", "waiting", true},
      {"a project without a workspace",
       ",\"sha256\":\"" + std::string(64, 'c') + "\",\"project\":\"p1\"", "waiting", true},
      {"no digest: a path key, never shared", ",\"workspace\":7", "waiting", false},
      {"nulls count as absent", ",\"sha256\":null,\"workspace\":null,\"project\":null", "waiting",
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new file for each case, since the cases without a digest are keyed by path and would
    // otherwise meet in one job.
    const fs::path file = clip("take" + std::to_string(++n) + ".wav");
    const test::Answer answer = ask("transcript_for", file, c.more);
    EXPECT_EQ(status_of(answer), c.status);
    const auto record = transcripts::transcript_from_json(answer.json).value();
    // A digest serves as the key itself, 64 characters long, while a key made from the path has
    // 33, so the length tells which was used.
    EXPECT_EQ(record.key.size(), c.content_key ? 64u : 33u);
    // Looked up by the key from the reply, which ties the answered record to the job that was
    // queued.
    const auto job = tables().jobs.copy(record.key).value();
    EXPECT_EQ(job.path, file);
    EXPECT_EQ(job.share.has_value(), std::string(c.status) == "looking");
  }
}

TEST_F(LookupCommands, ForgettingStartsOverUnlessTheRequestIsBusy) {
  test::turn_transcripts_on(state());
  const std::string digest = ",\"sha256\":\"" + k_clip_sha + "\",\"workspace\":7";
  // Busy: the request just made stays as it was.
  EXPECT_EQ(status_of(ask("transcript_for", clip(), digest)), "looking");
  // The same clip and digest lead to the same key, so this call meets the request made just before
  // and is refused.
  EXPECT_EQ(status_of(ask("transcript_forget", clip(), digest)),
            "\"It's being transcribed right now: wait for it to finish.\"");
  EXPECT_EQ(tables().jobs.copy(k_clip_sha).value().transcript.status, TranscriptStatus::looking);

  struct Case {
    const char* what;
    std::string more;
    const char* status;
  };
  // The digest comes with a workspace in each case, so the status shows what `again` did: true
  // skips the shared lookup and gives "waiting", false goes back to "looking".
  const Case cases[] = {
      // `again` defaults to true: made here straight away, even in a workspace.
      {"again by default", digest, "waiting"},
      {"again null", digest + ",\"again\":null", "waiting"},
      {"again false", digest + ",\"again\":false", "looking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A finished job can be forgotten, an active one can't. Each pass needs the job left by the
    // one before: the first finds the "looking" request from above, the later ones what the
    // previous forget queued.
    ASSERT_TRUE(tables().jobs.update(k_clip_sha, [](transcripts::TranscriptJob& job) {
      job.transcript.status = TranscriptStatus::done;
    }));
    // Puts a file in the cache, so that its absence after the call shows it was deleted.
    test::keep_transcript(state(), test::kept_transcript(k_clip_sha, {7}));
    EXPECT_EQ(status_of(ask("transcript_forget", clip(), c.more)), c.status);
    EXPECT_FALSE(fs::exists(kept_file(k_clip_sha)));
  }
  // Nothing to forget: it answers like a first lookup.
  EXPECT_EQ(status_of(ask("transcript_forget", clip("never.wav"))), "waiting");
  // The kind and the file aren't checked: a clip gone from this PC can still be forgotten.
  test::set_transcripts_setting(state(), "off");
  ASSERT_TRUE(tables().jobs.update(k_clip_sha, [](transcripts::TranscriptJob& job) {
    job.transcript.status = TranscriptStatus::failed;
  }));
  test::keep_transcript(state(), test::kept_transcript(k_clip_sha));
  // The path is both missing and a picture, which transcript_for would refuse twice over. The
  // digest alone leads to the transcript.
  EXPECT_EQ(status_of(ask("transcript_forget", here.path() / "gone.jpg",
                          ",\"sha256\":\"" + k_clip_sha + "\"")),
            "off");
  EXPECT_FALSE(fs::exists(kept_file(k_clip_sha)));
  // With the setting off no new request takes the place of the forgotten one, so the table has
  // nothing left under this key.
  EXPECT_FALSE(tables().jobs.copy(k_clip_sha).has_value());
}

TEST_F(LookupCommands, SettingsReplyWithTheDownloadTheDeviceAndTheWorker) {
  // Workers only where the test says: none yet, and no download has happened.
  const fs::path workers = here.path() / "workers";
  fs::create_directories(workers);
  test::EnvGuard worker_dir{"MONTARO_TRANSCRIBE_DIR", workers.string()};
  // Starts from the hooks now in use and changes one flag, so the others stay as they were.
  transcripts::QueueHooks hooks = transcripts::queue_hooks();
  hooks.beside_program = false;
  transcripts::set_queue_hooks_for_tests(hooks);
  EXPECT_EQ(core.call("transcript_settings").json,
            "{\"enabled\":false,\"modelSize\":574041195,\"download\":null,\"device\":null,"
            "\"helperMissing\":true}");

  // Neither done nor total is set here. The reply below shows them as 0 and as the model's own
  // size.
  transcripts::ModelDownload stopped;
  stopped.status = "failed";
  stopped.error = "Stopped.";
  transcripts::set_model_download(state(), stopped);
  core.t.set("transcripts_device", "CPU");
  test::turn_transcripts_on(state());
  EXPECT_EQ(core.call("transcript_settings").json,
            "{\"enabled\":true,\"modelSize\":574041195,\"download\":{\"done\":0,\"total\":"
            "574041195,\"status\":\"failed\",\"error\":\"Stopped.\"},\"device\":\"CPU\","
            "\"helperMissing\":true}");

  // The CPU build alone is a helper.
  test::put_file(workers / "montaro-transcribe-cpu", "#!/bin/sh\n");
  // Only the worker file was added since the last call, so its presence is what changes this
  // field. The rest of the reply was compared in full above.
  EXPECT_NE(core.call("transcript_settings").json.find("\"helperMissing\":false"),
            std::string::npos);

  transcripts::ModelDownload going;
  going.done = 1000;
  going.status = "downloading";
  // Replaces the stopped download as a whole: the old "Stopped." is gone and the error reads null
  // again.
  transcripts::set_model_download(state(), going);
  EXPECT_NE(core.call("transcript_settings")
                .json.find("\"download\":{\"done\":1000,\"total\":574041195,\"status\":"
                           "\"downloading\",\"error\":null}"),
            std::string::npos);
}

TEST_F(LookupCommands, WithoutACacheFolderNothingIsCountedOrClearedButThePageIsTold) {
  // The test means nothing if the folder is already there, so it stops here in that case.
  ASSERT_FALSE(fs::exists(cache_folder()));
  EXPECT_EQ(core.call("transcript_cache_info").json, "{\"count\":0,\"bytes\":0}");
  const test::Answer cleared = core.call("transcript_clear_cache");
  EXPECT_TRUE(cleared.ok);
  EXPECT_EQ(cleared.json, "0");
  // The event is sent even though nothing was deleted.
  EXPECT_EQ(core.count("transcripts-changed"), 1);
}

TEST_F(LookupCommands, OnlyJsonFilesAreKeptTranscriptsAndClearingKeepsActiveRequests) {
  const std::string a_json = "{\"kept\":true}";
  // Near misses that must not count: an extension in capitals, another extension, and a name that
  // is nothing but ".json". A folder called folder.json joins them below.
  for (const char* name : {"b.JSON", "c.tmp", ".json"}) test::put_file(cache_folder() / name, "xx");
  test::put_file(cache_folder() / "a.json", a_json);
  fs::create_directories(cache_folder() / "folder.json");
  // Only a.json counts, with the 13 bytes of its text.
  EXPECT_EQ(core.call("transcript_cache_info").json,
            "{\"count\":1,\"bytes\":" + std::to_string(a_json.size()) + "}");

  // The first three statuses are requests still under way and must survive the clearing; done and
  // failed are finished and must go.
  for (const auto& [key, status] : {std::pair{std::string(64, '1'), TranscriptStatus::working},
                                    std::pair{std::string(64, '2'), TranscriptStatus::waiting},
                                    std::pair{std::string(64, '3'), TranscriptStatus::looking},
                                    std::pair{std::string(64, '4'), TranscriptStatus::done},
                                    std::pair{std::string(64, '5'), TranscriptStatus::failed}}) {
    transcripts::TranscriptJob job;
    job.transcript.key = key;
    job.transcript.status = status;
    tables().jobs.put(job);
  }
  const test::Answer cleared = core.call("transcript_clear_cache");
  // The number is that of deleted files. The two finished jobs that went as well aren't part of
  // it.
  EXPECT_EQ(cleared.json, "1");
  EXPECT_EQ(core.count("transcripts-changed"), 1);
  EXPECT_FALSE(fs::exists(cache_folder() / "a.json"));
  for (const char* name : {"b.JSON", "c.tmp", ".json", "folder.json"})
    EXPECT_TRUE(fs::exists(cache_folder() / name)) << name;
  for (char digit : {'1', '2', '3'})
    EXPECT_TRUE(tables().jobs.copy(std::string(64, digit)).has_value()) << digit;
  for (char digit : {'4', '5'})
    EXPECT_FALSE(tables().jobs.copy(std::string(64, digit)).has_value()) << digit;

  // The lookups still see the running job; the finished one is asked of the cache again.
  test::turn_transcripts_on(state());
  EXPECT_EQ(
      status_of(ask("transcript_for", clip(), ",\"sha256\":\"" + std::string(64, '1') + "\"")),
      "working");
  // The job and any kept file for this digest are gone, so the lookup queues a new request.
  // Without a workspace that is "waiting", not "looking".
  EXPECT_EQ(
      status_of(ask("transcript_for", clip(), ",\"sha256\":\"" + std::string(64, '4') + "\"")),
      "waiting");
}

}  // namespace
}  // namespace montaro::commands
