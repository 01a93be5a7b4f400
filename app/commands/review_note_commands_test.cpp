// Review notes between three members on the stand-in service: Ann (the workspace's creator) and
// Cleo (a role with the Notes permission) each keep their own log on one clip and read each
// other's; Bob has no Notes permission. A log planted into the service's store under Cleo's id by
// another PC is never shown as hers, and the logs' cache saves the body fetches.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/access/perm_model.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/review/review_activity.hpp"
#include "app/review/review_log.hpp"
#include "app/review/review_reading.hpp"
#include "app/review/review_session.hpp"
#include "app/review/workflow/notes_right.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "sqlite/db.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

using Pc = keys::test_pcs::Pc;

// The default clip of the helpers below. The document id and path both go into a log's id, so a
// helper given another path works on another log.
const std::string k_doc = "share:7:1";
const std::string k_path = "Day 1/A001.mov";

std::string quote(const std::string& text) { return json::quote(text); }

class ReviewNoteCommands : public keys::test_pcs::StandInTest {
 protected:
  // review_requests() counts from the service's record of requests, which this option turns on.
  ReviewNoteCommands() : StandInTest({"--record-requests"}) {}

  // Builds the workspace in the order the service needs: accounts, workspace, memberships, Cleo's
  // role, then the keys. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    cleo.sign_in(service, "cleo@example.com");
    bob.sign_in(service, "bob@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    for (Pc* pc : {&cleo, &bob}) {
      auto invite = server::post_invite(ann.client(), ws, {}, std::nullopt);
      ASSERT_TRUE(invite) << invite.error().full_text();
      ASSERT_TRUE(server::post_code_accept(pc->client(), invite->code));
    }
    // Just Cleo is given this role. Bob stays a plain member, which is what the permission test
    // relies on.
    auto role = server::post_ws_role(ann.client(), ws, "Reviewer",
                                     access::k_perm_no_role | access::k_perm_notes);
    ASSERT_TRUE(role) << role.error().full_text();
    ASSERT_TRUE(server::put_member_role(ann.client(), ws, user_id(cleo), role->id));
    // The members' rounds first, so the owner hands them the workspace's key.
    for (Pc* pc : {&cleo, &bob, &ann, &cleo, &bob}) {
      // Cleo and Bob take a second turn after Ann's, when the key she hands out is there for them
      // to pick up.
      auto done = test::key_round(pc->core, keys::workspace_key_upkeep());
      ASSERT_TRUE(done) << done.error().full_text();
    }
  }

  // The setting is read without a check, so the PC must have signed in before.
  static server::UserId user_id(Pc& pc) {
    return server::UserId(std::stoll(*pc.core.setting("user_id")));
  }

  // The session points to a file that doesn't exist: the note commands go by workspace, document
  // and path, so no media is needed.
  review::ReviewSession clip(const std::string& path = k_path,
                             std::optional<std::string> project = std::nullopt) {
    review::ReviewSession session;
    session.name = std::string(review::clip_name(path));
    session.file = "/nowhere/" + session.name;
    session.workspace = ws.value;
    session.doc = k_doc;
    session.path = path;
    session.project = std::move(project);
    return session;
  }
  // Puts the session into the app state directly. Opening a second clip replaces the first, and
  // the new one needs its own "review_notes" before a save.
  void open(Pc& pc, const std::string& path = k_path) {
    review::begin_review(*pc.core.t.state, clip(path));
  }

  // One note as the page sends it.
  static std::string note(const std::string& id, std::uint64_t at, const std::string& text,
                          std::int64_t created = 1, bool marked = false) {
    return "{\"id\":" + quote(id) + ",\"atMs\":" + std::to_string(at) + ",\"text\":" + quote(text) +
           ",\"marked\":" + (marked ? "true" : "false") +
           ",\"shown\":null,\"createdMs\":" + std::to_string(created) + "}";
  }
  // Takes the notes already joined by commas, without the brackets. With the default of 0 added, a
  // save leaves the activity list alone.
  static test::Answer save(Pc& pc, const std::string& notes, std::uint64_t added = 0,
                           const std::string& path = k_path) {
    return pc.core.call("review_save_notes",
                        "{\"doc\":" + quote(k_doc) + ",\"path\":" + quote(path) + ",\"notes\":[" +
                            notes + "],\"added\":" + std::to_string(added) + "}");
  }
  // Needs no open(): the workspace, document and path all travel in the arguments.
  test::Answer count(Pc& pc, const std::string& path = k_path) {
    return pc.core.call("review_note_count", "{\"workspace\":" + std::to_string(ws.value) +
                                                 ",\"doc\":" + quote(k_doc) +
                                                 ",\"path\":" + quote(path) + "}");
  }

  // The clip's part of a log id, worked out by the PC given. EXPECT stands here because ASSERT
  // can't be used in a function that returns a value.
  std::string blind(Pc& pc, const std::string& path = k_path) {
    auto name = review::review_blind_name(*pc.core.t.state, ws, k_doc, path);
    EXPECT_TRUE(name);
    return name.value_or("");
  }
  // The clip's blind name joined with the user's id, so two people's logs on one clip have
  // different ids, and a test can work out Cleo's id to plant a log there.
  std::string own_id(Pc& pc, const std::string& path = k_path) {
    return review::review_doc_id(blind(pc, path), *pc.core.setting("user_id"));
  }
  // The log as the page reads it.
  static std::string log_json(const std::string& id, const std::string& author,
                              const std::string& notes, const std::string& path = k_path) {
    // The tests compare replies as whole text, so the order of the fields here has to stay the
    // order in which the log is written.
    return "{\"id\":" + quote(id) + ",\"docId\":" + quote(k_doc) + ",\"path\":" + quote(path) +
           ",\"name\":" + quote(std::string(review::clip_name(path))) +
           ",\"author\":" + quote(author) + ",\"notes\":[" + notes + "]}";
  }

  // Requests for review documents' bodies and writes of them since the last call.
  struct Seen {
    int body_fetches = 0;
    int writes = 0;
    int member_lists = 0;
    std::vector<std::string> fetched;
  };
  // Counts from where the last call stopped and then moves the mark. A call whose result is
  // dropped therefore clears away the requests of the setup, so that the next count covers just
  // the step under test.
  Seen review_requests() {
    Seen seen;
    const auto requests = service.received_requests();
    for (std::size_t i = seen_requests_; i < requests.size(); ++i) {
      const std::string& target = requests[i].target;
      // Counted before the filter below, which would skip it: a members listing has no review
      // document in its path.
      if (requests[i].method == "GET" && target.ends_with("/members")) ++seen.member_lists;
      if (target.find("/docs/review:") == std::string::npos) continue;
      if (requests[i].method == "GET") {
        ++seen.body_fetches;
        // Keeps the target from "review:" on, which is the document id, so it can be compared with
        // own_id().
        seen.fetched.push_back(target.substr(target.find("review:")));
      }
      if (requests[i].method == "PUT") ++seen.writes;
    }
    seen_requests_ = requests.size();
    return seen;
  }

  // The workspace's latest 50 activities, cut down to the review note entries. The order stays
  // newest first, so index 0 is the entry written last.
  std::vector<core::Activity> noted(Pc& pc) {
    auto connection = pc.core.t.state->lock_database();
    std::vector<core::Activity> out;
    auto recent = core::recent_activity(*connection, ws.value, 50);
    if (!recent) return out;
    for (core::Activity& a : *recent)
      if (a.kind == "noted") out.push_back(std::move(a));
    return out;
  }

  // A log sealed for `id` by `writer`'s PC and written straight into the service's store as that
  // PC's document, as a service that checks nothing would keep it.
  void plant(Pc& writer, const std::string& id, const std::string& body,
             std::int64_t version = 900000001) {
    // The seal is bound to the workspace, the id and the scope. Using the id the log is planted
    // under lets the body open there like a real one.
    const std::string label = key_material::labels::document_label(ws, id, "library");
    auto sealed =
        key_material::seal_ws_text(writer.keys(), ws, body, key_material::as_bytes(label));
    ASSERT_EQ(sealed.kind, key_material::SealOutcome::Kind::sealed);
    // Opens the service's own database file, going round its API and the checks a PUT would meet.
    auto db = sqlite::Db::open(service_dir.path() / "data" / "service.db");
    ASSERT_TRUE(db) << db.error().full_text();
    // Replaces a row already stored under the same key. The device id is the writer's, and it is
    // what readers can hold against the user id inside the document id.
    auto put = db->run(
        "INSERT OR REPLACE INTO docs (workspace_id, id, device_id, version, updated_at, body, "
        "scope) VALUES (" +
        std::to_string(ws.value) + ", " + quote_sql(id) + ", " +
        *writer.core.setting("server_device_id") + ", " + std::to_string(version) + ", 1, " +
        quote_sql(sealed.text) + ", 'library')");
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // Doubles each single quote, as SQL text needs: it's becomes 'it''s'. Note texts and sealed
  // bodies can then stand in the statement as they are.
  static std::string quote_sql(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  Pc ann{service}, cleo{service}, bob{service};
  server::WorkspaceId ws;
  // Index of the first recorded request that review_requests() hasn't counted yet.
  std::size_t seen_requests_ = 0;
};

// Follows one clip through both people's first read, save and reread, then looks at the stored
// form, the counts and an emptied log.
TEST_F(ReviewNoteCommands, TwoPeopleSeeEachOthersNotesInTimeOrder) {
  open(ann);
  open(cleo);
  // Nothing yet: a new empty own log, and saving becomes possible.
  const test::Answer first = ann.core.call("review_notes");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json,
            "{\"mine\":" + log_json(own_id(ann), "ann@example.com", "") + ",\"others\":[]}");
  // This read isn't just a check: until it has succeeded, Cleo's save below would be refused as
  // not loaded.
  ASSERT_TRUE(cleo.core.call("review_notes").ok);

  // Sent out of order and with spaces around one text. The expected log has a1 at 1000 before a2
  // at 5000, and " wide " trimmed to "wide".
  const test::Answer ann_saved =
      save(ann, note("a2", 5000, " wide ", 30) + "," + note("a1", 1000, "start", 20, true), 2);
  ASSERT_TRUE(ann_saved.ok) << ann_saved.json;
  EXPECT_EQ(ann_saved.json, "2");
  const test::Answer cleo_saved = save(cleo, note("c1", 3000, "grade\nthis", 10), 1);
  ASSERT_TRUE(cleo_saved.ok) << cleo_saved.json;
  EXPECT_EQ(cleo_saved.json, "1");

  const std::string ann_notes =
      R"({"id":"a1","atMs":1000,"text":"start","marked":true,"shown":null,"createdMs":20},)"
      R"({"id":"a2","atMs":5000,"text":"wide","marked":false,"shown":null,"createdMs":30})";
  const std::string cleo_notes =
      R"({"id":"c1","atMs":3000,"text":"grade\nthis","marked":false,"shown":null,"createdMs":10})";
  const std::string ann_log = log_json(own_id(ann), "ann@example.com", ann_notes);
  const std::string cleo_log = log_json(own_id(cleo), "cleo@example.com", cleo_notes);
  EXPECT_EQ(ann.core.call("review_notes").json,
            "{\"mine\":" + ann_log + ",\"others\":[" + cleo_log + "]}");
  EXPECT_EQ(cleo.core.call("review_notes").json,
            "{\"mine\":" + cleo_log + ",\"others\":[" + ann_log + "]}");
  EXPECT_EQ(ann.core.call("review_others").json, "[" + cleo_log + "]");
  EXPECT_EQ(cleo.core.call("review_others").json, "[" + ann_log + "]");
  // The stored body names no document, and its scope is the clip's place.
  auto stored = documents::get_workspace_doc(ann.client(), ws, own_id(ann));
  ASSERT_TRUE(stored);
  ASSERT_TRUE(std::holds_alternative<server::Doc>(*stored));
  // log_json() starts with the id, so the text is cut at "docId" and a blank id put in front. All
  // the rest must be stored just as the page reads it.
  EXPECT_EQ(std::get<server::Doc>(*stored).body,
            "{\"id\":\"\"," + ann_log.substr(ann_log.find("\"docId\"")));
  EXPECT_EQ(std::get<server::Doc>(*stored).scope, "library");

  // Counted on any PC, even one that reviews nothing; the service's order is its own.
  const test::Answer counted = count(bob);
  ASSERT_TRUE(counted.ok) << counted.json;
  EXPECT_TRUE(counted.json == R"([["ann@example.com",2],["cleo@example.com",1]])" ||
              counted.json == R"([["cleo@example.com",1],["ann@example.com",2]])")
      << counted.json;
  // Another clip's logs are never taken.
  EXPECT_EQ(count(ann, "Day 1/A001.mov2").json, "[]");

  // An emptied log stays, and counts as no notes.
  ASSERT_EQ(save(cleo, "").json, "0");
  EXPECT_EQ(count(ann).json, R"([["ann@example.com",2]])");
  EXPECT_EQ(ann.core.call("review_others").json,
            "[" + log_json(own_id(cleo), "cleo@example.com", "") + "]");
}

