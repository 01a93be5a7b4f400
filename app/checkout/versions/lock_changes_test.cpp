// Taking and handing back a project against the stand-in service: Ann created the workspace and
// works on two PCs, Bob is an editor; the project "p1" is "Ep 12".

#include "app/checkout/versions/lock_changes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::checkout {
namespace {

const std::string k_pack = "Ep 12 v3 (Ann).montaro-resolve";
// 64 hex digits, the first six in upper case, to show that the returning record stores the digest
// in lower case. It has no "|", so it also serves as a record that doesn't read.
const std::string k_digest = "ABCDEF" + std::string(58, '0');

// Wraps the lock operations in calls that wait for their coroutine and return its status, so a
// test can check refusals as well as successes. What they did is then read from the service's lock
// document and from the PC's own entries, events and settings.
class LockChanges : public test::TwoMembersTest {
 protected:
  // The arguments go on to the base fixture; LockRace uses them to make the service hold requests.
  explicit LockChanges(std::vector<std::string> service_args = {})
      : TwoMembersTest(std::move(service_args)) {}

  void SetUp() override {
    TwoMembersTest::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // set-up would go on with PCs that may not be ready.
    if (HasFatalFailure()) return;
    // Signed in with Ann's address but as a device of its own, so its locks count as hers while
    // their device id differs.
    ann_laptop.sign_in(service, "ann@example.com");
    // Gives p1 its name: the refusals and entries in the tests say "Ep 12" because of this
    // document.
    auto put = documents::put_workspace_doc(
        bob.client(), ws, "project:p1", "project:p1",
        R"({"name":"Ep 12","series":null,"completed":false,"created_at":1})");
    ASSERT_TRUE(put) << put.error().full_text();
  }

  core::AppState& state(Pc& pc) { return *pc.core.t.state; }
  base::Status take(Pc& pc, bool take_over = false,
                    std::optional<std::string> version = std::nullopt, std::string project = "p1") {
    return pc.wait(take_lock(pc.core.app, state(pc), ws.value, project, version, take_over));
  }
  base::Status give_back(Pc& pc, std::string project = "p1") {
    return pc.wait(give_back_project(pc.core.app, state(pc), ws.value, project));
  }
  WorkspaceView view(Pc& pc) {
    auto view = project_workspace_view(state(pc), ws.value);
    EXPECT_TRUE(view) << view.error().full_text();
    // A failed read marks the test as failed and gives an empty view, so the caller can go on
    // without a missing value.
    return view ? std::move(*view) : WorkspaceView{};
  }
  base::Status mark(Pc& pc) {
    // Kept in a variable because mark_returning only refers to the view and needs it until the
    // wait ends.
    const WorkspaceView seen = view(pc);
    return pc.wait(mark_returning(pc.core.app, state(pc), seen, "p1", k_pack, ws.value, k_digest));
  }
  // The lock document as the service keeps it.
  std::optional<server::Doc> lock_doc() {
    // Read through Ann's client whichever PC wrote the lock; she is a member, so she sees the same
    // document.
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs) << docs.error().full_text();
    for (server::Doc& doc : *docs) {
      if (doc.id == "lock:p1") return std::move(doc);
    }
    return std::nullopt;
  }
  std::int64_t device_of(Pc& pc) { return *core::read_server_device_id(state(pc)); }
  // The PC's activity entries of kind "project", oldest first; each must name ws and p1.
  std::vector<std::string> entries(Pc& pc) {
    auto connection = state(pc).lock_database();
    auto rows = core::recent_activity(*connection, std::nullopt, 100);
    EXPECT_TRUE(rows);
    std::vector<std::string> out;
    for (const core::Activity& row : *rows) {
      if (row.kind != "project") continue;
      EXPECT_EQ(row.workspace, ws.value);
      EXPECT_EQ(row.project, "p1");
      // The rows come newest first, so putting each one at the front turns the order round.
      out.insert(out.begin(), row.text);
    }
    return out;
  }
  // Counts from the start of the test, not since the last step, so the expected numbers add up as
  // a test goes on.
  int changes(Pc& pc) {
    int n = 0;
    for (const auto& [name, payload] : pc.core.t.events->events()) {
      if (name != "versions-changed") continue;
      EXPECT_EQ(payload, "null");
      ++n;
    }
    return n;
  }
  std::optional<std::string> record(Pc& pc) {
    // In workspace 1 the key is "returning:1:p1". The record is a setting of one PC, so Ann's two
    // PCs can differ in it.
    return pc.core.setting("returning:" + std::to_string(ws.value) + ":p1");
  }

