// The reconciler moves the older, unblinded transcript documents of this user's PCs to the
// blinded id, leaves damaged ones and other users' ones alone, and sweeps on its timers.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/core/settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/transcripts/share_docs_task.hpp"
#include "app/transcripts/testing/share_members.hpp"
#include "base/testing/manual_timers.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::transcripts {
namespace {

using testing::finished_on;
using testing::k_share_key;
using testing::Pc;

// `B` counts as a hexadecimal digit, so 64 of them have the shape of a content key, and
// is_legacy_transcript_doc_id accepts the older id built from it.
const std::string k_bobs_key(64, 'B');

std::string older_id(const std::string& key) { return "transcript:" + key; }

class ShareDocsTask : public testing::ShareMembers {
 protected:
  void sweep(Pc& pc) { pc.wait(transcript_docs_sweep(pc.core.app)); }
  // A failed listing marks the test as failed and gives an empty list. The ids are sorted so
  // nothing depends on the order the service returns them in.
  std::vector<std::string> listed() {
    auto list = documents::list_transcript_docs(lister->client(), ws);
    EXPECT_TRUE(list) << list.error().full_text();
    std::vector<std::string> ids;
    if (list) {
      for (const auto& head : *list) ids.push_back(head.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  bool listed_has(const std::string& id) {
    const auto ids = listed();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  // Empty for three different reasons: no blinded id could be made, the service gave no document,
  // or the body did not decode for this key.
  std::optional<Transcript> at_blinded(Pc& pc, const std::string& key) {
    const auto id = transcript_doc_key(pc.keys(), ws, key);
    if (!id) return std::nullopt;
    auto reply = documents::get_workspace_doc(pc.client(), ws, *id);
    if (!reply || !std::holds_alternative<server::Doc>(*reply)) return std::nullopt;
    return decode_transcript_doc(std::get<server::Doc>(*reply).body, key);
  }
  // A test that takes Bob out of the workspace has to point this at another member before it calls
  // listed().
  Pc* lister = &bob;  // whose PC lists the workspace's documents for the checks
  // Stores `body` unencoded, which lets a test plant one that does not decode. A failed ASSERT
  // leaves this helper but not the test that called it.
  void put_body(Pc& pc, const std::string& id, const std::string& body) {
    auto put = documents::put_workspace_doc(pc.client(), ws, id, "project:p1", body);
    ASSERT_TRUE(put) << put.error().full_text();
  }
};

TEST_F(ShareDocsTask, MovesOwnOlderDocumentsAndLeavesTheRest) {
  Transcript bobs = finished_on("Bob's CPU");
  bobs.key = k_bobs_key;
  // 64 times `d` is a well-formed key, so this document stays put because of its body and not
  // because of its id.
  const std::string damaged_key(64, 'd');
  put_doc(ann, older_id(k_share_key), finished_on("Ann's old PC"));
  put_body(ann, older_id(damaged_key), "z1:not base64!");
  put_doc(bob, older_id(k_bobs_key), bobs);

  sweep(ann);
  const auto moved = at_blinded(ann, k_share_key);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->device, "Ann's old PC");
  // The scope has to come along with the move, or the document would lose its tie to the project.
  EXPECT_EQ(stored(*transcript_doc_key(ann.keys(), ws, k_share_key))->scope, "project:p1");
  EXPECT_FALSE(listed_has(older_id(k_share_key)));
  EXPECT_TRUE(listed_has(older_id(damaged_key)));  // never moved, never deleted
  EXPECT_FALSE(at_blinded(ann, damaged_key));
  EXPECT_TRUE(listed_has(older_id(k_bobs_key)));  // Bob's PCs move his
  EXPECT_FALSE(at_blinded(ann, k_bobs_key));

  // Bob's sweep moves the document Ann's left alone, and the damaged one outlasts this second
  // sweep as well.
  sweep(bob);
  EXPECT_FALSE(listed_has(older_id(k_bobs_key)));
  ASSERT_TRUE(at_blinded(bob, k_bobs_key));
  EXPECT_EQ(at_blinded(bob, k_bobs_key)->device, "Bob's CPU");
  EXPECT_TRUE(listed_has(older_id(damaged_key)));
}

TEST_F(ShareDocsTask, AnAlreadyMovedDocumentJustLosesItsOlderCopy) {
  // Both ids hold a document for the same key, and the device names tell them apart. The blinded
  // one has to win: the sweep deletes the older copy without writing its body over the newer.
  put_doc(ann, *transcript_doc_key(ann.keys(), ws, k_share_key), finished_on("the newer PC"));
  put_doc(ann, older_id(k_share_key), finished_on("the older PC"));
  sweep(ann);
  EXPECT_FALSE(listed_has(older_id(k_share_key)));
  EXPECT_EQ(at_blinded(ann, k_share_key)->device, "the newer PC");
}

TEST_F(ShareDocsTask, TheOwnerMovesTheDocumentOfAPcThatHasLeft) {
  put_doc(bob, older_id(k_share_key), finished_on("Bob's CPU"));
  const server::UserId bobs_id(std::stoll(*bob.core.setting("user_id")));
  // Bob stores the document first and is removed afterwards, so when Ann sweeps its writer is no
  // longer a member.
  ASSERT_TRUE(server::delete_ws_member(ann.client(), ws, bobs_id));
  // Bob can no longer stand for a member who lists this workspace, so the checks list through Ann.
  lister = &ann;
  sweep(ann);
  EXPECT_FALSE(listed_has(older_id(k_share_key)));
  ASSERT_TRUE(at_blinded(ann, k_share_key));
  EXPECT_EQ(at_blinded(ann, k_share_key)->device, "Bob's CPU");
}

TEST_F(ShareDocsTask, SignedOutSweepsDoNothing) {
  put_doc(ann, older_id(k_share_key), finished_on("Ann's old PC"));
  {
    // The inner block lets go of the database before the sweep starts, so the sweep can use it.
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "session_token"));
  }
  sweep(ann);
  EXPECT_TRUE(listed_has(older_id(k_share_key)));
  // Asked through Bob, who is still signed in. Ann's own read could come back empty merely because
  // her session is gone.
  EXPECT_FALSE(at_blinded(bob, k_share_key));
}

TEST_F(ShareDocsTask, SweepsAMinuteAfterTheStartThenAfterEachRest) {
  base::testing::ManualTimers timers;
  start_transcript_docs_task(ann.core.app, timers);
  // The task runs on the runtime's own threads, so its first wait must be registered before the
  // clock is moved.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  EXPECT_EQ(timers.pending().front(), k_docs_first_wait);
  put_doc(ann, older_id(k_share_key), finished_on("Ann's old PC"));

  // 59 of the 60 seconds pass and nothing may move yet; the one second after that completes the
  // wait and starts the sweep.
  timers.advance(k_docs_first_wait - std::chrono::seconds(1));
  EXPECT_TRUE(listed_has(older_id(k_share_key)));
  timers.advance(std::chrono::seconds(1));
  // The sweep has ended once the task rests.
  ASSERT_TRUE(test::wait_for([&] {
    // The pending wait shows where the task is: 3600 seconds means it rests after a sweep, 60
    // seconds means it waits to begin one.
    const auto waits = timers.pending();
    return waits.size() == 1 && waits.front() == k_docs_rest;
  }));
  EXPECT_FALSE(listed_has(older_id(k_share_key)));
  ASSERT_TRUE(at_blinded(ann, k_share_key));

  // The next sweep comes a minute after the rest, not sooner.
  const std::string next_key(64, '7');
  Transcript next = finished_on("Ann's old PC");
  next.key = next_key;
  // Stored while the task rests, so the sweep that just ended cannot have moved it.
  put_doc(ann, older_id(next_key), next);
  // Ends the rest and nothing more. The task then takes its 60 second wait, so 3660 seconds lie
  // between the end of one sweep and the start of the next.
  timers.advance(k_docs_rest);
  ASSERT_TRUE(test::wait_for([&] {
    const auto waits = timers.pending();
    return waits.size() == 1 && waits.front() == k_docs_first_wait;
  }));
  EXPECT_TRUE(listed_has(older_id(next_key)));
  timers.advance(k_docs_first_wait);
  ASSERT_TRUE(test::wait_for([&] {
    const auto waits = timers.pending();
    return waits.size() == 1 && waits.front() == k_docs_rest;
  }));
  EXPECT_FALSE(listed_has(older_id(next_key)));
  // `timers` is a local and is destroyed before the fixture, so the runtime has to stop the task
  // that waits on it first.
  ann.core.runtime.shutdown();
}

}  // namespace
}  // namespace montaro::transcripts