// Bob's PC writes under three ids in turn: Cleo's, nobody's and his own. The first two logs must
// be left out, and the third must count as Bob's.
TEST_F(ReviewNoteCommands, APlantedLogIsNeverShownAsTheNamedPersons) {
  open(ann);
  open(cleo);
  ASSERT_TRUE(cleo.core.call("review_notes").ok);
  ASSERT_EQ(save(cleo, note("c1", 3000, "real")).json, "1");
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_EQ(save(ann, note("a1", 1000, "mine")).json, "1");

  // Bob's PC holds the workspace key, so it can seal a body for Cleo's id; the store takes it.
  const std::string forged = "{\"id\":\"\",\"docId\":" + quote(k_doc) +
                             ",\"path\":" + quote(k_path) +
                             R"(,"name":"A001.mov","author":"cleo@example.com","notes":[)" +
                             note("f1", 2000, "forged") + "]}";
  // Takes the place of Cleo's real log under the same id, so from here on her genuine note is no
  // longer in the store to be counted.
  plant(bob, own_id(cleo), forged);
  // The planted body itself opens and reads: only its writer gives it away.
  auto fetched = documents::get_workspace_doc(ann.client(), ws, own_id(cleo));
  ASSERT_TRUE(fetched);
  ASSERT_TRUE(std::holds_alternative<server::Doc>(*fetched));
  ASSERT_TRUE(review::parse_log(std::get<server::Doc>(*fetched).body));

  EXPECT_EQ(ann.core.call("review_others").json, "[]");
  const test::Answer ann_notes = ann.core.call("review_notes");
  ASSERT_TRUE(ann_notes.ok) << ann_notes.json;
  EXPECT_EQ(ann_notes.json.find("forged"), std::string::npos) << ann_notes.json;
  EXPECT_EQ(count(ann).json, R"([["ann@example.com",1]])");
  // Cleo's own PC can't vouch for it either, and won't save over it.
  EXPECT_EQ(cleo.core.call("review_notes").json,
            quote(std::string(review::k_own_notes_unreadable)));
  // Cleo has already saved once on this open clip. Having loaded earlier isn't enough: once her
  // stored log can't be vouched for, a save is refused instead of replacing it.
  EXPECT_EQ(save(cleo, note("c2", 1, "again")).json,
            quote("Your earlier notes on this clip haven't loaded, so nothing was saved over them. "
                  "Open the clip again."));

  // A log under an id that is nobody's is left out too.
  plant(bob, review::review_doc_id(blind(ann), "999999"), forged);
  // The id is well formed and carries the clip's right blind name, but its user id belongs to no
  // member.
  EXPECT_EQ(count(ann).json, R"([["ann@example.com",1]])");

  // Under his own id Bob's PC is the writer, but the body's author can't make it Cleo's: the log
  // goes by the writer's account.
  plant(bob, own_id(bob), forged);
  // The forged body holds one note and names Cleo as author, yet the 1 is listed under Bob's
  // address.
  const std::string counted = count(ann).json;
  EXPECT_TRUE(counted == R"([["ann@example.com",1],["bob@example.com",1]])" ||
              counted == R"([["bob@example.com",1],["ann@example.com",1]])")
      << counted;
  const test::Answer others = ann.core.call("review_others");
  ASSERT_TRUE(others.ok) << others.json;
  EXPECT_EQ(others.json.find("cleo@example.com"), std::string::npos) << others.json;
}

