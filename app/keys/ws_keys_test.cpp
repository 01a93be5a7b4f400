#include "app/keys/ws_keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "app/server/records.hpp"
#include "base/clock.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using namespace std::chrono_literals;

// In seconds, the unit of the token issue times and secret expiries below.
constexpr std::int64_t k_day = 86'400;

// A document body as a PC stores it without sealing.
struct PlainBody {
  std::string body;
  std::string scope;
};
// The pointer only selects this overload by its type; it is never read.
constexpr auto json_record(const PlainBody*) {
  return json::record<PlainBody>("PlainBody", json::field("body", &PlainBody::body),
                                 json::field("scope", &PlainBody::scope));
}

// GoogleTest builds a new fixture object for each test, so the clock and hooks are not shared
// between tests. The helpers look at two places: the service, through a PC's own client, and that
// PC's local database.
class WsKeysTest : public test_pcs::StandInTest {
 protected:
  // One round of `pc` with the workspace key upkeep; the round itself must not fail.
  key_material::KeyStatus round(Pc& pc) {
    // The hooks carry the manual clock, so the round judges tokens and secrets by the same time as
    // now().
    auto done = test::key_round(pc.core, workspace_key_upkeep(hooks));
    EXPECT_TRUE(done) << done.error().full_text();
    // The failure is already recorded by then; an empty status lets the test go on without reading
    // a result that isn't there.
    return done ? *done : key_material::KeyStatus{};
  }
  // Signed in with a user key of its own.
  void ready(Pc& pc, const std::string& email) {
    pc.sign_in(service, email);
    // This round publishes the user key. Signing in alone leaves the account without one, which
    // the tests that call only sign_in rely on.
    EXPECT_EQ(round(pc).state, "ready");
  }
  // Needs a signed-in PC, since the setting is dereferenced unchecked.
  server::UserId id_of(Pc& pc) { return server::UserId(std::stoll(*pc.core.setting("user_id"))); }
  // Asks the service, not the PC, so it gives the key other members are shown. Call it only once a
  // key is published.
  std::string public_of(Pc& pc) { return *server::get_my_keys(pc.client())->public_key; }

  server::WorkspaceId new_workspace(Pc& owner, const std::string& name) {
    auto made = server::post_workspace(owner.client(), name);
    EXPECT_TRUE(made) << made.error().full_text();
    return made->id;
  }
  // A member who joins this way brings no token. Once trust is seeded, one with a usable key waits
  // with the reason "code" unless a join proof matches.
  void join_by_code(Pc& owner, Pc& member, server::WorkspaceId ws) {
    auto invite = server::post_invite(owner.client(), ws, {}, std::nullopt);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(member.client(), invite->code));
  }
  void send_join_proof(Pc& member, server::WorkspaceId ws, const std::string& secret) {
    // The proof takes in the secret, the workspace, the member's id and the public key the service
    // lists now, so the member's key must be published first.
    const std::string proof = key_material::join_proof(key_material::as_bytes(secret), ws.value,
                                                       id_of(member).value, public_of(member));
    ASSERT_TRUE(server::put_key_join(member.client(), ws, proof));
  }
  // Puts the secret into the owner's own database, where its next round looks for one that fits a
  // member's proof. `expires` is in seconds on the fixture's clock.
  void add_secret(Pc& owner, server::WorkspaceId ws, const std::string& secret,
                  std::int64_t expires) {
    auto connection = owner.core.t.state->lock_database();
    ASSERT_TRUE(add_invite_secret(*connection, ws, secret, expires));
  }
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(
               clock.system_now().time_since_epoch())
        .count();
  }

  server::WsKeys listing(Pc& pc, server::WorkspaceId ws) {
    auto keys = server::get_workspace_keys(pc.client(), ws);
    EXPECT_TRUE(keys) << keys.error().full_text();
    return keys ? *keys : server::WsKeys{};
  }
  // Empty both for a member listed without a copy and for a user who isn't listed at all, so an
  // empty result doesn't tell the two apart.
  std::vector<std::int64_t> epochs_of(Pc& viewer, server::WorkspaceId ws, server::UserId user) {
    for (const server::KeyMember& m : listing(viewer, ws).members) {
      if (m.user_id == user) return m.epochs;
    }
    return {};
  }
  int activity(Pc& pc, server::WorkspaceId ws, const std::string& text) {
    auto connection = pc.core.t.state->lock_database();
    // Counts exact matches, so an expected 1 also catches an entry written twice. json::quote puts
    // the text in double quotes, which spares escaping the apostrophe in "can't".
    return static_cast<int>(*connection->db.query_int(
        "SELECT COUNT(*) FROM activity WHERE kind = 'security' AND workspace_id = " +
        std::to_string(ws.value) + " AND text = " + json::quote(text)));
  }
  // Reads the rows of every workspace, expired or not, so an empty result shows that the rows were
  // deleted and not merely passed over.
  std::vector<std::string> invite_rows(Pc& pc) {
    std::vector<std::string> rows;
    auto connection = pc.core.t.state->lock_database();
    auto query = connection->db.prepare("SELECT secret FROM e2e_invites ORDER BY rowid");
    while (query && *query->step()) rows.push_back(*query->column_text(0));
    return rows;
  }

  base::ManualClock clock;
  // With the log hook left empty, security entries go to the local activity log, which is where
  // activity() counts them.
  KeyHooks hooks{{}, &clock};
};