  // As a member of the derived class it is built after the base fixture's service, which it needs,
  // and is destroyed before it.
  Pc ann_laptop{service};
};

const std::string k_done = "done";
// Gives success and failure as one text, so a step that should have succeeded shows its error
// message in the failed comparison.
std::string refusal(const base::Status& status) {
  return status ? k_done : status.error().full_text();
}

TEST_F(LockChanges, TakingAFreeProjectWritesAFreshLock) {
  ASSERT_EQ(refusal(take(bob, false, "Ep 12 v2 (Ann).drp")), k_done);
  auto doc = lock_doc();
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->device_id.value, device_of(bob));
  EXPECT_EQ(doc->scope, "project:p1");
  // A fresh lock leaves the key out altogether rather than writing it as null, unlike "version".
  EXPECT_EQ(doc->body.find("\"returning\""), std::string::npos) << doc->body;
  const LockBody body = read_lock_body(doc->body);
  EXPECT_EQ(body.email, "bob@example.com");
  EXPECT_EQ(body.device_name, core::this_pc_name(state(bob)));
  EXPECT_GT(body.since_ms, 0);
  EXPECT_EQ(body.version, "Ep 12 v2 (Ann).drp");
  EXPECT_EQ(entries(bob),
            (std::vector<std::string>{"Took Ep 12: others see that you're working on it"}));
  EXPECT_EQ(changes(bob), 1);
  auto lock = find_lock(view(bob), "p1");
  ASSERT_TRUE(lock);
  // The same document is `mine` in Bob's view and not in Ann's: it depends on who looks.
  EXPECT_TRUE(lock->mine);
  EXPECT_FALSE(find_lock(view(ann), "p1")->mine);

  // Taken over: a fresh lock without a version writes its null.
  ASSERT_EQ(refusal(take(ann, true)), k_done);
  // The closing brace in the searched text shows that "version" is the last key, so no "returning"
  // follows it.
  EXPECT_NE(lock_doc()->body.find(R"("version":null})"), std::string::npos) << lock_doc()->body;
}

TEST_F(LockChanges, TakingWhatThisUserHoldsOnAnotherPcChangesNothing) {
  ASSERT_EQ(refusal(take(ann)), k_done);
  const server::Doc before = *lock_doc();
  // Asks from the laptop with a version name of its own; neither that name nor the laptop's device
  // id may reach the document.
  ASSERT_EQ(refusal(take(ann_laptop, false, "v9.drp")), k_done);
  const server::Doc after = *lock_doc();
  EXPECT_EQ(after.version, before.version);
  EXPECT_EQ(after.body, before.body);
  EXPECT_EQ(after.device_id, before.device_id);
  EXPECT_EQ(entries(ann_laptop), std::vector<std::string>{});
  EXPECT_EQ(changes(ann_laptop), 0);
}

TEST_F(LockChanges, AnotherPersonsLockIsTakenOverOnlyByTheCreator) {
  ASSERT_EQ(refusal(take(bob)), k_done);
  auto refused = take(ann);
  EXPECT_EQ(refusal(refused),
            "Bob has Ep 12 now. Ask them to send it back, or (creator) take it over.");
  EXPECT_EQ(refused.error().code(), LockError::held_by_other);
  EXPECT_EQ(lock_doc()->device_id.value, device_of(bob));

  ASSERT_EQ(refusal(take(ann, true)), k_done);
  EXPECT_EQ(lock_doc()->device_id.value, device_of(ann));
  // A takeover leaves two entries but sends one event, since the event goes out once at the end.
  EXPECT_EQ(entries(ann),
            (std::vector<std::string>{"Took Ep 12 over from Bob",
                                      "Took Ep 12: others see that you're working on it"}));
  EXPECT_EQ(changes(ann), 1);

  // Bob's own take has already sent an event, so the check below compares with this count instead
  // of 0.
  const int bob_changes = changes(bob);
  // Bob is an editor, so asking with `take_over` gets him past the first refusal but not past the
  // creator check.
  refused = take(bob, true);
  EXPECT_EQ(refusal(refused), "Only the creator can take a project over.");
  EXPECT_EQ(refused.error().code(), LockError::not_creator);
  EXPECT_EQ(lock_doc()->device_id.value, device_of(ann));
  EXPECT_EQ(changes(bob), bob_changes);
}