// Bodies are cached by version: the listing tells a PC whether the log it has read is still
// current, and a body is fetched again just when it isn't.
TEST_F(ReviewNoteCommands, ASecondReadFetchesNoBodyUntilASave) {
  open(ann);
  open(cleo);
  ASSERT_TRUE(cleo.core.call("review_notes").ok);
  ASSERT_EQ(save(cleo, note("c1", 3000, "one")).json, "1");
  review_requests();

  // Ann has opened the clip but saved nothing, so Cleo's log is the one body there is to fetch.
  ASSERT_EQ(count(ann).json, R"([["cleo@example.com",1]])");
  Seen seen = review_requests();
  EXPECT_EQ(seen.body_fetches, 1);
  // A different command from the count above, yet it needs no fetch: both read through the same
  // cache.
  ASSERT_NE(ann.core.call("review_others").json.find("\"one\""), std::string::npos);
  seen = review_requests();
  EXPECT_EQ(seen.body_fetches, 0) << "the versions are unchanged";
  ASSERT_EQ(count(ann).json, R"([["cleo@example.com",1]])");
  EXPECT_EQ(review_requests().body_fetches, 0);

  ASSERT_EQ(save(cleo, note("c1", 3000, "one") + "," + note("c2", 4000, "two")).json, "2");
  // Drops the requests of Cleo's own save, so the next numbers are Ann's alone.
  review_requests();
  ASSERT_EQ(count(ann).json, R"([["cleo@example.com",2]])");
  seen = review_requests();
  EXPECT_EQ(seen.body_fetches, 1);
  EXPECT_EQ(seen.fetched, std::vector<std::string>{own_id(cleo)});
  EXPECT_EQ(seen.member_lists, 1);
  ASSERT_EQ(count(ann).json, R"([["cleo@example.com",2]])");
  EXPECT_EQ(review_requests().body_fetches, 0);

  // Two logs, one listing of the members per read.
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_EQ(save(ann, note("a1", 1, "a")).json, "1");
  review_requests();
  // Searched for each pair rather than compared whole, because the service may list the two logs
  // in either order.
  const std::string counted = count(bob).json;
  EXPECT_NE(counted.find(R"(["cleo@example.com",2])"), std::string::npos) << counted;
  EXPECT_NE(counted.find(R"(["ann@example.com",1])"), std::string::npos) << counted;
  seen = review_requests();
  EXPECT_EQ(seen.member_lists, 1);
  EXPECT_EQ(seen.body_fetches, 2) << "Bob's PC has read neither";
  // Ann's PC holds Cleo's latest log from the count further up. Her own was saved but not yet read
  // back, and saving didn't put it in the cache.
  ASSERT_TRUE(ann.core.call("review_others").ok);
  seen = review_requests();
  EXPECT_EQ(seen.body_fetches, 1) << "only her own log is new to Ann's PC";
  EXPECT_EQ(seen.member_lists, 1);
}

