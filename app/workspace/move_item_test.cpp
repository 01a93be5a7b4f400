/*
 * Tests the move at three depths: plan_move and keep_activity_authors on documents built in
 * memory, the whole coroutine between two sealed workspaces, and the move_to_workspace command.
 * MoveItem sets up Ann as creator and Bob as member of "Film" (ws) and "Archive" (ws2), with
 * helpers that read back the service's documents, Ann's database rows and her share table. The
 * large test prepares items that move beside items that stay, moves once, then compares each store
 * in turn. Results on the service are mostly read as Bob, which also proves that another member
 * can open what Ann's PC wrote.
 */
#include "app/workspace/move_item.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/core/app_state.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/share_db.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/activity_feed.hpp"
#include "app/workspace/activity_publish.hpp"
#include "app/workspace/testing/structure_fixture.hpp"
#include "json/writer.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/held_shares.hpp"
#include "tests/support/key_round.hpp"

namespace montaro::workspace {
namespace {

using Texts = std::vector<std::string>;

// The default device 7 is the one the PlanMove tests pass as this PC's, so a document counts as
// another PC's only when a test gives a different id. An empty body stands for a document this PC
// couldn't open.
server::Doc scoped_doc(std::string id, std::optional<std::string> scope, std::string body,
                       std::int64_t device = 7) {
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId(device);
  d.body = std::move(body);
  d.scope = std::move(scope);
  return d;
}

// Holds the awkward cases beside the plain ones: "project:bad" repeats a field and so doesn't
// read, "series:odd" isn't an object, and "note:1" has no scope and so belongs to no item.
std::vector<server::Doc> source_docs() {
  return {
      scoped_doc("series:s1", "series:s1", R"({"name":"Shorts"})"),
      scoped_doc("project:p1", "project:p1", R"({"name":"Ep 1","series":"s1"})"),
      scoped_doc("project:bad", "project:bad", R"({"name":"Broken","series":"s1","name":"x"})"),
      scoped_doc("project:p2", "project:p2", R"({"name":"Ep 2","series":"s1"})"),
      scoped_doc("project:p3", "project:p3", R"({"name":"Loose","series":null})"),
      scoped_doc("series:odd", "series:odd", "[1]"),
      scoped_doc("note:1", std::nullopt, "{}"),
  };
}

TEST(PlanMove, SeriesTakesItsReadableProjectsInDocumentOrder) {
  // The target list can be empty, since a series move looks nothing up in it. "project:bad" names
  // s1 too and stands between p1 and p2, yet is left out.
  auto plan = plan_move(source_docs(), {}, "series:s1", std::nullopt, 7);
  ASSERT_TRUE(plan) << plan.error().full_text();
  EXPECT_TRUE(plan->is_series);
  EXPECT_EQ(plan->label, "the series Shorts");
  EXPECT_EQ(plan->projects, (Texts{"p1", "p2"}));
  EXPECT_EQ(plan->scopes, (Texts{"series:s1", "project:p1", "project:p2"}));
  EXPECT_FALSE(plan->project);

  // The target series' body is just "{}", without a name: its id alone has to be there.
  plan = plan_move(source_docs(), {scoped_doc("series:t", "series:t", "{}")}, "project:p3", "t", 7);
  ASSERT_TRUE(plan) << plan.error().full_text();
  EXPECT_FALSE(plan->is_series);
  EXPECT_EQ(plan->label, "the project Loose");
  EXPECT_EQ(plan->projects, (Texts{"p3"}));
  EXPECT_EQ(plan->scopes, (Texts{"project:p3"}));
  EXPECT_EQ(plan->target_series, "t");
}

TEST(PlanMove, RefusesInTheOrderThePageSeesThem) {
  const std::vector<server::Doc> target = {scoped_doc("series:t", "series:t", "{}")};
  // Both culprits in one sentence, in document order. The second share's body doesn't read, so its
  // document id is shown in place of a folder name.
  const std::string blocked =
      "Some folders in the series Shorts are shared from another PC: Bob's cut, share:8:2. On that "
      "PC, stop sharing them or move them to the asset library, then try again.";
  struct Case {
    std::string item;
    std::optional<std::string> series;
    std::vector<server::Doc> more;  // added to the source
    std::optional<std::int64_t> device;
    std::string refusal;
  } cases[] = {
      {"series:gone", std::nullopt, {}, 7, "That series or project no longer exists."},
      {"series:s1", "t", {}, 7, "A series can't go inside another series."},
      {"series:odd",
       std::nullopt,
       {},
       7,
       "invalid type: sequence, expected struct SeriesDoc at line 1 column 3"},
      {"project:p3", "gone", {}, 7, "That series no longer exists."},
      {"note:1", std::nullopt, {}, 7, "That is not a series or a project."},
      {"project:p3", std::nullopt, {}, std::nullopt, "Sign in first."},
      // Other PCs' shares of the items; this PC's own and those of unmoved places don't count.
      {"series:s1",
       std::nullopt,
       {scoped_doc("share:7:1", "project:p1",
                   R"({"folder_name":"Mine","files":0,"bytes":0,"ticket":"t"})"),
        scoped_doc("share:8:1", "project:p2",
                   R"({"folder_name":"Bob's cut","files":0,"bytes":0,"ticket":"t"})", 8),
        scoped_doc("share:8:2", "series:s1", "not an announcement", 8),
        scoped_doc("share:8:3", "project:p3", "{}", 8)},
       7,
       blocked},
      // A project this PC can't open might belong to the series, so every move waits.
      {"project:p3",
       std::nullopt,
       {scoped_doc("project:sealed", "project:sealed", "")},
       7,
       std::string(k_cannot_open_all)},
      {"series:s1",
       std::nullopt,
       {scoped_doc("tags:1", "project:p2", "")},
       7,
       std::string(k_cannot_open_all)},
  };
  // A fresh list for each case, so the documents one case adds don't reach the next.
  for (const Case& c : cases) {
    auto source = source_docs();
    source.insert(source.end(), c.more.begin(), c.more.end());
    auto plan = plan_move(source, target, c.item, c.series, c.device);
    ASSERT_FALSE(plan) << c.item;
    EXPECT_EQ(base::error_text(plan.error()), c.refusal) << c.item;
  }
  // An unopened document of a place that doesn't move is no reason to wait.
  auto source = source_docs();
  source.push_back(scoped_doc("tags:1", "library", ""));
  EXPECT_TRUE(plan_move(source, target, "project:p3", std::nullopt, 7));
}

// In the first case the writer 9 goes to the entry at 1, while the entry at 2 keeps device 3. The
// body is written anew, which is why the missing workspace and project come out as null. In the
// last case one entry without a kind makes the whole body unreadable, and it is returned as it
// came.
TEST(KeepActivityAuthors, GivesEveryEntryItsWriterUnlessItHasOne) {
  struct Case {
    std::string body, copied;
  } cases[] = {
      {R"([{"at":1,"kind":"k","text":"a","workspace":5,"project":"p"},)"
       R"({"at":2,"kind":"k","text":"b","device":3}])",
       R"([{"at":1,"kind":"k","text":"a","workspace":5,"project":"p","device":9},)"
       R"({"at":2,"kind":"k","text":"b","workspace":null,"project":null,"device":3}])"},
      {"[]", "[]"},
      {"not json", "not json"},
      {R"([{"at":1,"text":"no kind"}])", R"([{"at":1,"text":"no kind"}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(keep_activity_authors(c.body, 9), c.copied) << c.body;
}

// Ann made "Film" and "Archive" and Bob is a member of both; both PCs hold both keys, so every
// body is sealed and the service reads none of them.
class MoveItem : public testing::StructureTest {
 protected:
  void signed_in(Pc& pc) override { round(pc); }
  void SetUp() override {
    StructureTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // setup would go on with a half-made fixture.
    if (HasFatalFailure()) return;
    auto made = server::post_workspace(ann.client(), "Archive");
    ASSERT_TRUE(made) << made.error().full_text();
    ws2 = made->id;
    auto invite = server::post_invite(ann.client(), ws2, {}, std::nullopt);
    ASSERT_TRUE(invite) << invite.error().full_text();
    ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
    // A round on each PC now that Bob has joined the second workspace as well, so that both hold
    // its key before a test writes there.
    round(ann);
    round(bob);
    // Kept as text, since the tests build document ids such as "share:<device>:<share>" from them.
    ann_device = *ann.core.setting("server_device_id");
    bob_device = *bob.core.setting("server_device_id");
    // Only Ann's PC gets an engine, as she is the one who moves and announces. Bob's shares are
    // plain documents that the tests put on the service.
    ASSERT_TRUE(state().set_engine(std::make_shared<test::HeldEngine>(store.path())));
    // Lets the tests compare the whole activity table with a short list.
    sql("DELETE FROM activity");  // the sign-in's and the keys' entries
  }
  void round(Pc& pc) {
    auto done = test::key_round(pc.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(done) << done.error().full_text();
  }
  core::AppState& state() { return *ann.core.t.state; }

  // Gives 0 when no member has that address, after the request itself has been checked.
  std::int64_t user(const std::string& email) {
    auto members = server::get_members(ann.client(), ws);
    EXPECT_TRUE(members) << members.error().full_text();
    for (const auto& m : *members) {
      if (m.user.email == email) return m.user.id.value;
    }
    return 0;
  }
  // "email (device name)", as the feed names the PC's entries.
  std::string display(Pc& pc) {
    auto members = server::get_members(ann.client(), ws);
    EXPECT_TRUE(members) << members.error().full_text();
    const std::int64_t device = std::stoll(*pc.core.setting("server_device_id"));
    for (const auto& m : *members) {
      for (const auto& d : m.devices) {
        if (d.id.value == device) return m.user.email + " (" + d.name + ")";
      }
    }
    // Reached when no member's device matches; the empty name then fails the comparison in the
    // test.
    return "";
  }

  // A published share of Ann's in the table, with its row; `auto_share` as a project folder's.
  std::int64_t add_share(const std::string& folder, const std::string& project,
                         bool auto_share = false) {
    std::int64_t id = 0;
    {
      auto connection = state().lock_database();
      auto made = shares::insert_share(connection->db, folder, ws.value, project);
      EXPECT_TRUE(made) << made.error().full_text();
      id = made ? *made : 0;
      if (auto_share) {
        // The insert takes no such flag, so the row is changed afterwards, and auto_share below
        // sets the same in the table entry.
        EXPECT_TRUE(connection->db.run("UPDATE shares SET auto = 1 WHERE id = ?1", id));
      }
    }
    core::ShareEntry entry;
    entry.workspace_id = ws.value;
    entry.folder = folder;
    entry.project = project;
    std::string root(64, 'b');
    // Makes each share's root differ in its last character: share 2 ends in '2'. This gives a
    // digit only for ids up to 9, which the few shares of a test stay within.
    root.back() = static_cast<char>('0' + id);
    entry.snapshot = engine::blobs::Snapshot{
        root, "blobold", {{"a.mov", 10, 1, std::string(64, 'c'), std::string(64, 'd')}}, {}, {}};
    entry.published = true;
    // Starts out as announced. The move clears this, so finding it set again afterwards means the
    // share was announced anew.
    entry.announced_root = root;
    entry.auto_share = auto_share;
    entry.watch = std::make_shared<core::WatchState>(std::chrono::steady_clock::now());
    auto held = test::hold_shares(ann.core.app);
    (*held)[id] = std::move(entry);
    return id;
  }
  void sql(const std::string& statement) {
    auto connection = state().lock_database();
    auto done = connection->db.exec(statement);
    ASSERT_TRUE(done) << done.error().full_text();
  }
  // Rows of a query, each row's columns joined by " ".
  Texts rows(const std::string& query) {
    Texts out;
    auto connection = state().lock_database();
    auto statement = connection->db.prepare(query);
    EXPECT_TRUE(statement) << statement.error().full_text();
    while (true) {
      auto row = statement->step();
      // Ends the loop at the last row, and also on a step that fails; the rows read so far are
      // returned.
      if (!row || !*row) break;
      std::string line;
      for (int i = 0; i < statement->column_count(); ++i) {
        if (i > 0) line += " ";
        if (statement->is_null(i)) {
          line += "NULL";
        } else if (auto text = statement->column_text(i)) {
          line += *text;
        } else {
          line += std::to_string(*statement->column_int(i));
        }
      }
      out.push_back(line);
    }
    return out;
  }
  // Document ids of a workspace as a member reads them, with each body opened.
  std::map<std::string, server::Doc> docs(Pc& pc, server::WorkspaceId workspace) {
    auto listed = documents::workspace_docs(pc.client(), workspace);
    EXPECT_TRUE(listed) << listed.error().full_text();
    std::map<std::string, server::Doc> out;
    if (listed) {
      // The key is safe to read in this statement: std::move is only a cast, and d is emptied by
      // the assignment, after the key has been looked up.
      for (auto& d : *listed) out[d.id] = std::move(d);
    }
    return out;
  }
  Texts share_table_places() {
    Texts out;
    auto held = test::hold_shares(ann.core.app);
    for (const auto& [id, entry] : *held) {
      // Each entry made by add_share has a workspace, so the dereference holds here.
      out.push_back(std::to_string(id) + " " + std::to_string(*entry.workspace_id) +
                    (entry.announced_root ? " announced" : " not announced"));
    }
    // Sorted so that the comparison doesn't hang on the table's own order.
    std::sort(out.begin(), out.end());
    return out;
  }
  base::Status move(const std::string& item,
                    const std::optional<std::string>& series = std::nullopt,
                    server::WorkspaceId to = {}) {
    // A default argument can't name the member ws2, so the default id with value 0 stands for it.
    // Waiting here keeps series and hooks alive for the coroutine, which holds both by reference.
    return runtime::wait_for_coroutine(
        ann.core.app.runtime(), move_item_to_workspace(ann.core.app, state(), ws.value, item,
                                                       to.value ? to.value : ws2.value, series, hooks));
  }
  std::string ws_text(server::WorkspaceId id) { return std::to_string(id.value); }
  // The requests from `from` on, without those of publishing runs that earlier entries started.
  static Texts move_requests(const Texts& all, std::size_t from) {
    Texts out;
    for (std::size_t i = from; i < all.size(); ++i) {
      // Drops whatever touches an activity document, including copies made by a move itself, so
      // the activity documents have to be checked on their own.
      if (all[i].find("/docs/activity") == std::string::npos) out.push_back(all[i]);
    }
    return out;
  }

  test::TempDir store;
  server::WorkspaceId ws2;
  std::string ann_device, bob_device;
  int syncs = 0;
  // Counts its calls and changes nothing else, so a test can tell how often a move asked for the
  // sync.
  MoveHooks hooks{[this](core::App&) -> boost::asio::awaitable<void> {
    ++syncs;
    co_return;
  }};
};

TEST_F(MoveItem, SeriesWithTwoProjectsLeavesEverythingInTheTarget) {
  put(ann, "series:s1", "series:s1", R"({"name":"Shorts","completed":false,"created_at":5})");
  put(ann, "project:p1", "project:p1", R"({"name":"Ep 1","series":"s1"})");
  put(ann, "project:p2", "project:p2", R"({"name":"Ep 2","series":"s1"})");
  put(ann, "project:p3", "project:p3", R"({"name":"Loose","series":null})");
  // Belongs to the item by its scope alone, as nothing in its id names p2.
  put(ann, "note:1", "project:p2", R"({"text":"fix the cut"})");
  const std::int64_t footage = add_share("/media/Ep 1 footage", "p1");
  // Gets no share document in the source, unlike the footage. Finding one in the target later
  // shows that announcing made it, and not the copying.
  const std::int64_t project_folder = add_share("/media/Montaro/Ep 2", "p2", true);
  const std::int64_t loose = add_share("/media/Loose", "p3");
  const std::string footage_doc = "share:" + ann_device + ":" + std::to_string(footage);
  put(ann, footage_doc, "project:p1", announcement("Ep 1 footage"));
  // Bob's published entries of a moved project, and Ann's own of the series.
  const std::string bobs = activity_doc_id(bob_device, "project:p1");
  // The entry is written without a device, so the copy has to take Bob's from the document's
  // writer.
  put(bob, bobs, "project:p1",
      write_activity_doc({{100, "pulled", "Bob pulled the footage", ws.value, "p1", {}}}));
  // Its text "old" has no row in Ann's database. It goes with the document and must not turn up in
  // a feed after the move.
  const std::string anns = activity_doc_id(ann_device, "series:s1");
  put(ann, anns, "series:s1",
      write_activity_doc({{90, "structure", "old", ws.value, "series:s1", {}}}));
  // One row for each kind of place: the series by its full id, a moving project by its bare id,
  // and a project that stays.
  sql("INSERT INTO activity (at, kind, text, workspace_id, project) VALUES "
      "(50, 'structure', 'Made the series Shorts', " +
      ws_text(ws) +
      ", 'series:s1'), "
      "(60, 'shared', 'Shared Ep 1 footage', " +
      ws_text(ws) +
      ", 'p1'), "
      "(70, 'shared', 'Shared Loose', " +
      ws_text(ws) + ", 'p3')");
  // p1 has a folder in both workspaces. The target's stale row must give way to the one that moves
  // in, and p3's must stay where it is.
  sql("INSERT INTO project_folders (workspace_id, project, path) VALUES (" + ws_text(ws) +
      ", 'p1', '/media/Ep 1'), (" + ws_text(ws) + ", 'p3', '/media/Loose'), (" + ws_text(ws2) +
      ", 'p1', '/media/stale')");
  const server::UserId bob_id(user("bob@example.com"));
  // Only p1 is linked in the source, yet in the target both projects must end up under the series.
  ASSERT_TRUE(server::put_scope_parent(ann.client(), ws, "project:p1", "series:s1"));
  // The first two equal a moved scope and have to be withdrawn. The other two must survive: one
  // only contains a moved scope after "deny:", the other names a project that stays.
  for (const char* scope : {"project:p1", "series:s1", "deny:project:p2", "project:p3"}) {
    ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id, scope, true));
  }
  // Marks where the move's own events begin.
  const std::size_t events_before = ann.core.t.events->events().size();

  auto moved = move("series:s1");
  ASSERT_TRUE(moved) << moved.error().full_text();

  // The source keeps only what doesn't move.
  auto source = docs(bob, ws);
  for (const std::string& id :
       {std::string("series:s1"), std::string("project:p1"), std::string("project:p2"),
        std::string("note:1"), footage_doc, bobs, anns}) {
    EXPECT_FALSE(source.contains(id)) << id;
  }
  EXPECT_TRUE(source.contains("project:p3"));

  // The target holds them, sealed anew and opened by the other member; projects keep their
  // series; the share is announced again from this PC's table; this PC's own activity document
  // waits for the next publishing run.
  auto target = docs(bob, ws2);
  EXPECT_EQ(target["series:s1"].body, R"({"name":"Shorts","completed":false,"created_at":5})");
  EXPECT_EQ(target["project:p1"].body, R"({"name":"Ep 1","series":"s1"})");
  EXPECT_EQ(target["project:p2"].scope, "project:p2");
  EXPECT_EQ(target["note:1"].body, R"({"text":"fix the cut"})");
  EXPECT_EQ(target["note:1"].scope, "project:p2");
  auto announced = shares::parse_share_announcement(target[footage_doc].body);
  ASSERT_TRUE(announced) << target[footage_doc].body;
  EXPECT_EQ(announced->folder_path, "/media/Ep 1 footage");
  // The copy changes authorship and nothing else: the entry still names the source workspace, and
  // "device" is added.
  EXPECT_EQ(target[bobs].body,
            R"([{"at":100,"kind":"pulled","text":"Bob pulled the footage","workspace":)" +
                ws_text(ws) + R"(,"project":"p1","device":)" + bob_device + "}]");
  EXPECT_TRUE(target.contains("share:" + ann_device + ":" + std::to_string(project_folder)));
  // Read before publish_activity runs below, which is what writes Ann's rows out for the target.
  EXPECT_FALSE(target.contains(anns));
  EXPECT_FALSE(target.contains("project:p3"));

  // Access: parents set in the target and cleared in the source; equal grants withdrawn.
  auto target_access = server::get_access(ann.client(), ws2);
  ASSERT_TRUE(target_access);
  Texts parents;
  for (const auto& p : target_access->parents) parents.push_back(p.scope + " " + p.parent);
  std::sort(parents.begin(), parents.end());
  EXPECT_EQ(parents, (Texts{"project:p1 series:s1", "project:p2 series:s1"}));
  auto source_access = server::get_access(ann.client(), ws);
  ASSERT_TRUE(source_access);
  EXPECT_TRUE(source_access->parents.empty());
  Texts grants;
  for (const auto& g : source_access->grants) grants.push_back(g.scope);
  std::sort(grants.begin(), grants.end());
  EXPECT_EQ(grants, (Texts{"deny:project:p2", "project:p3"}));

  // This PC's rows and table.
  EXPECT_EQ(rows("SELECT id, workspace_id FROM shares ORDER BY id"),
            (Texts{std::to_string(footage) + " " + ws_text(ws2),
                   std::to_string(project_folder) + " " + ws_text(ws2),
                   std::to_string(loose) + " " + ws_text(ws)}));
  // All three read as announced, but the first two had that cleared on the way and got it back
  // through the announcing in the target.
  EXPECT_EQ(share_table_places(),
            (Texts{std::to_string(footage) + " " + ws_text(ws2) + " announced",
                   std::to_string(project_folder) + " " + ws_text(ws2) + " announced",
                   std::to_string(loose) + " " + ws_text(ws) + " announced"}));
  EXPECT_EQ(rows("SELECT workspace_id, project, path FROM project_folders ORDER BY 2, 1"),
            (Texts{ws_text(ws2) + " p1 /media/Ep 1", ws_text(ws) + " p3 /media/Loose"}));
  // Moved rows keep their ids, so the new entry comes last. It names Ep 1 footage and leaves out
  // the project folder's share, which was made with the auto flag.
  EXPECT_EQ(rows("SELECT workspace_id, project, text FROM activity ORDER BY id"),
            (Texts{ws_text(ws2) + " series:s1 Made the series Shorts",
                   ws_text(ws2) + " p1 Shared Ep 1 footage", ws_text(ws) + " p3 Shared Loose",
                   ws_text(ws2) + " series:s1 Moved the series Shorts to Archive, with its folder "
                                  "Ep 1 footage"}));
  // Once for the whole move, though two shares moved.
  EXPECT_EQ(syncs, 1);
  Texts events;
  const auto& all = ann.core.t.events->events();
  for (std::size_t i = events_before; i < all.size(); ++i) events.push_back(all[i].first);
  // Guards the indexing from the end below. Only the tail is compared, as the steps before it may
  // emit events of their own.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 3], "shares-changed");
  EXPECT_EQ(Texts(events.end() - 2, events.end()), (Texts{"activity-changed", "access-changed"}));

  // Each entry still names its author, seen from either PC.
  publish_activity(state(), ws2.value);
  const server::Scope series{server::Scope::Series{ws2, "s1"}};
  auto bobs_feed = merged_activity(*bob.core.t.state, series);
  ASSERT_TRUE(bobs_feed) << bobs_feed.error().full_text();
  Texts seen;
  for (const auto& e : *bobs_feed) seen.push_back(e.who + ": " + e.text);
  const std::string by_ann = display(ann) + ": ";
  // Bob's feed lists Ann's three entries and leaves out "Bob pulled the footage", though the
  // copied document names his PC as its device. Ann's feed below shows that entry under his name.
  EXPECT_EQ(seen, (Texts{by_ann + "Moved the series Shorts to Archive, with its folder Ep 1 "
                                  "footage",
                         by_ann + "Shared Ep 1 footage", by_ann + "Made the series Shorts"}));
  auto anns_feed = merged_activity(state(), series);
  ASSERT_TRUE(anns_feed) << anns_feed.error().full_text();
  seen.clear();
  for (const auto& e : *anns_feed) seen.push_back(e.who + ": " + e.text);
  // Newest first: the entry just logged, then those at 100, 60 and 50. Bob's copied entry falls
  // into its place by time among Ann's own rows.
  EXPECT_EQ(seen, (Texts{"You: Moved the series Shorts to Archive, with its folder Ep 1 "
                         "footage",
                         display(bob) + ": Bob pulled the footage", "You: Shared Ep 1 footage",
                         "You: Made the series Shorts"}));
}

TEST_F(MoveItem, ProjectTakesTheTargetSeriesOrNone) {
  put(ann, "project:p3", "project:p3", R"({"name":"Loose","series":null,"completed":true})");
  // The same series exists in both workspaces. The one here must stay when the project leaves, and
  // the one in Archive has to be there for the project to join it.
  put(ann, "series:t", "series:t", R"({"name":"Old"})");
  ASSERT_TRUE(
      documents::put_workspace_doc(ann.client(), ws2, "series:t", "series:t", R"({"name":"Old"})"));
  // The series argument is raw JSON put in just before the closing brace, so a case can pass a
  // name or null.
  const auto call = [&](server::WorkspaceId from, server::WorkspaceId to, const char* series) {
    return ann.core.call("move_to_workspace", R"({"from":)" + ws_text(from) +
                                                  R"(,"item":"project:p3","to":)" + ws_text(to) +
                                                  series + "}");
  };
  test::Answer answer = call(ws, ws2, R"(,"series":"t")");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");
  // The body is written from the parsed document: the series has changed, "completed" is kept, and
  // "created_at" appears as 0 because the source had none.
  EXPECT_EQ(docs(bob, ws2)["project:p3"].body,
            R"({"name":"Loose","series":"t","completed":true,"created_at":0})");
  EXPECT_TRUE(docs(bob, ws).contains("series:t"));  // only the project moved

  // Sets the first move's writes apart from those of the way back.
  const std::size_t start = requests().size();
  answer = call(ws2, ws, R"(,"series":null)");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(docs(bob, ws)["project:p3"].body,
            R"({"name":"Loose","series":null,"completed":true,"created_at":0})");
  const std::string parents = "PUT /v1/workspaces/" + ws_text(ws) + "/access/parents ";
  const Texts writes = writes_since(start);
  // The empty parent is sent as an explicit null, not left out, even though this workspace had no
  // parent set for the project.
  EXPECT_NE(
      std::find(writes.begin(), writes.end(), parents + R"({"scope":"project:p3","parent":null})"),
      writes.end());
  // The entries name the target of each move, Archive and then Film, and no folder, since the
  // project has none shared.
  EXPECT_EQ(rows("SELECT text FROM activity ORDER BY id"),
            (Texts{"Moved the project Loose to Archive", "Moved the project Loose to Film"}));
}

TEST_F(MoveItem, RefusalsWriteNothing) {
  put(ann, "series:s1", "series:s1", R"({"name":"Shorts"})");
  put(ann, "project:p1", "project:p1", R"({"name":"Ep 1","series":"s1"})");
  // Put by Bob's PC, so the service records his device as the writer; that is what makes the share
  // another PC's for Ann.
  put(bob, "share:" + bob_device + ":4", "project:p1", announcement("Bob's rushes"));
  // Left open after "to": each case adds the target id, any further argument and the closing
  // brace.
  const std::string args = R"({"from":)" + ws_text(ws) + R"(,"item":"series:s1","to":)";
  struct Case {
    Pc* pc;
    std::string args, reply;
    // False only for the same-workspace case, which is decided before the first request. The
    // others need at least the workspace list. Bob's share is there throughout, so the series case
    // also shows that its check comes before the one for shared folders.
    bool asks;  // whether the service hears of it at all
  } cases[] = {
      {&ann, args + ws_text(ws) + "}", "It is already in that workspace.", false},
      {&bob, args + ws_text(ws2) + "}",
       "You can only move series and projects between workspaces you created.", true},
      {&ann, args + "999999}",
       "You can only move series and projects between workspaces you created.", true},
      {&ann, args + ws_text(ws2) + R"(,"series":"x"})", "A series can't go inside another series.",
       true},
      {&ann, args + ws_text(ws2) + "}",
       "Some folders in the series Shorts are shared from another PC: Bob's rushes. On that PC, "
       "stop sharing them or move them to the asset library, then try again.",
       true},
  };
  for (const Case& c : cases) {
    const std::size_t start = requests().size();
    test::Answer answer = c.pc->core.call("move_to_workspace", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, json::quote(c.reply)) << c.args;
    EXPECT_EQ(!move_requests(requests(), start).empty(), c.asks) << c.args;
    // The filter is applied to writes here, so a publishing run that an earlier entry started
    // isn't blamed on the refused move.
    EXPECT_EQ(move_requests(writes_since(start), 0), Texts{}) << c.args;
  }
  // Once Bob stops sharing it, the move goes through.
  ASSERT_TRUE(documents::delete_workspace_doc(bob.client(), ws, "share:" + bob_device + ":4"));
  // The very arguments of the last refused case, so the share's removal is the one thing that
  // differs.
  test::Answer answer = ann.core.call("move_to_workspace", args + ws_text(ws2) + "}");
  EXPECT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(docs(bob, ws2).contains("project:p1"));
}

}  // namespace
}  // namespace montaro::workspace
