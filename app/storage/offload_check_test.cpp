/*
 * Drives the whole check from Bob's PC against a test service, with Ann as the sharer and time in
 * the test's hands. `start` runs the coroutine from another thread; the test waits until it sleeps
 * on its timer, reads the nonce from the ask, files answers and calls `poll` to move time on until
 * the check ends. Answers are filed only while the check sleeps, so the next listing sees them.
 * The reply, the slot and the documents left at the service are then compared.
 */
#include "app/storage/offload_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/storage/testing/offload_pcs.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::storage {
namespace {

using namespace std::chrono_literals;
using testing::catalog_item;

// The service here guards no PC's documents, so that answers filed under another PC's id reach
// the check as they would from a service that let them through.
class OffloadCheckTest : public testing::OffloadPcsTest {
 protected:
  OffloadCheckTest() : OffloadPcsTest({"--without-device-doc-rule"}) {}

  // Ann's folder 1, downloaded by Bob: two copies as announced, one missing, one of another
  // length, one without a SHA-256.
  void SetUp() override {
    OffloadPcsTest::SetUp();
    // A fatal failure in the base `SetUp` returns only from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    announce(ann, ann_doc(1),
             {catalog_item("a.mov", "frames a"),
              catalog_item("sub/b.wav", "sound"),
              catalog_item("missing.mov", "gone"),
              catalog_item("short.mov", "long enough"),
              {"nosha.mov", 2, std::string(64, 'b'), 0, ""}});
    dest = place(ann_doc(1), "Footage");
    test::put_file(dest / "a.mov", "frames a");
    test::put_file(dest / "sub/b.wav", "sound");
    // 5 bytes against the 11 announced, so the length rules it out.
    test::put_file(dest / "short.mov", "short");
    // The length matches the announced 2, which leaves the missing digest as the reason to skip
    // it.
    test::put_file(dest / "nosha.mov", "xx");
  }

  // A future from `std::async` blocks in its destructor until the task is done, so a test must
  // bring its check to an end.
  std::future<base::Result<OffloadCheckReply>> start(OffloadCheckArgs args) {
    return std::async(std::launch::async, [this, args = std::move(args)] {
      OffloadWaits waits{timers, [this](const server::ApiClient& c, server::WorkspaceId w) {
                           ++listings;
                           // The count includes the listing made before the ask is written, so the
                           // first poll is number 2.
                           if (fail_from && listings >= *fail_from)
                             return base::Result<std::vector<server::Doc>>(base::fail("offline"));
                           return documents::fresh_workspace_docs(c, w);
                         }};
      return runtime::wait_for_coroutine(
          bob.core.runtime,
          ask_to_offload(bob.core.app, *bob.core.t.state, args, std::move(waits), slot));
    });
  }
  // Once the check sleeps before its next look, moves time on to it; false when it ended.
  bool poll(std::future<base::Result<OffloadCheckReply>>& check) {
    // Waiting for the sleep alone would run into the time limit when the check has already ended.
    const bool sleeping = test::wait_for([&] {
      return timers.pending().size() == 1 || check.wait_for(0s) == std::future_status::ready;
    });
    EXPECT_TRUE(sleeping);
    if (check.wait_for(0s) == std::future_status::ready) return false;
    // Exactly one poll interval, so each call lets the check take one look.
    timers.advance(k_answer_poll);
    return true;
  }
  // Polls until the check ends; answers how many looks it took.
  int polls_to_end(std::future<base::Result<OffloadCheckReply>>& check) {
    // The last call, which finds the check ended, isn't counted; the result is the number of
    // intervals that passed.
    int polls = 0;
    while (poll(check)) ++polls;
    return polls;
  }
  OffloadCheckArgs whole_workspace() const { return {ws.value, std::nullopt, std::nullopt}; }

