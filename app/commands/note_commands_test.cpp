// Notes and board cards between two PCs of one workspace on the stand-in service, which records
// every request: Ann, the workspace's creator, saves them; Bob reads them, and with a role
// without the Notes permission his saves and deletes are refused on his own PC before anything
// is sent.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "json/writer.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

// The one refusal for notes and cards, saves and deletes alike. It is compared whole, so a change
// of wording in the app has to be made here too.
constexpr std::string_view k_no_notes =
    "You don't have the Notes permission here, so nothing was changed.";

class NoteCommands : public test::TwoMembersTest {
 protected:
  // The option makes the service keep its requests, and without it sent() would have nothing to
  // read.
  NoteCommands() : TwoMembersTest({"--record-requests"}) {}

  // Calls a command with the workspace put first in its arguments, marking the request log.
  test::Answer call(Pc& pc, const std::string& command, const std::string& args = "") {
    // The log covers both PCs and goes on growing, so the mark is set just before the command.
    // Whatever is sent afterwards counts too, so a test has to look at sent() before it makes
    // requests of its own, such as those of stored().
    mark = service.received_requests().size();
    return pc.core.call(command, "{\"workspace\":" + std::to_string(ws.value) +
                                     (args.empty() ? "" : "," + args) + "}");
  }
  // The id is raw JSON: callers pass json::quote(id) for a change, and the default null means a
  // new note. save_task works the same way.
  test::Answer save_note(Pc& pc, const std::string& note, const std::string& id = "null") {
    return call(pc, "save_note", "\"note\":" + note + ",\"id\":" + id);
  }
  test::Answer save_task(Pc& pc, const std::string& task, const std::string& id = "null") {
    return call(pc, "save_task", "\"task\":" + task + ",\"id\":" + id);
  }
  // The methods and targets the last call sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> lines;
    const auto requests = service.received_requests();
    for (std::size_t i = mark; i < requests.size(); ++i)
      lines.push_back(requests[i].method + " " + requests[i].target);
    return lines;
  }
  // Anything but a GET counts as a write, so reading the list or the permissions doesn't spoil a
  // test that expects none.
  std::vector<std::string> writes_sent() const {
    std::vector<std::string> writes;
    for (const std::string& line : sent()) {
      if (!line.starts_with("GET ")) writes.push_back(line);
    }
    return writes;
  }
  bool sent_docs_list() const {
    const std::string list = "GET /v1/workspaces/" + std::to_string(ws.value) + "/docs";
    // The target has to be the list itself, with or without a query. One document's address, such
    // as one ending in /docs/note:x, goes on after docs and must not count.
    for (const std::string& line : sent()) {
      if (line == list || line.starts_with(list + "?")) return true;
    }
    return false;
  }
  // The document as the service keeps it, body opened on Ann's PC.
  std::optional<server::Doc> stored(const std::string& id) {
    // A fresh read is asked for, so the answer shows what the service holds now. A failed read and
    // a missing document both give nullopt.
    auto docs = documents::fresh_workspace_docs(ann.client(), ws);
    if (!docs) return std::nullopt;
    for (server::Doc& doc : *docs) {
      if (doc.id == id) return std::move(doc);
    }
    return std::nullopt;
  }
  // The entries of one kind on a PC, oldest first, as (text, project).
  using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;
  Entries entries(Pc& pc, const std::string& kind) {
    auto connection = pc.core.t.state->lock_database();
    Entries out;
    auto recent = core::recent_activity(*connection, ws.value, 50);
    if (!recent) return out;
    for (const core::Activity& a : *recent) {
      // The log is read newest first, so putting each entry at the front turns it round to oldest
      // first.
      if (a.kind == kind) out.insert(out.begin(), {a.text, a.project});
    }
    return out;
  }
  // Gives Bob a role of his own with these bits.
  void bob_may(std::uint32_t perms) {
    // The first call makes the role and gives it to Bob; later calls change the bits of that same
    // role, which is why its id is kept. The bits replace the old ones and don't add to them. 8 is
    // the Notes bit, the one the tests switch.
    const server::UserId bob_id = server::get_me(bob.client()).value().user.id;
    if (!role) {
      auto made = server::post_ws_role(ann.client(), ws, "Bob's role", perms);
      ASSERT_TRUE(made) << made.error().full_text();
      role = made->id;
      ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id, *role));
    } else {
      ASSERT_TRUE(server::put_ws_role(ann.client(), ws, *role, "Bob's role", perms));
    }
  }
  // The id member of a saved object's answer.
  static std::string id_of(const test::Answer& answer) {
    // The readers never take an id from a body, so it is taken by hand.
    const std::size_t begin = answer.json.find("\"id\":\"") + 6;
    return answer.json.substr(begin, answer.json.find('"', begin) - begin);
  }

  // How many requests the service had received when the last command began.
  std::size_t mark = 0;
  std::optional<server::RoleId> role;
};