// An empty result means only that nobody has to approve this member. It may still lack the key: a
// member without a usable one is in `not_updated` instead.
std::vector<std::string> reasons(const std::vector<key_material::KeyRequest>& requests,
                                 server::UserId user) {
  std::vector<std::string> found;
  for (const key_material::KeyRequest& r : requests) {
    if (r.user_id == user) found.push_back(r.reason);
  }
  return found;
}

TEST_F(WsKeysTest, TurningEncryptionOnTrustsTheMembersAsTheyAreAndSealsNameAndDocuments) {
  Pc ann(service), bob(service), cy(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  cy.sign_in(service, "cy@example.com");  // no user key yet
  const server::WorkspaceId ws = new_workspace(ann, "Film Club");
  join_by_code(ann, bob, ws);
  join_by_code(ann, cy, ws);
  // Notes need the Notes permission, which a member without a role lacks.
  auto notes_role = server::post_ws_role(ann.client(), ws, "Notes", /*View and Notes*/ 1 | 8);
  ASSERT_TRUE(notes_role) << notes_role.error().full_text();
  ASSERT_TRUE(server::put_member_role(ann.client(), ws, id_of(bob), notes_role->id));
  // Stored before the workspace has a key, so the bodies are plain. They cover three cases of the
  // clean-up: another PC's note, which the owner seals; another PC's item, which stays plain; and
  // the owner's own item, which is sealed.
  ASSERT_TRUE(documents::put_workspace_doc(bob.client(), ws, "note:1", "ws", R"({"by":"bob"})"));
  ASSERT_TRUE(documents::put_workspace_doc(bob.client(), ws, "item:1", "ws", R"({"by":"bob"})"));
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, "item:2", "ws", R"({"by":"ann"})"));

  // Nothing to do for a member while the workspace doesn't seal.
  key_material::KeyStatus before = round(bob);
  EXPECT_TRUE(before.no_key.empty());
  // Epoch 0 is a workspace without a key. A member's round must leave it so, as starting
  // encryption is up to the owner's PC.
  EXPECT_EQ(listing(bob, ws).epoch, 0);

  key_material::KeyStatus first = round(ann);
  EXPECT_FALSE(first.error) << *first.error;
  server::WsKeys keys = listing(ann, ws);
  EXPECT_EQ(keys.epoch, 1);
  EXPECT_EQ(epochs_of(ann, ws, id_of(ann)), std::vector<std::int64_t>{1});
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), std::vector<std::int64_t>{1});
  // There is nothing to seal a copy to, so encryption begins without Cy instead of waiting for it.
  EXPECT_TRUE(epochs_of(ann, ws, id_of(cy)).empty());
  {
    auto connection = ann.core.t.state->lock_database();
    auto trust = ws_trust(*connection, ws);
    // One row each for Bob and Cy. The owner gets none, while a member without a key gets a row
    // whose key is empty.
    ASSERT_EQ(trust.size(), 2u);
    EXPECT_EQ(trust[id_of(bob)].public_key, public_of(bob));
    EXPECT_EQ(trust[id_of(cy)].public_key, std::nullopt);
  }
  EXPECT_EQ(activity(ann, ws, "This workspace is now end-to-end encrypted"), 1);
  auto listed = server::get_workspaces(ann.client());
  ASSERT_TRUE(listed && listed->size() == 1u);
  // Read raw first, to show that the service gets no plain name, then opened with Ann's key, to
  // show that nothing was lost.
  EXPECT_TRUE((*listed)[0].name.starts_with("e1:")) << (*listed)[0].name;
  EXPECT_EQ(open_ws_name(ann.keys(), ws, (*listed)[0].name), "Film Club");
  auto docs = documents::fetch_workspace_docs(ann.client(), ws);
  ASSERT_TRUE(docs);
  // Both directions are checked: a plain body fails under any id but item:1, and a sealed one
  // fails under item:1. That includes documents the rounds stored themselves.
  for (const server::Doc& doc : *docs) {
    // Another PC's document is sealed by the owner only when it is one of the owner's kinds.
    EXPECT_EQ(doc.body.starts_with("e1:"), doc.id != "item:1") << doc.id;
  }
  // Marks the clean-up of this workspace as done on this PC; the next test deletes it to have the
  // clean-up run again.
  EXPECT_EQ(ann.core.setting("e2e_clean_" + std::to_string(ws.value)), "1");

  // One round is enough for Bob to fetch and open the copy that Ann's round uploaded for him.
  EXPECT_TRUE(round(bob).no_key.empty());
  EXPECT_TRUE(bob.keys().ws_key(ws, 1));

  // A member without a copy lists the workspace until the copy opens.
  key_material::KeyStatus waiting = round(cy);
  // Cy gets the workspace name sealed as well and can't open it, hence the placeholder.
  EXPECT_EQ(waiting.no_key, std::vector<std::string>{"Locked workspace"});
  // Trusted without a key when encryption began: the key it shows now waits for the user.
  key_material::KeyStatus owner = round(ann);
  EXPECT_EQ(reasons(owner.waiting, id_of(cy)), std::vector<std::string>{"new_key"});
  EXPECT_TRUE(owner.not_updated.empty());
  ASSERT_EQ(owner.waiting.size(), 1u);
  EXPECT_EQ(owner.waiting[0].workspace_name, "Film Club");
  EXPECT_EQ(owner.waiting[0].public_key, public_of(cy));
  // Stands for the user's approval: it passes on the same key the waiting entry showed, and Cy's
  // next round can then open its copy.
  ASSERT_TRUE(share_ws_key(*ann.core.t.state, ann.client(), public_of(cy), ws, id_of(cy),
                           std::nullopt));
  EXPECT_TRUE(round(cy).no_key.empty());
  EXPECT_TRUE(cy.keys().ws_key(ws, 1));
}

