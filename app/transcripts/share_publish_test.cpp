// Publishing a transcript on one member's PC and finding, adopting or keeping it on another's,
// against the stand-in service on loopback.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/documents/documents.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/transcripts/share_doc_body.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_doc_key.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "base/base64.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::transcripts {
namespace {

using Pc = keys::test_pcs::Pc;

const std::string k_share_key(64, 'e');

Transcript finished_on(const std::string& device) {
  Transcript t;
  t.key = k_share_key;
  t.status = TranscriptStatus::done;
  t.version = k_transcript_version;
  t.segments = {Segment{0, 900, "Rolling.", {Word{0, 900, "Rolling."}}}};
  t.done_ms = 900;
  t.device = device;
  return t;
}

// Two members who both hold the workspace's key; extra stand-in options per test.
class SharePublish : public test::TwoMembersTest {
 protected:
  explicit SharePublish(std::vector<std::string> service_args = {})
      : TwoMembersTest(std::move(service_args)) {}

  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    for (Pc* pc : {&bob, &ann, &bob}) {
      auto done = test::key_round(pc->core, keys::workspace_key_upkeep());
      ASSERT_TRUE(done) << done.error().full_text();
    }
    ASSERT_TRUE(blinded_id(ann));
    ASSERT_EQ(blinded_id(ann), blinded_id(bob));
  }

  static std::string legacy_id() { return "transcript:" + k_share_key; }
  TranscriptShare share() const { return TranscriptShare{ws, std::string("p1")}; }
  std::optional<std::string> blinded_id(Pc& pc) { return transcript_doc_key(pc.keys(), ws, k_share_key); }
  const std::filesystem::path& data(Pc& pc) { return pc.core.t.state->data_folder(); }
  std::optional<Transcript> cached(Pc& pc) { return read_cached_transcript(data(pc), k_share_key); }
  void publish(Pc& pc, bool again) { pc.wait(publish_transcript(pc.core.app, k_share_key, share(), again)); }
  SharedLook look(Pc& pc) { return pc.wait(look_for_shared_transcript(pc.core.app, k_share_key, share())); }
  TranscriptTables& tables(Pc& pc) { return transcript_tables(*pc.core.t.state); }
  // The stored document of the id as Ann's PC opens it; none when there is none.
  std::optional<server::Doc> stored(const std::string& id) {
    auto reply = documents::get_workspace_doc(ann.client(), ws, id);
    if (!reply) return std::nullopt;
    if (auto* doc = std::get_if<server::Doc>(&*reply)) return *doc;
    return std::nullopt;
  }
  void put_doc(Pc& pc, const std::string& id, const Transcript& record) {
    auto put = documents::put_workspace_doc(pc.client(), ws, id, "project:p1",
                                            *encode_transcript_doc(record));
    ASSERT_TRUE(put) << put.error().full_text();
  }
};

TEST_F(SharePublish, PublishedOnOnePcIsFoundAndAdoptedOnAnother) {
  write_cached_transcript(data(ann), finished_on("Ann's GPU (Vulkan)"));
  publish(ann, false);

  auto kept = cached(ann);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->shared_in, std::vector<std::int64_t>{ws.value});
  EXPECT_FALSE(kept->from_other_pc);
  const auto doc = stored(*blinded_id(ann));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->scope, "project:p1");
  // The body carries none of Ann's own marks.
  auto inside = unpack_one_frame(*base::base64_decode(std::string_view(doc->body).substr(3)),
                                 k_max_unpacked_transcript);
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, transcript_to_json(finished_on("Ann's GPU (Vulkan)")));

  SharedLook found = look(bob);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  Transcript expected = finished_on("Ann's GPU (Vulkan)");
  expected.from_other_pc = true;
  EXPECT_EQ(found.transcript, expected);

  TranscriptJob waiting;
  waiting.transcript.key = k_share_key;
  waiting.transcript.status = TranscriptStatus::looking;
  waiting.path = "/clips/A001.mov";
  waiting.share = share();
  tables(bob).jobs.put(waiting);
  ASSERT_TRUE(bob.wait(adopt_shared_transcript(bob.core.app, k_share_key, share())));
  expected.shared_in = {ws.value};
  EXPECT_EQ(cached(bob), expected);
  auto job = tables(bob).jobs.copy(k_share_key);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->transcript, expected);
  EXPECT_EQ(job->path, "/clips/A001.mov");
  EXPECT_TRUE(bob.core.t.events->saw("transcript-changed"));

  // Nothing there for another key: nothing adopted, nothing kept.
  const std::string other(64, 'f');
  EXPECT_FALSE(bob.wait(adopt_shared_transcript(bob.core.app, other, share())));
  EXPECT_FALSE(read_cached_transcript(data(bob), other));
}