// A flag with everything a page might get wrong or make up: spaces around the text, a lower-case
// colour, a tick, another author and an old time. The save has to settle all of them. The time,
// 83,400 milliseconds, is 1:23.4 in the activity entry.
constexpr const char* k_flag =
    R"({"docId":"share:9:1","path":"day 1/A001.MOV","name":"A001.MOV","atMs":83400,)"
    R"("text":"  Too dark here\nfix in grade ","color":"red","kind":"flag","done":true,)"
    R"("doneBy":"x@example.com","author":"forged@example.com","createdMs":5,"url":null})";

TEST_F(NoteCommands, SavedOnOnePcListOnTheOtherAndAViewerIsRefusedBeforeSending) {
  const test::Answer flag = save_note(ann, k_flag);
  ASSERT_TRUE(flag.ok) << flag.json;
  const std::string flag_id = id_of(flag);
  const test::Answer in_project = save_note(
      ann, R"({"project":"p1","docId":"share:9:1","path":"b.wav","name":"b.wav","text":"Hum"})");
  ASSERT_TRUE(in_project.ok) << in_project.json;
  const test::Answer card = save_task(ann, R"({"title":"Grade reel 2","status":"doing"})");
  ASSERT_TRUE(card.ok) << card.json;
  const std::string card_id = id_of(card);

  // Bob may see, download, upload and check out, but not keep notes.
  bob_may(1 | 2 | 4 | 16);
  const test::Answer library = call(bob, "list_notes", R"("project":null)");
  ASSERT_TRUE(library.ok) << library.json;
  // The list has to give the note exactly as the save answered it, id included. The note in p1
  // must be absent, since project null asks for the library alone.
  EXPECT_EQ(library.json, "[" + flag.json + "]");
  const test::Answer everything = call(bob, "list_notes", R"("all":true)");
  ASSERT_TRUE(everything.ok) << everything.json;
  EXPECT_EQ(everything.json.find(flag_id) != std::string::npos &&
                everything.json.find(id_of(in_project)) != std::string::npos,
            true)
      << everything.json;
  EXPECT_EQ(call(bob, "list_tasks").json, "[" + card.json + "]");

  struct Refused {
    const char* name;
    std::string command, args;
  };
  // Each kind of write is tried, new and changed, in the library and in a project. The cases aimed
  // at Ann's items use real ids, so it is the permission that stops them and not a missing
  // document.
  const Refused refused[] = {
      {"a new note", "save_note",
       R"("note":{"docId":"share:9:1","path":"a.mov","text":"mine"},"id":null)"},
      {"a change of Ann's note", "save_note",
       R"("note":{"docId":"share:9:1","path":"a.mov","text":"changed"},"id":)" +
           json::quote(flag_id)},
      {"a note in a project", "save_note",
       R"("note":{"project":"p1","docId":"share:9:1","path":"a.mov","text":"x"},"id":null)"},
      {"a new card", "save_task", R"("task":{"title":"mine"},"id":null)"},
      {"a move of Ann's card", "save_task",
       R"("task":{"title":"Grade reel 2","status":"done"},"id":)" + json::quote(card_id)},
      {"deleting Ann's note", "delete_note", "\"id\":" + json::quote(flag_id)},
      {"deleting Ann's card", "delete_task", "\"id\":" + json::quote(card_id)},
      {"deleting a note nobody lists", "delete_note", R"("id":"note:gone")"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const test::Answer answer = call(bob, r.command, r.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(k_no_notes));
    // Reads are allowed, as a refusal may need the list to learn where the item lives. What must
    // not go out is a write.
    EXPECT_EQ(writes_sent(), std::vector<std::string>{});
  }
  // Ann's lists are compared whole with what was there before the refusals, so a change that
  // slipped through would show even if its reply looked right.
  EXPECT_EQ(call(ann, "list_notes", R"("all":true)").json, everything.json);
  EXPECT_EQ(call(ann, "list_tasks").json, "[" + card.json + "]");
  EXPECT_TRUE(entries(bob, "noted").empty());
  EXPECT_TRUE(entries(bob, "board").empty());

  // With the Notes bit the same PC saves and deletes.
  bob_may(1 | 2 | 4 | 8 | 16);
  // Bob moves a card that Ann made: the right goes by place, not by author. The stored status was
  // doing, so the entry reads as a move to Done.
  const test::Answer moved =
      save_task(bob, R"({"title":"Grade reel 2","status":"done","order":4})", json::quote(card_id));
  ASSERT_TRUE(moved.ok) << moved.json;
  const test::Answer deleted = call(bob, "delete_note", "\"id\":" + json::quote(flag_id));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  EXPECT_EQ(call(ann, "list_notes", R"("project":null)").json, "[]");
  EXPECT_EQ(entries(bob, "board"), (Entries{{"Moved to Done: Grade reel 2", std::nullopt}}));
}

TEST_F(NoteCommands, TheRightCountsWhereTheNoteOrCardLives) {
  const test::Answer library = save_note(ann, R"({"docId":"d","path":"a.mov","text":"lib"})");
  const test::Answer in_p1 =
      save_note(ann, R"({"project":"p1","docId":"d","path":"a.mov","text":"p1"})");
  ASSERT_TRUE(library.ok && in_p1.ok) << library.json << in_p1.json;
  const server::UserId bob_id = server::get_me(bob.client()).value().user.id;
  auto bob_override = [&](std::uint32_t allow, std::uint32_t deny) {
    // An override for Bob alone in project p1: bits in allow are added there, bits in deny are
    // taken away, on top of what his role gives.
    ASSERT_TRUE(server::put_override(
        ann.client(), ws, server::Override{"project:p1", std::nullopt, bob_id, allow, deny}));
  };
  // service_says is set only where the app lets the write go and the service turns it down, which
  // keeps that refusal apart from the app's own.
  struct Case {
    const char* name;
    std::string command, args;
    bool allowed;
    const char* service_says = nullptr;  // the service's refusal of an allowed write
  };
  // An allowed call sends its one write; a refused one sends none.
  auto expect_on_bob = [this](std::span<const Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const test::Answer answer = call(bob, c.command, c.args);
      // Counting the writes shows where the decision fell. An allowed delete of an unknown note
      // still sends its one request, although its reply is an error.
      EXPECT_EQ(writes_sent().size(), c.allowed ? 1u : 0u);
      if (!c.allowed) {
        EXPECT_EQ(answer.json, json::quote(k_no_notes));
      } else if (c.service_says) {
        EXPECT_EQ(answer.json, json::quote(c.service_says));
      } else {
        EXPECT_TRUE(answer.ok) << answer.json;
      }
    }
  };
  const std::string p1_id = json::quote(id_of(in_p1));
  const std::string library_id = json::quote(id_of(library));

  // Notes everywhere but in p1.
  bob_may(1 | 2 | 4 | 8 | 16);
  // His role now has the Notes bit everywhere, and denying 8 takes it away in p1 alone.
  bob_override(0, 8);
  // The cases run in order on the same two notes. The refused ones must leave Ann's p1 note in
  // place, because the second table changes and deletes it.
  const Case all_but_p1[] = {
      {"a new note in p1", "save_note",
       R"("note":{"project":"p1","docId":"d","path":"a.mov","text":"x"},"id":null)", false},
      {"a new card in p1", "save_task", R"("task":{"project":"p1","title":"x"},"id":null)", false},
      // The stored note's place counts, not the one the page sends.
      {"Ann's p1 note sent as the library's", "save_note",
       R"("note":{"docId":"d","path":"a.mov","text":"x"},"id":)" + p1_id, false},
      {"deleting Ann's p1 note", "delete_note", "\"id\":" + p1_id, false},
      {"a new library note", "save_note",
       R"("note":{"docId":"d","path":"a.mov","text":"x"},"id":null)", true},
      {"Ann's library note sent as p1's", "save_note",
       R"("note":{"project":"p1","docId":"d","path":"a.mov","text":"y"},"id":)" + library_id, true},
      // Unlisted, it may lie anywhere: the right over the whole workspace covers it.
      {"deleting a note nobody lists", "delete_note", R"("id":"note:gone")", true,
       "There is no such document."},
  };
  expect_on_bob(all_but_p1);
  EXPECT_EQ(stored(id_of(library))->scope, "library");  // a change keeps its place

  // Notes in p1 only.
  bob_may(1 | 2 | 4 | 16);
  // The other way round: the role lacks the bit and the override grants 8 in p1.
  bob_override(8, 0);
  // Deleting the p1 note comes last, since the change above it needs the note to be there. The
  // unlisted note, allowed in the first table, is refused now, because a right in p1 alone doesn't
  // cover the whole workspace.
  const Case only_p1[] = {
      {"Ann's p1 note", "save_note",
       R"("note":{"docId":"d","path":"a.mov","text":"z"},"id":)" + p1_id, true},
      {"Ann's library note", "save_note",
       R"("note":{"project":"p1","docId":"d","path":"a.mov","text":"z"},"id":)" + library_id,
       false},
      {"deleting a note nobody lists", "delete_note", R"("id":"note:gone")", false},
      {"deleting Ann's library note", "delete_note", "\"id\":" + library_id, false},
      {"deleting Ann's p1 note", "delete_note", "\"id\":" + p1_id, true},
  };
  expect_on_bob(only_p1);
}

