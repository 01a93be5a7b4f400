// Publishing a transcript on one member's PC and finding, adopting or keeping it on another's,
// against the stand-in service on loopback.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/transcripts/testing/share_members.hpp"
#include "base/base64.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

using Pc = keys::test_pcs::Pc;

using testing::finished_on;
using testing::k_share_key;

class SharePublish : public testing::ShareMembers {
 protected:
  explicit SharePublish(std::vector<std::string> service_args = {})
      : ShareMembers(std::move(service_args)) {}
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
  // The first three characters, the `z1:` mark, were cut off before decoding. What is left unpacks
  // to the JSON of a transcript without `shared_in` or `from_other_pc`.
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, transcript_to_json(finished_on("Ann's GPU (Vulkan)")));

  SharedLook found = look(bob);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  Transcript expected = finished_on("Ann's GPU (Vulkan)");
  // The stored body says nothing of this; the mark is set when the document is read.
  expected.from_other_pc = true;
  EXPECT_EQ(found.transcript, expected);

  // Bob's job carries a path of its own, to show that adopting replaces the transcript and leaves
  // the rest of the job alone.
  TranscriptJob waiting;
  waiting.transcript.key = k_share_key;
  waiting.transcript.status = TranscriptStatus::looking;
  waiting.path = "/clips/A001.mov";
  waiting.share = share();
  tables(bob).jobs.put(waiting);
  ASSERT_TRUE(bob.wait(adopt_shared_transcript(bob.core.app, k_share_key, share())));
  // Of the marks, adoption sets `shared_in` to the one workspace the document came from.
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

// With `again` false Bob's document stays and Ann's record is merely marked as shared; with
// `again` true her transcript takes its place.
TEST_F(SharePublish, AgainDecidesWhetherAnotherPcsTranscriptIsReplaced) {
  put_doc(bob, *blinded_id(bob), finished_on("Bob's CPU"));
  const auto before = stored(*blinded_id(ann));
  ASSERT_TRUE(before);

  Transcript mine = finished_on("Ann's GPU (Vulkan)");
  // An id already on the list shows that publishing adds to the list and does not replace it.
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
  // The 99 is gone because the job's record, whose list was empty, was published and then written
  // over the kept file.
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{ws.value});
  EXPECT_EQ(tables(ann).jobs.copy(k_share_key)->transcript.shared_in,
            std::vector<std::int64_t>{ws.value});
}

TEST_F(SharePublish, AnOlderDocumentIsReadWhenTheBlindedOneIsAbsent) {
  // Only the older id holds a document here, so the look gets past the absent blinded one and
  // finds it through the list.
  put_doc(bob, legacy_id(), finished_on("an older PC"));
  SharedLook found = look(ann);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  EXPECT_EQ(found.transcript->device, "an older PC");
  // A damaged older document is not found, and publishing then uploads under the blinded id.
  auto damaged = documents::put_workspace_doc(bob.client(), ws, legacy_id(), "project:p1", "z1:!!");
  ASSERT_TRUE(damaged);
  EXPECT_EQ(look(ann).kind, SharedLook::Kind::not_found);
}

TEST_F(SharePublish, ThePublishTaskTakesItsKeyOffTheListWhenItEnds) {
  write_cached_transcript(data(ann), finished_on("Ann's CPU"));
  // No transcript exists for this key, so its task ends early, and the key has to leave the list
  // on that path too.
  const std::string nothing_kept(64, '0');
  for (const std::string& key : {k_share_key, nothing_kept}) {
    tables(ann).transcripts_publishing.add(key);
    // Added a second time on purpose: one task ending has to remove both entries.
    tables(ann).transcripts_publishing.add(key);
    start_publish_transcript_task(ann.core.app, key, share());
  }
  // The tasks run detached, so the list is polled. A key leaves it after publish_transcript has
  // finished, which means the kept file can be checked right away.
  ASSERT_TRUE(test::wait_for([&] {
    return !tables(ann).transcripts_publishing.contains(k_share_key) &&
           !tables(ann).transcripts_publishing.contains(nothing_kept);
  }));
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{ws.value});
  EXPECT_EQ(look(bob).kind, SharedLook::Kind::found);
}

TEST_F(SharePublish, NothingWithoutAFinishedTranscript) {
  Transcript working = finished_on("Ann's CPU");
  // The job is not done and no file is kept, so there is no finished record and publishing stops
  // before it asks the service.
  working.status = TranscriptStatus::working;
  TranscriptJob job;
  job.transcript = working;
  tables(ann).jobs.put(job);
  publish(ann, false);
  EXPECT_FALSE(stored(*blinded_id(ann)));
}

class SharePublishGone : public SharePublish {
 protected:
  // Reads of single documents answer 404, while the list of transcripts still works.
  SharePublishGone() : SharePublish({"--fail-request", "GET /v1/workspaces/*/docs/* 404"}) {}
};

TEST_F(SharePublishGone, AServiceWithoutDocumentsGetsNothing) {
  write_cached_transcript(data(ann), finished_on("Ann's CPU"));
  EXPECT_EQ(look(ann).kind, SharedLook::Kind::gone);
  publish(ann, false);
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{});
  // The list is not covered by the failing request, so it can show that nothing was uploaded.
  auto listed = documents::list_transcript_docs(ann.client(), ws);
  ASSERT_TRUE(listed) << listed.error().full_text();
  EXPECT_TRUE(listed->empty());
}

TEST_F(SharePublish, AFailedUploadSaysSoAndLeavesSharedIn) {
  write_cached_transcript(data(ann), finished_on("Ann's CPU"));
  // The look fails as well, but quietly and as not found. Publishing therefore goes on to the
  // upload, whose failure is the one that gets printed.
  service.stop();
  ::testing::internal::CaptureStderr();
  publish(ann, false);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "transcript " + k_share_key +
                      " not shared: Montaro can't reach its server. Check this PC's internet "
                      "connection; Montaro keeps trying.\n");
  // With the list still empty, a later lookup of the kept transcript tries again.
  EXPECT_EQ(cached(ann)->shared_in, std::vector<std::int64_t>{});
}

class SharePublishOldList : public SharePublish {
 protected:
  // Only the list answers 404, as from a service without that endpoint; documents can still be
  // read one by one.
  SharePublishOldList()
      : SharePublish({"--fail-request", "GET /v1/workspaces/*/transcripts 404"}) {}
};

TEST_F(SharePublishOldList, WithoutTheListTheOlderDocumentIsAskedForDirectly) {
  put_doc(bob, legacy_id(), finished_on("an older PC"));
  // The missing list must not be taken for a missing document: the look asks for the older id
  // directly.
  SharedLook found = look(ann);
  ASSERT_EQ(found.kind, SharedLook::Kind::found);
  EXPECT_EQ(found.transcript->device, "an older PC");
}

}  // namespace
}  // namespace montaro::transcripts
