// What a clip's transcript is now, asked the way the page and the review window ask: the running
// or queued request, the kept file, the "off" answer or a new request; and forgetting one. The
// queue and the sharing run elsewhere, so these look at the tables a lookup leaves.

#include "app/transcripts/transcript_lookups.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/runtime/runtime.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/lookup_transcripts_on.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::transcripts {
namespace {

namespace fs = std::filesystem;

const std::string k_content_key(64, 'e');
const std::string k_path_key = "p" + std::string(32, '1');
const fs::path k_clip = "/media/clip.mov";
constexpr std::int64_t k_workspace = 7;

TranscriptShare share_in(std::int64_t workspace = k_workspace) {
  return TranscriptShare{server::WorkspaceId{workspace}, std::string("p1")};
}

class LookupState : public ::testing::Test {
 protected:
  LookupState() { app_.install_state(t_.state); }

  core::AppState& state() { return *t_.state; }
  TranscriptTables& tables() { return transcript_tables(state()); }
  Transcript look(const std::string& key, std::optional<TranscriptShare> share = std::nullopt,
                  bool again = false) {
    return transcript_state(app_, k_clip, key, std::move(share), again);
  }
  // Everything in the queue, front first; the queue is empty afterwards.
  std::vector<std::string> take_queue() {
    std::vector<std::string> keys;
    while (auto key = tables().queue.pop_front()) keys.push_back(*key);
    return keys;
  }
  void put_job(const std::string& key, TranscriptStatus status) {
    TranscriptJob job;
    job.transcript.key = key;
    job.transcript.status = status;
    job.transcript.version = k_transcript_version;
    job.path = k_clip;
    tables().jobs.put(job);
  }
  fs::path cache_file(const std::string& key) {
    return transcript_cache_file(state().data_folder(), key).value();
  }