TEST_F(LockChanges, APlaceIsNoProject) {
  // Getting the project refusal instead of a sign-in error shows that the id is checked before any
  // request is made.
  test::CommandCore signed_out{std::nullopt};  // any request would fail as not signed in
  const WorkspaceView none;
  for (const char* place : {"", "artifacts"}) {
    SCOPED_TRACE(place);
    auto& app = signed_out.app;
    auto& s = *signed_out.t.state;
    const auto wait = [&](auto work) {
      return runtime::wait_for_coroutine(signed_out.runtime, std::move(work));
    };
    std::vector<base::Status> outcomes = {
        wait(take_lock(app, s, ws.value, place, std::nullopt, true)),
        wait(give_back_project(app, s, ws.value, place)),
        wait(mark_returning(app, s, none, place, k_pack, ws.value, k_digest)),
        wait(put_lock(app, s, none, place, k_pack, ws.value))};
    // Gives a Result<Release> instead of a Status, so it is turned into one to share the checks
    // below.
    auto released = wait(release_lock(app, s, none, place, ws.value));
    outcomes.push_back(released ? base::Status() : base::fail(released.error()));
    for (const base::Status& outcome : outcomes) {
      EXPECT_EQ(refusal(outcome), "Versions belong to a project.");
      EXPECT_EQ(outcome.error().code(), LockError::not_a_project);
    }
  }
}

TEST_F(LockChanges, AVersionOnItsWayAndTakingItBack) {
  ASSERT_EQ(refusal(take(ann)), k_done);
  ASSERT_EQ(refusal(mark(ann)), k_done);
  LockBody body = read_lock_body(lock_doc()->body);
  EXPECT_EQ(body.version, k_pack);
  EXPECT_EQ(body.returning, k_pack);
  // The record is the digest in lower case, a "|" and the file name.
  EXPECT_EQ(record(ann), "abcdef" + std::string(58, '0') + "|" + k_pack);
  EXPECT_EQ(entries(ann), (std::vector<std::string>{
                              "Took Ep 12: others see that you're working on it",
                              k_pack + " is on its way: others can edit Ep 12 once it's listed "
                                       "for them"}));
  EXPECT_EQ(changes(ann), 2);

  // From the other PC: a fresh lock, and that PC has no record to drop.
  ASSERT_EQ(refusal(take(ann_laptop, false, k_pack)), k_done);
  body = read_lock_body(lock_doc()->body);
  EXPECT_EQ(body.returning, std::nullopt);
  EXPECT_EQ(lock_doc()->device_id.value, device_of(ann_laptop));
  // The laptop's take replaced the lock on the service but can't reach this PC's settings, so the
  // record here stays.
  EXPECT_EQ(record(ann), "abcdef" + std::string(58, '0') + "|" + k_pack);
  EXPECT_EQ(entries(ann_laptop), std::vector<std::string>{});
  EXPECT_EQ(changes(ann_laptop), 1);

  // Back on the PC that sent it: its record goes, and no entry is added.
  ASSERT_EQ(refusal(mark(ann)), k_done);
  const std::size_t before = entries(ann).size();
  ASSERT_EQ(refusal(take(ann, false, k_pack)), k_done);
  EXPECT_EQ(read_lock_body(lock_doc()->body).returning, std::nullopt);
  EXPECT_EQ(record(ann), std::nullopt);
  EXPECT_EQ(entries(ann).size(), before);
  // Two takes and two marks on this PC make four; the laptop's take was counted there.
  EXPECT_EQ(changes(ann), 4);
}

TEST_F(LockChanges, GivingBackAFreeProjectDoesNothing) {
  // Succeeds without any lock, and returns before the entry and the event.
  ASSERT_EQ(refusal(give_back(bob)), k_done);
  EXPECT_FALSE(lock_doc());
  EXPECT_EQ(changes(bob), 0);
  EXPECT_EQ(entries(bob), std::vector<std::string>{});
}