TEST_F(ReviewNoteCommands, UnreadableLogsAreLeftOutAndTheOthersStillList) {
  open(ann);
  open(cleo);
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_EQ(save(ann, note("a1", 1000, "mine")).json, "1");
  const std::string ann_log = log_json(
      own_id(ann), "ann@example.com",
      R"({"id":"a1","atMs":1000,"text":"mine","marked":false,"shown":null,"createdMs":1})");
  // Each body fails to read as a log for a different reason: empty text, no JSON, a negative time,
  // a fractional time, a repeated key, and half of a surrogate pair.
  const char* const bodies[] = {"",
                                "not json",
                                R"({"notes":[{"atMs":-1}]})",
                                R"({"notes":[{"atMs":1.5}]})",
                                R"({"name":"a","name":"b"})",
                                R"({"name":"\ud800"})"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    // Cleo's own PC is the writer, so the log passes the check on who wrote it and is turned away
    // for its body alone.
    plant(cleo, own_id(cleo), body);
    EXPECT_EQ(ann.core.call("review_notes").json, "{\"mine\":" + ann_log + ",\"others\":[]}");
    EXPECT_EQ(count(ann).json, R"([["ann@example.com",1]])");
    // The owner gets an error where others see the log left out: an empty list would invite her to
    // save over what is stored.
    EXPECT_EQ(cleo.core.call("review_notes").json,
              quote(std::string(review::k_own_notes_unreadable)));
  }
  // A listed version of 0 is never trusted to the cache.
  plant(cleo, own_id(cleo),
        "{\"author\":\"cleo@example.com\",\"notes\":[" + note("c", 1, "zero") + "]}", 0);
  review_requests();
  EXPECT_NE(count(ann).json.find("[\"cleo@example.com\",1]"), std::string::npos);
  EXPECT_NE(count(ann).json.find("[\"cleo@example.com\",1]"), std::string::npos);
  // Both fetches are for Cleo's log, one for each count. Ann's own log was cached by the counts in
  // the loop.
  EXPECT_EQ(review_requests().body_fetches, 2);
}