TEST_F(NoteCommands, AServiceFailureComesBeforeTheCardIdCheck) {
  // With the service gone, a reply can only come from a check made before the first request. This
  // tells the two orders apart.
  service.stop();
  const test::Answer card = save_task(ann, R"({"title":"x"})", R"("note:x")");
  EXPECT_FALSE(card.ok);
  // save_task reads the list before it looks at the id, so the failure of that read comes back and
  // the bad id is not mentioned. The wording of the failure is left open.
  EXPECT_NE(card.json, json::quote("That is not a card."));
  // A note's id is checked before the list is asked for.
  EXPECT_EQ(save_note(ann, R"({"docId":"d","path":"p","text":"x"})", R"("task:x")").json,
            json::quote("That is not a note."));
  // Deleting checks the id first for cards too, so this reply needs no service.
  EXPECT_EQ(call(ann, "delete_task", R"("id":"note:x")").json, json::quote("That is not a card."));
}

TEST_F(NoteCommands, ANewNoteIsSettledStoredAndTold) {
  const test::Answer flag = save_note(ann, k_flag);
  ASSERT_TRUE(flag.ok) << flag.json;
  const std::string id = id_of(flag);
  // A new id is made of the kind, this PC's device id and a further part after the dash, so the
  // tests look only at its beginning.
  EXPECT_TRUE(id.starts_with("note:" + *ann.core.setting("server_device_id") + "-")) << id;
  // Trimmed, the colour of a flag, not done, written by Ann now whatever the page sent.
  auto answer = review::parse_note(flag.json);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "Too dark here\nfix in grade");
  EXPECT_EQ(answer->color, "Red");
  EXPECT_EQ(answer->kind, "flag");
  EXPECT_FALSE(answer->done);
  EXPECT_FALSE(answer->done_by);
  EXPECT_EQ(answer->author, "ann@example.com");
  EXPECT_NE(answer->created_ms, 5);
  // A new note is stored with exactly one request, sent to an address that ends in the id the
  // answer gives.
  EXPECT_EQ(writes_sent(), std::vector<std::string>{"PUT /v1/workspaces/" +
                                                    std::to_string(ws.value) + "/docs/" + id});
  EXPECT_FALSE(sent_docs_list());  // a new note doesn't read the list
  // The stored body carries an empty id and lives in the library's scope.
  const auto doc = stored(id);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->scope, "library");
  std::string expected = flag.json;
  // The id first occurs in the id member, so emptying it turns the answer into the stored body.
  // The two must not differ in anything else.
  expected.replace(expected.find(id), id.size(), "");
  EXPECT_EQ(doc->body, expected);
  // 83,400 milliseconds is 83.4 seconds, written as 1:23.4. Only the first line of the text goes
  // into the entry.
  EXPECT_EQ(entries(ann, "noted"),
            (Entries{{"Flagged A001.MOV at 1:23.4: Too dark here", std::nullopt}}));

  // Without atMs the note belongs to the whole file, so its entry has no time and reads Noted on.
  // The project artifacts is a scope of its own and gets no project: in front.
  const test::Answer whole_file = save_note(
      ann, R"({"project":"artifacts","docId":"d","path":"p","name":"x.cube","text":"Old LUT"})");
  ASSERT_TRUE(whole_file.ok) << whole_file.json;
  EXPECT_EQ(stored(id_of(whole_file))->scope, "artifacts");
  // The entries run oldest first, so the newest is at the back.
  EXPECT_EQ(entries(ann, "noted").back(),
            (Entries::value_type{"Noted on x.cube: Old LUT", "artifacts"}));
}