TEST_F(LockChanges, GivingBackWhileAVersionIsOnItsWayKeepsTheLock) {
  ASSERT_EQ(refusal(take(ann)), k_done);
  ASSERT_EQ(refusal(mark(ann)), k_done);
  const LockBody marked = read_lock_body(lock_doc()->body);
  ASSERT_EQ(refusal(give_back(ann)), k_done);
  const LockBody kept = read_lock_body(lock_doc()->body);
  EXPECT_EQ(kept.returning, k_pack);
  EXPECT_EQ(kept.version, k_pack);
  // Not strictly greater: both writes can fall in the same millisecond.
  EXPECT_GE(kept.since_ms, marked.since_ms);
  EXPECT_TRUE(record(ann));
  // One each for the take, the mark and the hand-back that kept the lock.
  EXPECT_EQ(changes(ann), 3);
  EXPECT_EQ(entries(ann).size(), 2u);  // no "Handed … back"

  // Without its record (or with one that has no "|") this PC hands it back for good.
  ann.core.t.set("returning:" + std::to_string(ws.value) + ":p1", k_digest);
  const WorkspaceView seen = view(ann);
  // Called directly rather than through give_back, to see which Release comes back and that no
  // event or entry goes with it.
  auto released = ann.wait(release_lock(ann.core.app, state(ann), seen, "p1", ws.value));
  ASSERT_TRUE(released) << released.error().full_text();
  EXPECT_EQ(*released, Release::deleted);
  EXPECT_FALSE(lock_doc());
  EXPECT_EQ(changes(ann), 3);  // the caller tells of it
  EXPECT_EQ(entries(ann).size(), 2u);
}

TEST_F(LockChanges, HandingBackIsForTheHolderAndTheCreator) {
  ASSERT_EQ(refusal(take(ann)), k_done);
  // Bob neither holds the lock nor created the workspace, so he is refused and the lock stays.
  auto refused = give_back(bob);
  EXPECT_EQ(refusal(refused), "Ann has this project; only they (or the creator) can hand it back.");
  EXPECT_EQ(refused.error().code(), LockError::not_holder);
  ASSERT_TRUE(lock_doc());
  EXPECT_EQ(changes(bob), 0);

  ASSERT_EQ(refusal(give_back(ann)), k_done);
  EXPECT_FALSE(lock_doc());
  EXPECT_EQ(entries(ann).back(), "Handed Ep 12 back");

  ASSERT_EQ(refusal(take(bob)), k_done);
  // Ann frees Bob's lock without taking the project first: the document is gone, not replaced by
  // hers.
  ASSERT_EQ(refusal(give_back(ann)), k_done);  // the creator's hand-back
  EXPECT_FALSE(lock_doc());
  EXPECT_EQ(entries(ann).back(), "Handed Ep 12 back");
  // Her take and her two hand-backs; Bob's take was counted on his PC.
  EXPECT_EQ(changes(ann), 3);
}

// Both PCs find the project free and both write: the service lets the first write stand.
class LockRace : public LockChanges {
 protected:
  // Only requests for the lock document itself are held, so both PCs can still read their views
  // and find the project free before either write goes through.
  LockRace() : LockChanges({"--hold-path", "/v1/workspaces/1/docs/lock:p1"}) {}
};

TEST_F(LockRace, TheSecondWriterIsToldSomeoneElseTookIt) {
  ASSERT_EQ(ws.value, 1);  // the held path names it
  // Runs on a thread of its own, because the call doesn't return until the service lets the held
  // write go.
  auto ann_takes = std::async(std::launch::async, [&] { return take(ann); });
  ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 1; }));
  auto bob_takes = std::async(std::launch::async, [&] { return take(bob); });
  // Two held requests mean that both PCs have looked, found no lock and sent their write. Letting
  // go any earlier could let Bob see Ann's lock and get the ordinary held_by_other refusal.
  ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 2; }));
  EXPECT_EQ(service.release_held(), 2);
  const base::Status by_ann = ann_takes.get();
  const base::Status by_bob = bob_takes.get();
  // One must succeed and the other fail. Which PC wins isn't fixed, so the checks below go by the
  // outcome.
  ASSERT_NE(by_ann.ok(), by_bob.ok()) << refusal(by_ann) << " / " << refusal(by_bob);
  Pc& winner = by_ann ? ann : bob;
  Pc& loser = by_ann ? bob : ann;
  const base::Status& lost = by_ann ? by_bob : by_ann;
  EXPECT_EQ(refusal(lost), "Someone else took Ep 12 a moment ago.");
  EXPECT_EQ(lost.error().code(), LockError::taken_meanwhile);
  EXPECT_EQ(lock_doc()->device_id.value, device_of(winner));
  // The refused write ends take_lock_now before the entry and the event, so the loser's PC shows
  // no trace of the attempt.
  EXPECT_EQ(changes(loser), 0);
  EXPECT_EQ(entries(loser), std::vector<std::string>{});
}

}  // namespace
}  // namespace montaro::checkout