// Once the workspace has its key, a plain body is nobody's word: an owner's PC that runs the
// clean-up later, as one approved since would, seals its own plain documents but not a note
// another PC stored in the clear.
TEST_F(WsKeysTest, AfterEncryptionBeganTheCleanUpSealsNoOtherPcsPlainNote) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Film Club");
  join_by_code(ann, bob, ws);
  auto notes_role = server::post_ws_role(ann.client(), ws, "Notes", /*View and Notes*/ 1 | 8);
  ASSERT_TRUE(notes_role) << notes_role.error().full_text();
  ASSERT_TRUE(server::put_member_role(ann.client(), ws, id_of(bob), notes_role->id));
  // Begins encryption and sets the clean-up mark, which has to be deleted below before another
  // round cleans up.
  round(ann);
  ASSERT_EQ(listing(ann, ws).epoch, 1);

  const std::string docs = "/v1/workspaces/" + std::to_string(ws.value) + "/docs/";
  for (auto& [writer, id] : {std::pair{&bob, "note:planted"}, std::pair{&ann, "note:own"}}) {
    // Goes around documents::put_workspace_doc, which seals once the PC holds a key, so that both
    // bodies reach the service in the clear.
    auto put = server::api_send<server::Doc>(writer->client(), server::Method::put, docs + id,
                                             PlainBody{R"({"text":"plain"})", "ws"});
    ASSERT_TRUE(put) << put.error().full_text();
  }
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "e2e_clean_" + std::to_string(ws.value)));
  }
  round(ann);
  auto stored = documents::fetch_workspace_docs(ann.client(), ws);
  ASSERT_TRUE(stored);
  for (const server::Doc& doc : *stored) {
    if (doc.id == "note:planted") {
      // The body must be exactly what Bob stored. In the test before, his note was sealed because
      // it was there before the workspace had a key; this one came after.
      EXPECT_EQ(doc.body, R"({"text":"plain"})");
    } else if (doc.id == "note:own") {
      EXPECT_TRUE(doc.body.starts_with("e1:")) << doc.body;
    }
  }
}