TEST_F(NoteCommands, TickingNotesOff) {
  const test::Answer flag = save_note(ann, k_flag);
  ASSERT_TRUE(flag.ok) << flag.json;
  const std::string id = json::quote(id_of(flag));
  // Besides the tick, the page sends another project, another author and someone else's name for
  // the tick. The stored note or the signed-in person has to win over each of these.
  const std::string done =
      R"({"project":"p9","docId":"share:9:1","path":"day 1/A001.MOV","name":"A001.MOV",)"
      R"("text":"Too dark here","done":true,"doneBy":"forged@example.com","author":"x"})";
  // Bob keeps notes too: he ticks it off, which names him and keeps the stored author and place;
  // ticking it again writes the entry again.
  bob_may(1 | 2 | 4 | 8 | 16);
  const test::Answer ticked = save_note(bob, done, id);
  ASSERT_TRUE(ticked.ok) << ticked.json;
  EXPECT_TRUE(sent_docs_list());
  auto note = review::parse_note(ticked.json);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->done_by, "bob@example.com");
  EXPECT_EQ(note->author, "ann@example.com");
  EXPECT_EQ(note->project, std::nullopt);
  EXPECT_EQ(stored(id_of(flag))->scope, "library");
  // The same save once more: the note is already done and the tick is Bob's own, which still
  // counts as ticking it.
  ASSERT_TRUE(save_note(bob, done, id).ok);
  EXPECT_EQ(entries(bob, "noted"), (Entries{{"Done: Too dark here on A001.MOV", std::nullopt},
                                            {"Done: Too dark here on A001.MOV", std::nullopt}}));
  // Ann saves it while done: Bob's tick stays, and she is told nothing.
  const test::Answer kept = save_note(ann, done, id);
  ASSERT_TRUE(kept.ok) << kept.json;
  EXPECT_EQ(review::parse_note(kept.json)->done_by, "bob@example.com");
  // Bob's entries are written on his own PC, so they don't show up in Ann's count.
  EXPECT_EQ(entries(ann, "noted").size(), 1u);  // her first save only
  // Unticked: no one named.
  std::string undone = done;
  // 11 is the length of the text being replaced. The closing quote after done keeps doneBy from
  // matching.
  undone.replace(undone.find("\"done\":true"), 11, "\"done\":false");
  EXPECT_EQ(review::parse_note(save_note(ann, undone, id).json)->done_by, std::nullopt);
}