  // The running check holds references to `timers` and `slot`, so they belong to the fixture,
  // which outlives a test's local future.
  runtime::testing::ManualTimers timers;
  PendingOffloadSlot slot;
  // Atomic because the check's listings run on other threads than the test.
  std::atomic<int> listings{0};
  // Read from those threads without a lock, so it has to be set before `start`.
  std::optional<int> fail_from;
  fs::path dest;
};

TEST_F(OffloadCheckTest, TheFirstAnswerOfTheSharingPcEndsTheWait) {
  auto check = start(whole_workspace());
  // The check starts its timer only after the ask was written, so a pending timer means that the
  // nonce can be read.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  const std::string nonce = asked_nonce();
  EXPECT_TRUE(is_offload_nonce(nonce));
  // Ann holds a.mov; her pair for a folder of Bob's counts for nothing.
  answer(ann, ann_device, nonce, "Ann's PC", {{ann_doc(1), "a.mov"}, {bob_doc(1), "sub/b.wav"}});
  EXPECT_EQ(polls_to_end(check), 1);
  auto reply = check.get();
  ASSERT_TRUE(reply) << reply.error().full_text();
  const std::uint64_t both = std::string("frames a").size() + std::string("sound").size();
  // Two candidates of 8 and 5 bytes make 13 in all, of which Ann's valid pair confirms the 8 of
  // a.mov.
  EXPECT_EQ(*reply, (OffloadCheckReply{nonce, 2, both, 1, 8, {"sub/b.wav"}, {"Ann's PC"}}));
  EXPECT_EQ(json::to_json(*reply).substr(0, 10), R"({"nonce":")");
  // Both the ask and the answer that ended the wait are gone once the reply is there.
  EXPECT_TRUE(doc_ids(std::string(k_ask_prefix)).empty());
  EXPECT_TRUE(doc_ids(std::string(k_answer_prefix)).empty());
  auto pending = slot.take(nonce, timers.now());
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->confirmed.size(), 1u);
  EXPECT_EQ(pending->confirmed[0],
            (OffloadCandidate{ann_doc(1), "a.mov", catalog_item("a.mov", "frames a").sha256, 8,
                              dest / "a.mov"}));
  EXPECT_EQ(pending->workspace, ws.value);
  EXPECT_EQ(pending->project, std::nullopt);
}

TEST_F(OffloadCheckTest, OnlyTheWriterOfTheShareConfirmsAndWithoutItTheWaitLasts90Seconds) {
  auto check = start(whole_workspace());
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  const std::string nonce = asked_nonce();
  // Bob's own answer names him; one he files under Ann's id is no answer at all.
  answer(bob, bob_device, nonce, "Bob's PC", {{ann_doc(1), "a.mov"}});
  // The id names Ann's device but the service records Bob's as the writer, so `read_answers` drops
  // it.
  answer(bob, ann_device, nonce, "Not Ann", {{ann_doc(1), "a.mov"}, {ann_doc(1), "sub/b.wav"}});
  // Ann never counts as having answered, so the loop runs to its limit: 90 s in steps of 3 s.
  EXPECT_EQ(polls_to_end(check), 30);
  auto reply = check.get();
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->confirmed_files, 0u);
  EXPECT_EQ(reply->kept, (std::vector<std::string>{"a.mov", "sub/b.wav"}));
  // Bob's PC is listed as having answered although its pair confirms nothing in Ann's share.
  EXPECT_EQ(reply->answered_by, (std::vector<std::string>{"Bob's PC"}));
  // A check that confirms nothing still fills the slot, with an empty list.
  auto pending = slot.take(nonce, timers.now());
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->confirmed.empty());
  EXPECT_TRUE(doc_ids(std::string(k_ask_prefix)).empty());
}

TEST_F(OffloadCheckTest, ANewerAnswerOfTheSameDeviceReplacesTheOlder) {
  auto check = start(whole_workspace());
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  const std::string nonce = asked_nonce();
  answer(ann, ann_device, nonce, "Ann's PC", {{ann_doc(1), "a.mov"}});
  answer(ann, ann_device, nonce, "Ann's PC", {{ann_doc(1), "sub/b.wav"}});
  EXPECT_EQ(polls_to_end(check), 1);
  auto reply = check.get();
  ASSERT_TRUE(reply);
  // The two answers aren't united: a.mov is kept although the older one listed it.
  EXPECT_EQ(reply->kept, (std::vector<std::string>{"a.mov"}));
}