// Walks through the refusals in the order a save meets them, clearing one obstacle at a time: no
// open clip, notes not loaded, too many notes, a note too long, wrong types. Then come the largest
// lists that pass, and last the missing permission.
TEST_F(ReviewNoteCommands, SavingChecksItsClipLimitsAndPermission) {
  const std::string not_open = quote("That clip isn't open for review any more.");
  const std::string not_loaded = quote(
      "Your earlier notes on this clip haven't loaded, so nothing was saved over them. Open the "
      "clip again.");
  const test::Answer gone = save(ann, note("a", 1, "x"));
  EXPECT_EQ(gone.json, not_open);
  EXPECT_EQ(gone.code, "review.clip_not_open") << "the page tells it apart by its code";
  EXPECT_EQ(ann.core.call("review_notes").json, quote("No clip is open for review."));
  open(ann);
  // Opening alone isn't enough. Without this refusal, a page whose read had failed could replace
  // earlier notes with an empty list.
  EXPECT_EQ(save(ann, note("a", 1, "x")).json, not_loaded);
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  review_requests();

  std::string many;
  // 10,001 notes, all of them blank. They are still refused for their number, so the limit is
  // checked on the list as sent, before blank notes are dropped.
  for (int i = 0; i < 10001; ++i) many += (i ? "," : "") + note("n" + std::to_string(i), 1, " ");
  EXPECT_EQ(save(ann, many).json, quote("A clip can have at most 10000 notes per person."));
  // One character over the limit: 2001 is refused here, and 2000 passes further down.
  const std::string long_text(2001, 'x');
  EXPECT_EQ(save(ann, note("a", 1, "") + "," + note("b", 1, long_text)).json,
            quote("Keep each note under 2000 characters."));
  // The command layer refuses a wrong type before anything else.
  EXPECT_FALSE(save(ann, "{\"id\":\"a\",\"atMs\":-1,\"text\":\"x\"}").ok);
  EXPECT_FALSE(ann.core
                   .call("review_save_notes", "{\"doc\":" + quote(k_doc) + ",\"path\":" +
                                                  quote(k_path) + ",\"notes\":[],\"added\":1.5}")
                   .ok);
  EXPECT_EQ(review_requests().writes, 0) << "refused saves send nothing";

  // 10,000 notes pass the count; blank ones and bad ids are dropped, 64 bytes of id stay, and
  // 2000 code points of more bytes each.
  many.erase(many.rfind(",{"));
  // Nothing is left to keep, but the empty log is still written, as the one PUT below shows.
  EXPECT_EQ(save(ann, many).json, "0");
  EXPECT_EQ(review_requests().writes, 1);
  // 10,000 - 3 = 9,997 blank notes, and the three added below bring the list back to the limit.
  for (int i = 0; i < 3; ++i) many.erase(many.rfind(",{"));  // room for three more, 10,000 in all
  std::string accents;
  // Two bytes for one code point, so the text is 4000 bytes long and passes just because the limit
  // counts code points.
  for (int i = 0; i < 2000; ++i) accents += "\xc3\xa9";
  // The 1 is the note with the 64-byte id. The 65-byte id, the empty id and the blank notes are
  // dropped without an error.
  EXPECT_EQ(save(ann, many + "," + note(std::string(64, 'i'), 7, accents) + "," +
                          note(std::string(65, 'i'), 7, "dropped") + "," + note("", 7, "dropped"))
                .json,
            "1");

  // Bob may read but not save: the core refuses before anything is sent.
  open(bob);
  // With his notes loaded, the missing permission is the one reason left for the refusal below.
  ASSERT_TRUE(bob.core.call("review_notes").ok);
  review_requests();
  EXPECT_EQ(save(bob, note("b", 1, "mine"), 1).json, quote(std::string(review::k_no_notes_right)));
  EXPECT_EQ(review_requests().writes, 0);
  EXPECT_TRUE(noted(bob).empty());
}