  test::TestState t_;
  test::FakeShell shell_;
  runtime::Runtime runtime_{1, 1};
  core::App app_{shell_, runtime_};
  test::HeldTranscriptWork held_{*t_.state};
};

TEST_F(LookupState, WhileTranscriptsAreOffEveryLookupAnswersOffAndQueuesNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    bool model;  // the speech model file is in place
    bool model_folder = false;
  };
  const Case cases[] = {
      {"no setting", std::nullopt, true},
      {"another letter case", "On", true},
      {"off", "off", true},
      {"no model", "on", false},
      {"a folder for the model", "on", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestState fresh;
    core::App app(shell_, runtime_);
    app.install_state(fresh.state);
    if (c.setting) test::set_transcripts_setting(*fresh.state, *c.setting);
    if (c.model) test::put_speech_model(*fresh.state);
    if (c.model_folder) fs::create_directories(speech_model_path(fresh.state->data_folder()));
    EXPECT_FALSE(transcripts_ready(*fresh.state));
    Transcript expected;
    expected.key = k_content_key;
    expected.status = TranscriptStatus::off;
    expected.version = 0;
    EXPECT_EQ(transcript_state(app, k_clip, k_content_key, share_in(), false), expected);
    EXPECT_FALSE(transcript_tables(*fresh.state).jobs.copy(k_content_key).has_value());
    EXPECT_TRUE(transcript_tables(*fresh.state).queue.empty());
  }
  // The "off" record is made afresh: once transcripts are on the next lookup is a request.
  EXPECT_EQ(look(k_path_key).status, TranscriptStatus::off);
  test::turn_transcripts_on(state());
  EXPECT_TRUE(transcripts_ready(state()));
  EXPECT_EQ(look(k_path_key).status, TranscriptStatus::waiting);
}

TEST_F(LookupState, ANewRequestLooksForATeammatesTranscriptOnlyForAContentKeyInAWorkspace) {
  test::turn_transcripts_on(state());
  struct Case {
    const char* what;
    std::string key;
    bool with_share, again;
    TranscriptStatus status;
    bool keeps_share;
  };
  const Case cases[] = {
      {"content key in a workspace", k_content_key, true, false, TranscriptStatus::looking, true},
      {"upper-case digest", std::string(64, 'E'), true, false, TranscriptStatus::looking, true},
      {"a sound track's key", k_content_key + "t2", true, false, TranscriptStatus::looking, true},
      {"asked again", std::string(64, 'a'), true, true, TranscriptStatus::waiting, true},
      {"no workspace", std::string(64, 'b'), false, false, TranscriptStatus::waiting, false},
      {"a path key drops the share", k_path_key, true, false, TranscriptStatus::waiting, false},
      {"63 digits and a track", std::string(63, 'c') + "t2", true, false, TranscriptStatus::waiting,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<TranscriptShare> share;
    if (c.with_share) share = share_in();
    const Transcript answer = look(c.key, share, c.again);
    Transcript expected;
    expected.key = c.key;
    expected.status = c.status;
    expected.version = k_transcript_version;
    EXPECT_EQ(answer, expected);
    const TranscriptJob job = tables().jobs.copy(c.key).value();
    EXPECT_EQ(job.transcript, expected);
    EXPECT_EQ(job.path, k_clip);
    EXPECT_EQ(job.again, c.again);
    EXPECT_EQ(job.share.has_value(), c.keeps_share);
    if (c.keeps_share) {
      EXPECT_EQ(job.share->workspace.value, k_workspace);
      EXPECT_EQ(job.share->project, "p1");
    }
    // A looking request is queued by its look, only when nothing is found.
    const std::vector<std::string> queued = take_queue();
    if (c.status == TranscriptStatus::waiting) {
      EXPECT_EQ(queued, std::vector<std::string>{c.key});
    } else {
      EXPECT_TRUE(queued.empty());
    }
  }
}

TEST_F(LookupState, TwoLookupsInARowMakeOneRequest) {
  test::turn_transcripts_on(state());
  EXPECT_EQ(look(k_path_key).status, TranscriptStatus::waiting);
  // The run moves on; the second lookup answers the job's record as it is now.
  ASSERT_TRUE(tables().jobs.update(k_path_key, [](TranscriptJob& job) {
    job.transcript.status = TranscriptStatus::working;
    job.transcript.done_ms = 1500;
  }));
  const Transcript second = look(k_path_key, std::nullopt, true);
  EXPECT_EQ(second.status, TranscriptStatus::working);
  EXPECT_EQ(second.done_ms, 1500);
  EXPECT_EQ(take_queue(), std::vector<std::string>{k_path_key});
}

TEST_F(LookupState, AJobIsAnsweredBeforeTheKeptFileAndAKeptFileWithoutStartingARun) {
  test::turn_transcripts_on(state());
  const Transcript kept = test::kept_transcript(k_content_key);
  test::keep_transcript(state(), kept);
  EXPECT_EQ(look(k_content_key), kept);
  EXPECT_FALSE(tables().jobs.copy(k_content_key).has_value());
  EXPECT_TRUE(tables().queue.empty());

  put_job(k_content_key, TranscriptStatus::working);
  EXPECT_EQ(look(k_content_key).status, TranscriptStatus::working);
  // The kept answer doesn't need transcripts on: it is already made.
  test::set_transcripts_setting(state(), "off");
  ASSERT_TRUE(tables().jobs.update(
      k_content_key, [](TranscriptJob& job) { job.transcript.status = TranscriptStatus::failed; }));
  tables().jobs.remove_finished();
  EXPECT_EQ(look(k_content_key), kept);
}

TEST_F(LookupState, AKeptTranscriptIsPublishedOnlyWhereItIsNotYetAndOnlyOnceAtATime) {
  const Transcript kept = test::kept_transcript(k_content_key, {3});
  test::keep_transcript(state(), kept);
  TranscriptKeyList& publishing = tables().transcripts_publishing;
  // A publish of the key runs: the lookup answers at once and starts no second one, which would
  // have taken the key off the list when it ended.
  publishing.add(k_content_key);
  EXPECT_EQ(look(k_content_key, share_in()), kept);
  EXPECT_TRUE(publishing.contains(k_content_key));
  publishing.remove_all(k_content_key);

  // Once started, the publish takes the key off the list when it ends, whatever happened (here
  // it fails at once: nobody is signed in).
  EXPECT_EQ(look(k_content_key, share_in()), kept);
  EXPECT_TRUE(test::wait_for([&] { return !publishing.contains(k_content_key); }));
  // Already in the workspace, asked without one, or not finished: nothing is published.
  EXPECT_EQ(look(k_content_key, share_in(3)), kept);
  EXPECT_EQ(look(k_content_key), kept);
  put_job(k_content_key, TranscriptStatus::working);
  EXPECT_EQ(look(k_content_key, share_in()).status, TranscriptStatus::working);
  EXPECT_FALSE(publishing.contains(k_content_key));
}

TEST_F(LookupState, AnActiveRequestCannotBeForgotten) {
  test::keep_transcript(state(), test::kept_transcript(k_content_key));
  for (TranscriptStatus status :
       {TranscriptStatus::looking, TranscriptStatus::waiting, TranscriptStatus::working}) {
    SCOPED_TRACE(std::string(transcript_status_text(status)));
    put_job(k_content_key, status);
    tables().queue.push_back(k_content_key);
    const base::Status forgot = forget_transcript(state(), k_content_key);
    ASSERT_FALSE(forgot);
    EXPECT_EQ(forgot.error().message(), k_transcript_busy);
    EXPECT_EQ(tables().jobs.copy(k_content_key).value().transcript.status, status);
    EXPECT_EQ(take_queue(), std::vector<std::string>{k_content_key});
    EXPECT_TRUE(fs::exists(cache_file(k_content_key)));
  }
}

TEST_F(LookupState, ForgettingDropsAFinishedJobAndTheKeptFile) {
  struct Case {
    const char* what;
    std::optional<TranscriptStatus> job;
    bool kept;
  };
  const Case cases[] = {
      {"done with its file", TranscriptStatus::done, true},
      {"failed, no file", TranscriptStatus::failed, false},
      {"only the file", std::nullopt, true},
      {"nothing at all", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.job) put_job(k_content_key, *c.job);
    if (c.kept) test::keep_transcript(state(), test::kept_transcript(k_content_key));
    EXPECT_TRUE(forget_transcript(state(), k_content_key));
    EXPECT_FALSE(tables().jobs.copy(k_content_key).has_value());
    EXPECT_FALSE(fs::exists(cache_file(k_content_key)));
  }
  // A key that can't name a file has nothing kept to delete.
  EXPECT_TRUE(forget_transcript(state(), "../outside"));
}

TEST_F(LookupState, AKeptFileThatCannotBeDeletedIsAnErrorButTheFinishedJobIsGone) {
  put_job(k_content_key, TranscriptStatus::done);
  // A folder in the file's place with something in it: its removal fails.
  test::put_file(cache_file(k_content_key) / "inside", "x");
  const base::Status forgot = forget_transcript(state(), k_content_key);
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error().message(),
            "Montaro couldn't delete the kept transcript: Directory not empty (os error 39)");
  EXPECT_FALSE(tables().jobs.copy(k_content_key).has_value());
  EXPECT_TRUE(fs::exists(cache_file(k_content_key) / "inside"));
}

}  // namespace
}  // namespace montaro::transcripts