TEST_F(NoteCommands, CardsOrderMoveAndKeepTheirPlace) {
  // The parsed card is used without a check, so this is only for answers of saves that went
  // through.
  auto order_of = [](const test::Answer& a) { return review::parse_task(a.json)->order; };
  const test::Answer first = save_task(ann, R"({"title":"One","status":"todo","order":50})");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(order_of(first), 1.0);  // the page's order of a new card is not taken
  EXPECT_TRUE(sent_docs_list());
  const test::Answer second = save_task(ann, R"({"title":"Two","status":"Doing"})");
  EXPECT_EQ(review::parse_task(second.json)->status, "todo");
  EXPECT_EQ(order_of(second), 2.0);
  // Each board and each column counts for itself: p1 has no cards yet, and neither has the doing
  // column, so both of these cards start at 1.
  EXPECT_EQ(order_of(save_task(ann, R"({"title":"In p1","project":"p1"})")), 1.0);
  EXPECT_EQ(order_of(save_task(ann, R"({"title":"Doing","status":"doing"})")), 1.0);
  // The answer's assignee of three spaces is none; a changed card keeps the page's order and
  // its stored project.
  const test::Answer moved = save_task(
      ann, R"({"title":"One\nmore","status":"done","order":0.5,"project":"p1","assignee":"   "})",
      json::quote(id_of(first)));
  ASSERT_TRUE(moved.ok) << moved.json;
  auto card = review::parse_task(moved.json);
  EXPECT_EQ(card->order, 0.5);
  EXPECT_EQ(card->project, std::nullopt);
  EXPECT_EQ(card->assignee, std::nullopt);
  EXPECT_EQ(stored(id_of(first))->scope, "library");
  // Done to done with a new order: the card is saved but has not changed column, so no second
  // entry for a move may appear below. The entry of the first move shows only the first line of
  // its title.
  ASSERT_TRUE(
      save_task(ann, R"({"title":"One","status":"done","order":3})", json::quote(id_of(first))).ok);
  EXPECT_EQ(entries(ann, "board"), (Entries{{"Added to the board: One", std::nullopt},
                                            {"Added to the board: Two", std::nullopt},
                                            {"Added to the board: In p1", "p1"},
                                            {"Added to the board: Doing", std::nullopt},
                                            {"Moved to Done: One", std::nullopt}}));
  const std::string list = call(ann, "list_tasks", R"("project":null)").json;
  // The quoted Doing with a capital is the title, as the status is written in lower case. The list
  // follows the order numbers within a place, not the time of making.
  EXPECT_LT(list.find("\"Doing\""), list.find("\"Two\""));  // 1.0 before 2.0, then 3.0
  EXPECT_LT(list.find("\"Two\""), list.find("\"One\""));
}