// Added notes are tallied per clip name and held back. The entry is written when a clip of another
// name gets notes, or when log_review_activity() is called.
TEST_F(ReviewNoteCommands, AddedNotesBecomeOneActivityEntryPerClip) {
  open(ann, "Day 1/A001.mov");
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_TRUE(save(ann, note("a", 1, "x"), 0).ok);
  EXPECT_TRUE(noted(ann).empty()) << "added 0 counts nothing";
  // The tally goes by the number the page sends, not by the length of the list: 2 here and 1 in
  // the next save, although that one carries three notes.
  ASSERT_TRUE(save(ann, note("a", 1, "x") + "," + note("b", 2, "y"), 2).ok);
  ASSERT_TRUE(
      save(ann, note("a", 1, "x") + "," + note("b", 2, "y") + "," + note("c", 3, "z"), 1).ok);
  EXPECT_TRUE(noted(ann).empty()) << "still pending";
  // The same name on another path counts into the same entry.
  open(ann, "Day 2/A001.mov");
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_TRUE(save(ann, note("d", 1, "x"), 1, "Day 2/A001.mov").ok);
  EXPECT_TRUE(noted(ann).empty());
  // Another clip's name writes the pending entry first.
  open(ann, "Day 2/B002.wav");
  ASSERT_TRUE(ann.core.call("review_notes").ok);
  ASSERT_TRUE(save(ann, note("e", 1, "x"), 1, "Day 2/B002.wav").ok);
  auto entries = noted(ann);
  ASSERT_EQ(entries.size(), 1u);
  // 2 + 1 from Day 1 and 1 from Day 2 make 4. The note for B002.wav isn't in it, as it started the
  // next tally.
  EXPECT_EQ(entries[0].text, "Added 4 review notes to A001.mov");
  EXPECT_EQ(entries[0].workspace, ws.value);
  // A failed save counts nothing; a flush writes what is pending, once.
  EXPECT_FALSE(save(ann, note("f", 1, std::string(2001, 'x')), 5, "Day 2/B002.wav").ok);
  // The first call writes the pending entry and empties the tally, so the second finds nothing to
  // write. Had the failed save counted, the entry would say 6 instead of 1.
  review::log_review_activity(*ann.core.t.state);
  review::log_review_activity(*ann.core.t.state);
  entries = noted(ann);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "Added 1 review note to B002.wav");
}