TEST_F(WsKeysTest, AMemberWithoutAnyKeyIsListedAsNotUpdated) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  round(ann);
  // Bob runs no round, so he joins without a user key: the owner's PC can't seal a copy to him and
  // has no key to put up for approval.
  bob.sign_in(service, "bob@example.com");
  join_by_code(ann, bob, ws);
  key_material::KeyStatus owner = round(ann);
  ASSERT_EQ(owner.not_updated.size(), 1u);
  EXPECT_EQ(owner.not_updated[0].email, "bob@example.com");
  // Reason and key stay empty because there is no key to judge yet.
  EXPECT_EQ(owner.not_updated[0].reason, "");
  EXPECT_EQ(owner.not_updated[0].public_key, "");
  EXPECT_TRUE(owner.waiting.empty());
}

TEST_F(WsKeysTest, AJoinProofAdmitsOneMemberPerSecretAndExpiredSecretsAdmitNoOne) {
  Pc ann(service), bob(service), cy(service), dee(service);
  ready(ann, "ann@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  // Both rounds must come before the joins. Members present when encryption begins are trusted as
  // they are, and then no proof would decide anything.
  round(ann);  // epoch 1
  round(ann);  // seeds the trust
  add_secret(ann, ws, "s-one", now() + k_day);
  // One second past its end on the clock the round uses. Dee's proof fits this secret and must
  // still not count.
  add_secret(ann, ws, "s-old", now() - 1);
  for (Pc* pc : {&bob, &cy, &dee}) pc->sign_in(service, pc == &bob ? "bob@example.com"
                                                         : pc == &cy ? "cy@example.com"
                                                                     : "dee@example.com");
  for (Pc* pc : {&bob, &cy, &dee}) {
    // Publishes the member's key, which the join proof is computed over.
    round(*pc);
    join_by_code(ann, *pc, ws);
  }
  // Bob and Cy prove the same secret. Bob joined and sent his proof first, and he is the one
  // expected to get in.
  send_join_proof(bob, ws, "s-one");
  send_join_proof(cy, ws, "s-one");
  send_join_proof(dee, ws, "s-old");

  key_material::KeyStatus owner = round(ann);
  EXPECT_FALSE(owner.error) << *owner.error;
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), std::vector<std::int64_t>{1});
  EXPECT_TRUE(reasons(owner.waiting, id_of(bob)).empty());
  EXPECT_EQ(reasons(owner.waiting, id_of(cy)), std::vector<std::string>{"code"});
  EXPECT_EQ(reasons(owner.waiting, id_of(dee)), std::vector<std::string>{"code"});
  EXPECT_TRUE(invite_rows(ann).empty());  // the used one and the expired one
  {
    auto connection = ann.core.t.state->lock_database();
    // Admission by proof also records the key as trusted, so later rounds have something to
    // compare Bob's key with.
    EXPECT_EQ(ws_trust(*connection, ws)[id_of(bob)].public_key, public_of(bob));
  }
  // The next round still refuses the second use.
  EXPECT_EQ(reasons(round(ann).waiting, id_of(cy)), std::vector<std::string>{"code"});
}

TEST_F(WsKeysTest, AnInvitationTokenIsValidFromADayAheadToFourteenDaysBack) {
  Pc ann(service);
  ready(ann, "ann@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  round(ann);
  round(ann);
  // The cases lie on both sides of each limit: 13 days back passes and 15 doesn't; a day less one
  // minute ahead passes and two days ahead doesn't.
  struct Case {
    const char* email;
    // Seconds before now. A negative value dates the token ahead: -k_day + 60 is 86,340 seconds in
    // the future.
    std::int64_t issued_ago;
    bool admitted;
  } cases[] = {
      {"bob@example.com", 13 * k_day, true},
      {"cy@example.com", 15 * k_day, false},
      {"dee@example.com", -2 * k_day, false},
      {"eve@example.com", -k_day + 60, true},
  };
  std::vector<std::unique_ptr<Pc>> members;
  // Tokens are made with the owner's user secret. The test stores nothing about them on the
  // owner's PC, so the round has to check them from what the service hands back.
  const key_material::Secret user = *ann.keys().user_secret();
  for (const Case& c : cases) {
    const std::int64_t issued = now() - c.issued_ago;
    // The issue time stands in the clear before the dot and also goes into the proof, together
    // with the workspace and the address. Another time in front would no longer fit the proof.
    const std::string token =
        std::to_string(issued) + "." + invite_proof(user, ws.value, c.email, issued);
    ASSERT_TRUE(server::post_email_invite(ann.client(), ws, c.email, {}, std::nullopt, token));
    // Held by pointer, so a Pc stays where it is while the vector grows.
    members.push_back(std::make_unique<Pc>(service));
    ready(*members.back(), c.email);
    auto pending = server::get_my_invites(members.back()->client());
    ASSERT_TRUE(pending && pending->size() == 1u);
    ASSERT_TRUE(server::post_invite_accept(members.back()->client(), (*pending)[0].id));
  }
  key_material::KeyStatus owner = round(ann);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const server::UserId member = id_of(*members[i]);
    // Only epoch 1 exists, so an admitted member has exactly one epoch and a refused one none.
    EXPECT_EQ(epochs_of(ann, ws, member).size(), cases[i].admitted ? 1u : 0u) << cases[i].email;
    // A refused token gives "email", which tells this case from the "code" of a member who joined
    // without a token.
    EXPECT_EQ(reasons(owner.waiting, member),
              cases[i].admitted ? std::vector<std::string>{} : std::vector<std::string>{"email"})
        << cases[i].email;
  }
}