TEST_F(SharePublish, AgainDecidesWhetherAnotherPcsTranscriptIsReplaced) {
  put_doc(bob, *blinded_id(bob), finished_on("Bob's CPU"));
  const auto before = stored(*blinded_id(ann));
  ASSERT_TRUE(before);

  Transcript mine = finished_on("Ann's GPU (Vulkan)");
  mine.shared_in = {99};
  write_cached_transcript(data(ann), mine);
  publish(ann, false);
  EXPECT_EQ(stored(*blinded_id(ann))->body, before->body);  // nothing uploaded
  EXPECT_EQ(cached(ann)->shared_in, (std::vector<std::int64_t>{99, ws.value}));

  // A finished job's record goes before the kept file, and its `sharedIn` follows.
  TranscriptJob job;
  job.transcript = finished_on("Ann's second run");
  tables(ann).jobs.put(job);
  publish(ann, true);
  const auto after = decode_transcript_doc(stored(*blinded_id(ann))->body, k_share_key);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->device, "Ann's second run");
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{ws.value});
  EXPECT_EQ(tables(ann).jobs.copy(k_share_key)->transcript.shared_in,
            std::vector<std::int64_t>{ws.value});
}

TEST_F(SharePublish, AnOlderDocumentIsReadWhenTheBlindedOneIsAbsent) {
  put_doc(bob, legacy_id(), finished_on("an older PC"));
  SharedLook found = look(ann);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  EXPECT_EQ(found.transcript->device, "an older PC");
  // A damaged older document is not found, and publishing then uploads under the blinded id.
  auto damaged = documents::put_workspace_doc(bob.client(), ws, legacy_id(), "project:p1", "z1:!!");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(look(ann).kind, SharedLook::Kind::not_found);
}

TEST_F(SharePublish, NothingWithoutAFinishedTranscript) {
  Transcript working = finished_on("Ann's CPU");
  working.status = TranscriptStatus::working;
  TranscriptJob job;
  job.transcript = working;
  tables(ann).jobs.put(job);
  publish(ann, false);
  EXPECT_FALSE(stored(*blinded_id(ann)));
}

class SharePublishGone : public SharePublish {
 protected:
  SharePublishGone() : SharePublish({"--fail-request", "GET /v1/workspaces/*/docs/* 404"}) {}
};

TEST_F(SharePublishGone, AServiceWithoutDocumentsGetsNothing) {
  write_cached_transcript(data(ann), finished_on("Ann's CPU"));
  EXPECT_EQ(look(ann).kind, SharedLook::Kind::gone);
  publish(ann, false);
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{});
  auto listed = documents::list_transcript_docs(ann.client(), ws);
  ASSERT_TRUE(listed) << listed.error().full_text();
  EXPECT_TRUE(listed->empty());
}

TEST_F(SharePublish, AFailedUploadSaysSoAndLeavesSharedIn) {
  write_cached_transcript(data(ann), finished_on("Ann's CPU"));
  service.stop();
  testing::internal::CaptureStderr();
  publish(ann, false);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "transcript " + k_share_key +
                      " not shared: Montaro can't reach its server. Check this PC's internet "
                      "connection; Montaro keeps trying.\n");
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{});
}

class SharePublishOldList : public SharePublish {
 protected:
  SharePublishOldList() : SharePublish({"--fail-request", "GET /v1/workspaces/*/transcripts 404"}) {}
};

TEST_F(SharePublishOldList, WithoutTheListTheOlderDocumentIsAskedForDirectly) {
  put_doc(bob, legacy_id(), finished_on("an older PC"));
  SharedLook found = look(ann);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  EXPECT_EQ(found.transcript->device, "an older PC");
}

}  // namespace
}  // namespace montaro::transcripts