TEST_F(OffloadCheckTest, ChecksWithNothingToAskWriteNoDocument) {
  announce(ann, ann_doc(2), {catalog_item("p.mov", "project file")}, "p1");
  const fs::path project_dest = place(ann_doc(2), "Project");
  test::put_file(project_dest / "p.mov", "project file");
  // Bob's own shared folder, though a copy of it lies in a download place.
  announce(bob, bob_doc(1), {catalog_item("own.mov", "mine")});
  test::put_file(place(bob_doc(1), "Own") / "own.mov", "mine");
  struct Case {
    const char* name;
    OffloadCheckArgs args;
  };
  // The first case tells an empty list from no list. The last names a file that is downloaded, but
  // its share belongs to p1 and the check names no project.
  const Case cases[] = {
      {"an empty list of files",
       {ws.value, std::nullopt, std::vector<std::pair<std::string, std::string>>{}}},
      {"files of no downloaded folder", {ws.value, std::nullopt, {{{bob_doc(1), "own.mov"}}}}},
      {"another project", {ws.value, "p2", std::nullopt}},
      {"a project's file asked without the project",
       {ws.value, std::nullopt, {{{ann_doc(2), "p.mov"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No time has to be moved on here, since these checks end before their first sleep.
    auto reply = start(c.args).get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), k_nothing_downloaded);
    EXPECT_TRUE(doc_ids(std::string(k_ask_prefix)).empty());
    EXPECT_EQ(timers.started(), 0);
  }
}

TEST_F(OffloadCheckTest, AProjectCheckAsksOnlyForThatProjectsFiles) {
  announce(ann, ann_doc(2), {catalog_item("p.mov", "project file")}, "p1");
  test::put_file(place(ann_doc(2), "Project") / "p.mov", "project file");
  auto check = start({ws.value, "p1", std::nullopt});
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  answer(ann, ann_device, asked_nonce(), "Ann's PC", {{ann_doc(2), "p.mov"}});
  EXPECT_EQ(polls_to_end(check), 1);
  auto reply = check.get();
  ASSERT_TRUE(reply);
  // Folder 1 is downloaded as well but belongs to no project, so its two good copies stay out of
  // the count.
  EXPECT_EQ(reply->files, 1u);
  EXPECT_EQ(reply->confirmed_files, 1u);
}

TEST_F(OffloadCheckTest, AListingThatFailsWhileWaitingEndsTheCheckAndRemovesItsAsk) {
  // An earlier result in the slot shows at the end whether the failed check left it alone.
  slot.replace({"older", {}, std::nullopt, timers.now(), ws.value});
  // The first listing finds the candidates and the second, made after the ask was written, fails,
  // so there is an ask to remove.
  fail_from = 2;
  auto check = start(whole_workspace());
  EXPECT_EQ(polls_to_end(check), 1);
  auto reply = check.get();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "offline");
  EXPECT_TRUE(doc_ids(std::string(k_ask_prefix)).empty());
  EXPECT_TRUE(slot.take("older", timers.now()));
}

TEST(OffloadCheckSignedOut, AsksToSignInFirst) {
  // Without a signed-in device the check returns before its first listing, so nothing sleeps and
  // no second thread is needed.
  test::CommandCore core{std::nullopt};
  runtime::testing::ManualTimers timers;
  PendingOffloadSlot slot;
  auto reply = runtime::wait_for_coroutine(
      core.runtime, ask_to_offload(core.app, *core.t.state, {1, std::nullopt, std::nullopt},
                                   OffloadWaits{timers, documents::fresh_workspace_docs}, slot));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "Sign in first.");
}

}  // namespace
}  // namespace montaro::storage