TEST_F(WsKeysTest, AChangedKeyWaitsEvenWithAValidTokenUntilAJoinProofMatches) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  round(ann);
  round(ann);
  // A day old is well within the age limit, so the wait that follows comes from the key and not
  // from the token.
  const std::int64_t issued = now() - k_day;
  const std::string token = std::to_string(issued) + "." +
                            invite_proof(*ann.keys().user_secret(), ws.value, "bob@example.com", issued);
  ASSERT_TRUE(server::post_email_invite(ann.client(), ws, "bob@example.com", {}, std::nullopt,
                                        token));
  auto pending = server::get_my_invites(bob.client());
  ASSERT_TRUE(pending && pending->size() == 1u);
  ASSERT_TRUE(server::post_invite_accept(bob.client(), (*pending)[0].id));
  {
    // Trusted earlier with another key.
    auto connection = ann.core.t.state->lock_database();
    // A fresh random secret gives a key that differs from Bob's. No token is recorded with the
    // row, so his token doesn't count as used before.
    trust_member_key(*connection, ws, id_of(bob), public_key_text(key_material::Secret::random()),
                     std::nullopt);
  }
  // The reason is "new_key" and not "email": the token covers the workspace, the address and a
  // time, but no public key, so it can't vouch for a changed one.
  EXPECT_EQ(reasons(round(ann).waiting, id_of(bob)), std::vector<std::string>{"new_key"});
  EXPECT_TRUE(epochs_of(ann, ws, id_of(bob)).empty());

  // The join proof does cover Bob's present public key. That is what lets the round replace the
  // trusted key without asking the user.
  add_secret(ann, ws, "s-bob", now() + k_day);
  send_join_proof(bob, ws, "s-bob");
  EXPECT_TRUE(reasons(round(ann).waiting, id_of(bob)).empty());
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), std::vector<std::int64_t>{1});
  auto connection = ann.core.t.state->lock_database();
  EXPECT_EQ(ws_trust(*connection, ws)[id_of(bob)].public_key, public_of(bob));
}