// A PC that knows no e-mail address writes an empty author, and readers leave it empty.
TEST_F(ReviewNoteCommands, AnUnknownAddressLeavesTheAuthorEmpty) {
  {
    // The block ends the hold on the database before the commands below need it.
    auto connection = cleo.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run("DELETE FROM settings WHERE key = 'user_email'"));
  }
  open(cleo);
  EXPECT_EQ(cleo.core.call("review_notes").json,
            "{\"mine\":" + log_json(own_id(cleo), "", "") + ",\"others\":[]}");
  ASSERT_EQ(save(cleo, note("c1", 3000, "quiet")).json, "1");
  EXPECT_EQ(count(ann).json, R"([["",1]])");
}

// Two things can be missing, the sign-in and the workspace's key, and each has its own message.
TEST_F(ReviewNoteCommands, ReadingNeedsASignedInPcWithTheKey) {
  test::CommandCore alone{"dev"};
  // With a clip open, the refusals below can't be the one for having no clip under review.
  review::begin_review(*alone.t.state, clip());
  EXPECT_EQ(alone.call("review_notes").json, quote("Sign in first."));
  EXPECT_EQ(alone.call("review_others").json, quote("Sign in first."));
  // A workspace this PC holds no key of: known only after the listing.
  Pc dana{service};
  dana.sign_in(service, "dana@example.com");
  // Dana creates the workspace but runs no key round, so even its owner's PC has no key for it
  // yet.
  auto other = server::post_workspace(dana.client(), "Other");
  ASSERT_TRUE(other);
  const test::Answer counted =
      dana.core.call("review_note_count", "{\"workspace\":" + std::to_string(other->id.value) +
                                              ",\"doc\":\"share:1\",\"path\":\"a.wav\"}");
  EXPECT_EQ(counted.json, quote("This PC doesn't have the workspace's key yet."));
}

// A service that answers 404 to the listing of reviews in any workspace, as one would that doesn't
// know the request.
class OlderReviewService : public keys::test_pcs::StandInTest {
 protected:
  OlderReviewService() : StandInTest({"--fail-request", "GET /v1/workspaces/*/reviews 404"}) {}
};

TEST_F(OlderReviewService, AServiceWithoutTheListingNeedsUpdating) {
  Pc ann{service};
  ann.sign_in(service, "ann@example.com");
  auto made = server::post_workspace(ann.client(), "Film");
  ASSERT_TRUE(made);
  // Ann has run no key round either, yet hears about the server and not the key: the listing comes
  // first, and its 404 ends the count there.
  const test::Answer counted =
      ann.core.call("review_note_count", "{\"workspace\":" + std::to_string(made->id.value) +
                                             ",\"doc\":\"share:1\",\"path\":\"a.wav\"}");
  EXPECT_EQ(counted.json, quote("The server is older than review notes: it needs updating first."));
}

}  // namespace
}  // namespace montaro::commands
