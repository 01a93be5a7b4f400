// A shared project's transcript between two PCs of a workspace on the stand-in service: Ann's PC
// transcribes the clip with the real worker and publishes it; Bob's PC, with no worker program to
// be found, takes hers; and the reconciler moves an older unblinded document and leaves a damaged
// one alone.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/core/settings.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/share_docs_task.hpp"
#include "app/transcripts/testing/share_members.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/json_quoted.hpp"
#include "transcribe/testing/test_model.hpp"
#include "transcribe/testing/test_vad_model.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using test::jq;
using transcripts::testing::Pc;

std::string legacy_doc_id(const std::string& key) { return "transcript:" + key; }

class TranscriptsBetweenTwoPcs : public transcripts::testing::ShareMembers {
 protected:
  void transcripts_on(Pc& pc) {
    const fs::path model = transcripts::speech_model_path(data(pc));
    fs::create_directories(model.parent_path());
    transcribe::testing::write_test_model(model);
    transcribe::testing::write_test_vad_model(transcripts::vad_model_path_beside(model));
    pc.core.t.set("transcripts", "on");
  }
  // The clip's transcript as the page asks for it within the shared project, once it is settled
  // (or whatever it last was past the deadline).
  nlohmann::json settled(Pc& pc, const fs::path& clip, const std::string& sha256,
                         const std::function<bool(const nlohmann::json&)>& holds) {
    const std::string args = "{\"path\":" + jq(clip.string()) + ",\"sha256\":" + jq(sha256) +
                             ",\"workspace\":" + std::to_string(ws.value) + ",\"project\":\"p1\"}";
    nlohmann::json last;
    EXPECT_TRUE(test::wait_for(
        [&] {
          last = nlohmann::json::parse(pc.core.call("transcript_for", args).json);
          return holds(last) || last["status"] == "failed";
        },
        std::chrono::seconds(240)))
        << last.dump();
    return last;
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    auto list = documents::list_transcript_docs(ann.client(), ws);
    EXPECT_TRUE(list) << list.error().full_text();
    if (list) {
      for (const auto& head : *list) ids.push_back(head.id);
    }
    return ids;
  }
  bool listed(const std::string& id) {
    const auto ids = listed_ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  test::TempDir media;
};

TEST_F(TranscriptsBetweenTwoPcs, OnePcTranscribesTheOtherTakesItAndOlderDocumentsAreMoved) {
  ASSERT_TRUE(test::have_ffmpeg());
  const fs::path anns_clip = media / "Ann" / "Scene 1.wav";
  ASSERT_TRUE(test::make_media("-f lavfi -i sine=frequency=330:duration=2 -ac 1 -c:a pcm_s16le",
                               anns_clip));
  const fs::path bobs_clip = media / "Bob" / "Scene 1.wav";
  fs::create_directories(bobs_clip.parent_path());
  fs::copy_file(anns_clip, bobs_clip);
  const std::string sha256 = engine::blobs::sha256_hex(test::read_file(anns_clip));
  transcripts_on(ann);
  // Bob's PC has transcripts on, yet never runs its model here.
  test::put_file(transcripts::speech_model_path(data(bob)), "model");
  bob.core.t.set("transcripts", "on");

  nlohmann::json anns;
  {
    fs::create_directories(media / "workers");
    fs::copy_file(test::build_dir() / "transcribe" / "montaro-transcribe-cpu",
                  media / "workers" / "montaro-transcribe-cpu");
    test::EnvGuard workers("MONTARO_TRANSCRIBE_DIR", (media / "workers").string());
    anns = settled(ann, anns_clip, sha256, [&](const nlohmann::json& t) {
      return t["status"] == "done" && t["sharedIn"] == nlohmann::json::array({ws.value});
    });
    ASSERT_EQ(anns["status"], "done") << anns.dump();
    EXPECT_EQ(anns["fromOtherPc"], false);
    EXPECT_EQ(anns["device"], "CPU");
  }
  const auto published_id = transcripts::transcript_doc_key(ann.keys(), ws, sha256);
  ASSERT_TRUE(published_id);
  EXPECT_TRUE(stored(*published_id));

  // No worker program anywhere for Bob's PC: the environment names none and the build tree
  // beside the test program is not looked in.
  test::EnvGuard no_workers("MONTARO_TRANSCRIBE_DIR", std::nullopt);
  transcripts::QueueHooks hooks;
  hooks.beside_program = false;
  transcripts::set_queue_hooks_for_tests(std::move(hooks));
  EXPECT_EQ(nlohmann::json::parse(bob.core.call("transcript_settings").json)["helperMissing"],
            true);
  nlohmann::json bobs = settled(bob, bobs_clip, sha256,
                                [](const nlohmann::json& t) { return t["status"] == "done"; });
  EXPECT_EQ(bobs["fromOtherPc"], true) << bobs.dump();
  EXPECT_EQ(bobs["segments"], anns["segments"]);
  EXPECT_EQ(bobs["device"], "CPU");
  transcripts::reset_queue_hooks_for_tests();

  // Older documents under the unblinded id, written by Ann's PC: a whole one and a damaged one.
  transcripts::Transcript older = transcripts::testing::finished_on("Ann's old PC");
  older.key = std::string(64, 'c');
  const std::string damaged_key(64, 'd');
  put_doc(ann, legacy_doc_id(older.key), older);
  auto damaged = documents::put_workspace_doc(ann.client(), ws, legacy_doc_id(damaged_key),
                                              "project:p1", "z1:not base64!");
  ASSERT_TRUE(damaged) << damaged.error().full_text();

  ann.wait(transcripts::transcript_docs_sweep(ann.core.app));

  const auto moved_id = transcripts::transcript_doc_key(ann.keys(), ws, older.key);
  ASSERT_TRUE(moved_id);
  const auto moved = stored(*moved_id);
  ASSERT_TRUE(moved);
  const auto record = transcripts::decode_transcript_doc(moved->body, older.key);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->device, "Ann's old PC");
  EXPECT_FALSE(listed(legacy_doc_id(older.key)));
  EXPECT_TRUE(listed(legacy_doc_id(damaged_key)));  // neither moved nor deleted
  EXPECT_FALSE(stored(*transcripts::transcript_doc_key(ann.keys(), ws, damaged_key)));
}

}  // namespace
}  // namespace montaro::e2e