TEST_F(WsKeysTest, ADepartureStartsANewEpochForTheRemainingHolders) {
  Pc ann(service), bob(service), cy(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  ready(cy, "cy@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  join_by_code(ann, bob, ws);
  join_by_code(ann, cy, ws);
  round(ann);  // epoch 1 for all three
  round(ann);  // seeded
  // Cy has to fetch epoch 1 before leaving, or the check at the end that it keeps this key would
  // fail.
  round(cy);
  ASSERT_TRUE(server::delete_ws_member(ann.client(), ws, id_of(cy)));

  key_material::KeyStatus owner = round(ann);
  EXPECT_FALSE(owner.error) << *owner.error;
  // Cy held epoch 1 and is no longer listed, which starts epoch 2. Bob gets his copy in the same
  // round and keeps epoch 1 for what was sealed before.
  EXPECT_EQ(listing(ann, ws).epoch, 2);
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(activity(ann, ws,
                     "Someone left this workspace: it has a new key, so they can't read what's "
                     "written from now on"),
            1);
  {
    auto connection = ann.core.t.state->lock_database();
    auto trust = ws_trust(*connection, ws);
    // The row is marked and not deleted, so that a later return can be judged by what the member
    // was trusted with.
    EXPECT_TRUE(trust[id_of(cy)].gone);
    // User 0 stands for no member and is never in the listing; that must not be taken for a
    // departure.
    EXPECT_FALSE(trust[server::UserId(0)].gone);
  }
  // Written after the departure, so it must be sealed with epoch 2. The raw body shows the epoch,
  // then Bob's PC shows that it opens.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, "note:after", "ws", R"({"n":1})"));
  // Beside the PCs' endpoint claims.
  auto note = [](const std::vector<server::Doc>& docs) {
    auto found = std::find_if(docs.begin(), docs.end(),
                              [](const server::Doc& doc) { return doc.id == "note:after"; });
    return found == docs.end() ? std::string("(none)") : found->body;
  };
  auto docs = documents::fetch_workspace_docs(ann.client(), ws);
  ASSERT_TRUE(docs);
  EXPECT_EQ(key_material::sealed_epoch(note(*docs)), 2);

  // Bob needs this round to fetch epoch 2; without it he couldn't open the note.
  round(bob);
  auto opened = documents::workspace_docs(bob.client(), ws);
  ASSERT_TRUE(opened);
  EXPECT_EQ(note(*opened), R"({"n":1})");
  round(cy);
  // What Cy's PC already holds stays there. Leaving only keeps it from getting later epochs.
  EXPECT_TRUE(cy.keys().ws_key(ws, 1));
  EXPECT_FALSE(cy.keys().ws_key(ws, 2));
  // Nor does the next round start yet another epoch.
  round(ann);
  // Cy never held epoch 2, so no holder of the current key is missing any more.
  EXPECT_EQ(listing(ann, ws).epoch, 2);
}

TEST_F(WsKeysTest, HeldEpochsAboveTheServiceAreRepublishedAndAGapIsFilled) {
  Pc ann(service);
  ready(ann, "ann@example.com");
  const server::WorkspaceId ahead = new_workspace(ann, "Ahead");
  const server::WorkspaceId gapped = new_workspace(ann, "Gapped");
  const std::vector<KeyRecipient> me{{id_of(ann), public_of(ann)}};
  for (server::WorkspaceId ws : {ahead, gapped}) {
    // Brings the service and the PC level at epochs 1 to 3 in both workspaces, with the owner as
    // the only recipient.
    for (std::int64_t epoch = 1; epoch <= 3; ++epoch) {
      ASSERT_TRUE(new_ws_key(*ann.core.t.state, ann.client(), me, ws, epoch));
    }
  }
  const key_material::Secret four = key_material::Secret::random(),
                             five = key_material::Secret::random();
  {
    auto connection = ann.core.t.state->lock_database();
    // Keys that the PC holds and the service never got: 4 and 5 in one workspace, only 5 in the
    // other, which leaves a hole at 4.
    ASSERT_TRUE(store_key(*connection, "ws", ahead.value, 4, four));
    ASSERT_TRUE(store_key(*connection, "ws", ahead.value, 5, five));
    ASSERT_TRUE(store_key(*connection, "ws", gapped.value, 5, five));
  }
  ann.reload();  // as the program finds them after a restart

  key_material::KeyStatus first = round(ann);
  EXPECT_FALSE(first.error) << *first.error;
  EXPECT_EQ(listing(ann, ahead).epoch, 5);
  EXPECT_EQ(epochs_of(ann, ahead, id_of(ann)), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // The key that went up is the stored one, not a new one under the same number, so whatever was
  // sealed with it still opens.
  EXPECT_EQ(ann.keys().ws_key(ahead, 4), four);
  {
    // Republishing did nothing else: trust isn't seeded yet.
    auto connection = ann.core.t.state->lock_database();
    EXPECT_TRUE(ws_trust(*connection, ahead).empty());
  }
  // The missing epoch 4 can't come from anywhere: a new key takes its place.
  EXPECT_EQ(listing(ann, gapped).epoch, 4);
  // The round stops once the hole is filled: the service goes from 3 to 4, and the held epoch 5
  // goes up in the next round.
  EXPECT_EQ(activity(ann, gapped, "This workspace has a new key"), 1);
  EXPECT_TRUE(first.no_key.empty());

  round(ann);
  EXPECT_EQ(listing(ann, gapped).epoch, 5);
  // Epoch 5 is the key held from the start; publishing it must not replace it.
  EXPECT_EQ(ann.keys().ws_key(gapped, 5), five);
  auto connection = ann.core.t.state->lock_database();
  // Both rounds went into catching up on epochs, so the seeding of trust is still to come.
  EXPECT_TRUE(ws_trust(*connection, gapped).empty());
}

TEST_F(WsKeysTest, AMemberWhoLeftComesBackOnlyWithANewerToken) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  round(ann);
  round(ann);
  const key_material::Secret user = *ann.keys().user_secret();
  // Has Bob invited with a token of the given issue time and accept it. Passing the same time
  // again gives a token no newer than the last, which is what the second call is for.
  const auto invite = [&](std::int64_t issued) {
    const std::string token = std::to_string(issued) + "." +
                              invite_proof(user, ws.value, "bob@example.com", issued);
    ASSERT_TRUE(server::post_email_invite(ann.client(), ws, "bob@example.com", {}, std::nullopt,
                                          token));
    auto pending = server::get_my_invites(bob.client());
    ASSERT_TRUE(pending && pending->size() == 1u);
    ASSERT_TRUE(server::post_invite_accept(bob.client(), (*pending)[0].id));
  };
  const std::int64_t first = now() - k_day;
  invite(first);
  EXPECT_TRUE(reasons(round(ann).waiting, id_of(bob)).empty());
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), std::vector<std::int64_t>{1});

  ASSERT_TRUE(server::delete_ws_member(ann.client(), ws, id_of(bob)));
  round(ann);  // gone, and epoch 2 without Bob
  invite(first);
  // The token is still within its fourteen days. It is refused because Bob is marked gone and it
  // isn't newer than the one he was trusted with.
  EXPECT_EQ(reasons(round(ann).waiting, id_of(bob)), std::vector<std::string>{"email"});
  ASSERT_TRUE(server::delete_ws_member(ann.client(), ws, id_of(bob)));
  round(ann);
  EXPECT_EQ(listing(ann, ws).epoch, 2);  // Bob never held epoch 2: no further epoch
  // One minute newer is enough, though the token is still dated almost a day before he left: it is
  // measured against the earlier token, not against the departure.
  invite(first + 60);
  EXPECT_TRUE(reasons(round(ann).waiting, id_of(bob)).empty());
  // Admission hands over each held epoch, so Bob also gets epoch 2, which was made while he was
  // away.
  EXPECT_EQ(epochs_of(ann, ws, id_of(bob)), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(WsKeysTest, TheFirstSeedingTrustsWhoHoldsTheKeyAndUsesUpTheirSecrets) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  join_by_code(ann, bob, ws);
  round(ann);  // Bob holds epoch 1
  add_secret(ann, ws, "s-bob", now() + k_day);
  add_secret(ann, ws, "s-spare", now() + k_day);
  send_join_proof(bob, ws, "s-bob");
  {
    // As on a PC of the owner that never kept trust for it.
    auto connection = ann.core.t.state->lock_database();
    // Only the trust rows go. The key and the invite secrets stay, so the next round finds a held
    // key without any trust and seeds it.
    ASSERT_TRUE(connection->db.exec("DELETE FROM e2e_trust"));
  }
  key_material::KeyStatus owner = round(ann);
  // Bob already holds the current key, and the seeding trusts him on that ground without asking.
  EXPECT_TRUE(owner.waiting.empty());
  auto connection = ann.core.t.state->lock_database();
  auto trust = ws_trust(*connection, ws);
  EXPECT_EQ(trust[id_of(bob)].public_key, public_of(bob));
  // Besides Bob's row, the seeding leaves one under user 0, which has no key.
  ASSERT_TRUE(trust.contains(server::UserId(0)));
  EXPECT_EQ(trust[server::UserId(0)].public_key, std::nullopt);
  auto left = ws_invite_secrets(*connection, ws, now());
  // The secret that fits Bob's proof is used up although he didn't need it to be trusted; left in
  // place, it could still admit someone else. The other fits no proof and stays.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].secret, "s-spare");
}

TEST_F(WsKeysTest, AKeyThatCantBeSealedToCountsAsNone) {
  Pc ann(service), bob(service);
  ready(ann, "ann@example.com");
  ready(bob, "bob@example.com");
  const server::WorkspaceId ws = new_workspace(ann, "Ops");
  join_by_code(ann, bob, ws);
  // 32 zero bytes: a point of low order.
  const std::string low_order = key_material::base64url_encode(std::vector<std::uint8_t>(32, 0));
  // Replaces the usable key that ready() published. The service still lists a key for Bob, but one
  // that no copy can be sealed to.
  ASSERT_TRUE(server::put_my_keys(bob.client(), {low_order, "r", "c", true}));

  round(ann);
  // One member's unusable key doesn't hold up encryption for the workspace.
  EXPECT_EQ(listing(ann, ws).epoch, 1);
  EXPECT_TRUE(epochs_of(ann, ws, id_of(bob)).empty());
  key_material::KeyStatus owner = round(ann);
  // The same outcome as for a member with no key at all: listed as not updated, with nothing to
  // approve.
  ASSERT_EQ(owner.not_updated.size(), 1u);
  EXPECT_EQ(owner.not_updated[0].user_id, id_of(bob));
  EXPECT_TRUE(owner.waiting.empty());
  auto connection = ann.core.t.state->lock_database();
  // The unusable key must not be recorded as trusted.
  EXPECT_EQ(ws_trust(*connection, ws)[id_of(bob)].public_key, std::nullopt);
}

TEST(ShareWsKey, UploadsEveryHeldEpochInOrderThenTrusts) {
  // Answers each request with the same empty object, so the test judges only what is sent and what
  // is stored locally.
  test::HttpFixture server;
  server.set_handler(
      [](const test::RecordedRequest&) { return test::ScriptedReply::with(200, "{}"); });
  test::CommandCore core{"dev"};
  core.t.set("server_url", server.url());
  core.t.set("session_token", "tok");
  const key_material::Secret member = key_material::Secret::random();
  const std::string member_public = public_key_text(member);
  const server::WorkspaceId with_keys(7), without(8);
  key_material::KeyCache& held = core.t.state->services().keys;
  // Held out of order on purpose: uploads in the order 1, 2, 3 then can't come from the order of
  // insertion.
  for (std::int64_t epoch : {3, 1, 2})
    held.hold_new_ws_key(with_keys, epoch, key_material::Secret::random());
  const server::ApiClient client = server::session_client(*core.t.state);

  ASSERT_TRUE(
      share_ws_key(*core.t.state, client, member_public, with_keys, server::UserId(4), "tok-1"));
  ASSERT_TRUE(
      share_ws_key(*core.t.state, client, member_public, without, server::UserId(4), std::nullopt));
  const std::vector<test::RecordedRequest> requests = server.requests();
  // All three come from the workspace with keys. The other call uploads nothing and still trusts
  // the member.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const test::RecordedRequest& request = requests[i];
    EXPECT_EQ(request.target, "/v1/workspaces/7/keys");
    // Requests count from 0 and epochs from 1, so request 0 must carry epoch 1.
    const std::string prefix = "{\"epoch\":" + std::to_string(i + 1) + ",\"copies\":[[4,\"";
    EXPECT_TRUE(request.body.starts_with(prefix)) << request.body;
    // Handing over held epochs must not move the workspace's current one, hence false even for the
    // newest.
    const std::string suffix = "\"]],\"make_current\":false}";
    ASSERT_TRUE(request.body.ends_with(suffix)) << request.body;
    // The sealed copy is whatever lies between the two known ends of the body.
    const std::string copy =
        request.body.substr(prefix.size(), request.body.size() - prefix.size() - suffix.size());
    const auto i_epoch = static_cast<std::int64_t>(i + 1);
    // Opened with the label of this workspace and epoch, so a copy sealed under another epoch's
    // label would show up here.
    auto opened = open_sealed_key(member, copy,
                                  key_material::labels::workspace_key_label(with_keys, i_epoch));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(std::ranges::equal(opened->bytes(), held.ws_key(with_keys, i_epoch)->bytes()));
  }
  auto connection = core.t.state->lock_database();
  EXPECT_EQ(ws_recipients(*connection, with_keys, 1), std::set<server::UserId>{server::UserId(4)});
  EXPECT_EQ(ws_recipients(*connection, with_keys, 3), std::set<server::UserId>{server::UserId(4)});
  EXPECT_EQ(ws_trust(*connection, with_keys)[server::UserId(4)].public_key, member_public);
  // The token is kept with the trusted key, so that a later one can be compared with it.
  EXPECT_EQ(ws_trust(*connection, with_keys)[server::UserId(4)].invite, "tok-1");
  EXPECT_EQ(ws_trust(*connection, without)[server::UserId(4)].public_key, member_public);
  // Nobody is recorded as a holder where nothing was uploaded.
  EXPECT_TRUE(ws_recipients(*connection, without, 1).empty());
}

}  // namespace
}  // namespace montaro::keys