TEST_F(NoteCommands, RefusalsSendNothing) {
  const test::Answer card = save_task(ann, R"({"title":"Kept"})");
  ASSERT_TRUE(card.ok) << card.json;
  const std::string unreadable = "note:" + std::string("unreadable");
  // These two go past the commands straight to the service, which takes any body. One is sound
  // JSON that isn't a note, the other isn't JSON at all.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, unreadable, "library", "[1]"));
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, "task:broken", "library", "{"));
  const std::string file = R"("docId":"share:9:1","path":"a.mov")";
  // reads_list tells how far a command got: false means it was refused on the arguments alone,
  // true that the list was fetched first.
  struct Case {
    const char* name;
    std::string command, args, reply;
    bool reads_list;
  };
  // Blank text and a blank title are caught before any request. After that the kinds differ: a
  // note's id is checked before the list is read and a card's after it, so the same mistake has
  // another reads_list. 2001 characters is one more than the limit allows.
  const Case cases[] = {
      {"blank text", "save_note", R"("note":{)" + file + R"(,"text":" \n "},"id":null)",
       "Write something first.", false},
      {"2001 characters", "save_note",
       R"("note":{)" + file + R"(,"text":")" + std::string(2001, 'x') + R"("},"id":null)",
       "Keep it under 2000 characters.", false},
      {"no path", "save_note", R"("note":{"docId":"d","text":"x"},"id":null)",
       "A note belongs to a file.", false},
      {"a card id for a note", "save_note",
       R"("note":{)" + file + R"(,"text":"x"},"id":)" + json::quote(id_of(card)),
       "That is not a note.", false},
      {"a note gone", "save_note", R"("note":{)" + file + R"(,"text":"x"},"id":"note:gone")",
       "That note was deleted.", true},
      {"a note unreadable", "save_note",
       R"("note":{)" + file + R"(,"text":"x"},"id":)" + json::quote(unreadable),
       "That note was deleted.", true},
      {"blank title", "save_task", R"("task":{"title":""},"id":null)", "Write something first.",
       false},
      {"a note id for a card", "save_task", R"("task":{"title":"x"},"id":"note:x")",
       "That is not a card.", true},
      {"the bare prefix is too short", "save_task", R"("task":{"title":"x"},"id":"task")",
       "That is not a card.", true},
      {"a card gone", "save_task", R"("task":{"title":"x"},"id":"task:gone")",
       "That card was deleted.", true},
      {"a card unreadable", "save_task", R"("task":{"title":"x"},"id":"task:broken")",
       "That card was deleted.", true},
      {"deleting a card as a note", "delete_note", "\"id\":" + json::quote(id_of(card)),
       "That is not a note.", false},
      {"deleting a note as a card", "delete_task", R"("id":"note:x")", "That is not a card.",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = call(ann, c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
    EXPECT_EQ(writes_sent(), std::vector<std::string>{});
    EXPECT_EQ(sent_docs_list(), c.reads_list);
  }
  // The one entry is that of the card saved at the start, so none of the refusals wrote to the
  // log.
  EXPECT_EQ(entries(ann, "board").size(), 1u);
  EXPECT_TRUE(entries(ann, "noted").empty());
  // A document the stand-in doesn't know: its answer decides.
  const test::Answer unknown = call(ann, "delete_task", R"("id":"task:never")");
  EXPECT_TRUE(sent_docs_list());
  EXPECT_EQ(writes_sent(), std::vector<std::string>{"DELETE /v1/workspaces/" +
                                                    std::to_string(ws.value) + "/docs/task:never"});
  EXPECT_EQ(unknown.json, json::quote("There is no such document."));
}

TEST_F(NoteCommands, ListsByPlaceOrAll) {
  const std::string file = R"("docId":"share:9:1","path":"p",)";
  // The names and times are picked so that each step of the sorting decides something: one file
  // name with a capital, one note without a time, and one note in a project.
  for (const char* note :
       {R"("name":"b.mov","atMs":500,"text":"b500")", R"("name":"b.mov","text":"b-whole")",
        R"("name":"B.mov","atMs":9000,"text":"B9000")",
        R"("project":"p1","name":"a.mov","text":"in p1")"}) {
    ASSERT_TRUE(save_note(ann, "{" + file + note + "}").ok);
  }
  auto texts = [](const std::string& list) {
    std::vector<std::string> out;
    for (const auto& note : json::read_text<std::vector<review::Note>>(list).value())
      out.push_back(note.text);
    return out;
  };
  using Texts = std::vector<std::string>;
  // Names are compared by case, so B.mov comes before b.mov even with its late time. Within a
  // file, the note on the whole file comes before the timed one.
  EXPECT_EQ(texts(call(bob, "list_notes").json), (Texts{"B9000", "b-whole", "b500"}));
  EXPECT_EQ(texts(call(bob, "list_notes", R"("project":"p1")").json), (Texts{"in p1"}));
  EXPECT_EQ(texts(call(bob, "list_notes", R"("project":"p2")").json), Texts{});
  // All: the service's order, whatever the project argument says.
  EXPECT_EQ(texts(call(bob, "list_notes", R"("project":"p2","all":true)").json).size(), 4u);
  EXPECT_EQ(call(bob, "list_tasks", R"("all":true)").json, "[]");
  // A text where true or false belongs fails while the arguments are read, so the handler never
  // runs and no request is made.
  const test::Answer bad = call(bob, "list_notes", R"("all":"yes")");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

}  // namespace
}  // namespace montaro::commands
