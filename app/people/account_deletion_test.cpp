#include "app/people/account_deletion.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands/testing/upkeep_pc.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/thumb_folders.hpp"
#include "engine/blobs/blob_store.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::people {
namespace {

using commands::testing::UpkeepPc;
using test::Answer;
using test::RecordedRequest;
using test::ScriptedReply;

using test::jq;

// A failed query gives -1, which no count can equal, so the caller's comparison fails as well.
std::int64_t count(core::AppState& state, const std::string& sql) {
  auto connection = state.lock_database();
  auto n = connection->db.query_int(sql);
  EXPECT_TRUE(n) << sql;
  return n ? *n : -1;
}

// A share row added while `account` was signed in, with its history row and a running entry.
std::int64_t add_share(core::App& app, core::AppState& state, const std::string& account,
                       const std::string& folder) {
  std::int64_t id = 0;
  {
    // The braces end the database lock before the share table is held below.
    auto connection = state.lock_database();
    // insert_share is not given the account; the share belongs to the address stored at this
    // moment. The setting stays changed afterwards, so a caller adding a share for someone else
    // has to put its own address back.
    EXPECT_TRUE(core::write_setting(*connection, "user_email", account));
    auto made = shares::insert_share(connection->db, folder, 1, std::nullopt);
    EXPECT_TRUE(made) << made.error().full_text();
    // The function returns a value, so it cannot use ASSERT; a failed insert carries on with id 0.
    id = made ? *made : 0;
    EXPECT_TRUE(connection->db.run(
        "INSERT INTO file_versions (share_id, path, blake3, size, modified_ms, first_seen, "
        "last_seen) VALUES (?1, 'a.mov', 'b', 1, 1, 1, 1)",
        id));
  }
  core::ShareEntry entry;
  entry.folder = folder;
  entry.workspace_id = 1;
  test::hold_shares(app)->emplace(id, std::move(entry));
  // Made by hand so that a test can see whether the deletion removes it or leaves it.
  std::filesystem::create_directories(shares::thumbs_folder(state.data_folder(), id));
  return id;
}

bool in_table(core::App& app, std::int64_t id) {
  return test::hold_shares(app)->contains(id);
}

class AccountDeletionOnTheStandIn : public ::testing::Test {
 protected:
  AccountDeletionOnTheStandIn() : service(service_dir / "data") {}

  void SetUp() override {
    pc.sign_in(service, "kim@example.com");
    pc.start_upkeep();
    // The keys must be ready and the upkeep at rest before the workspace is made, so each step is
    // asserted and ends the set-up if it fails.
    ASSERT_TRUE(pc.status_shows(R"("state":"ready")")) << pc.core.call("e2e_status").json;
    ASSERT_TRUE(pc.upkeep_waits());
    Answer made = pc.core.call("create_workspace", R"({"name":"Studio"})");
    ASSERT_TRUE(made.ok) << made.json;
  }
  core::AppState& state() { return *pc.core.t.state; }
  // Gives the newest code sent to the address, so it has to be read after delete_send_code has
  // been called.
  std::string code() { return service.last_code("kim@example.com"); }

  // The order of these members matters: the folder must exist before the service that keeps its
  // data in it, and the service before the pc that talks to it. They are destroyed in reverse.
  test::TempDir service_dir;
  test::StandInService service;
  UpkeepPc pc{service};
};

TEST_F(AccountDeletionOnTheStandIn, ThePreviewOpensNamesAndTheDeletionClearsThisPcOfTheAccount) {
  Answer preview = pc.core.call("account_delete_preview");
  ASSERT_TRUE(preview.ok) << preview.json;
  // Only the start is compared, because the workspace's id is not fixed. The name has to arrive
  // opened, as Studio.
  EXPECT_TRUE(preview.json.starts_with(R"({"workspaces":[["Studio",0]],"workspace_ids":[)"))
      << preview.json;

  // Shares of Kim's, one of another account's, and, with the engine running, their tags.
  auto engine_dir = std::make_unique<test::TempDir>();
  auto engine = std::make_shared<test::HeldEngine>(engine_dir->path());
  ASSERT_TRUE(state().set_engine(engine));
  const std::int64_t mine = add_share(pc.core.app, state(), "kim@example.com", "/k/a");
  const std::int64_t other = add_share(pc.core.app, state(), "lee@example.com", "/l/a");
  // Adding Lee's share left Lee's address stored. Without putting Kim's back, the deletion would
  // look up Lee's shares instead.
  pc.core.t.set("user_email", "kim@example.com");
  engine::blobs::BlobStore& store = engine->transfer()->store();
  auto blob = store.add_bytes("x");
  ASSERT_TRUE(blob);
  // Each share gets two tags, one with its plain id and one with a t before it.
  for (std::int64_t id : {mine, other}) {
    for (const std::string& tag : {"share:" + std::to_string(id), "share:t" + std::to_string(id)}) {
      ASSERT_TRUE(store.set_tag(tag, blob->content()));
    }
  }
  // Makes the later count of 0 mean something: there are keys to lose before the deletion.
  ASSERT_TRUE(count(state(), "SELECT COUNT(*) FROM e2e_keys WHERE kind != 'device'") > 0);

  Answer sent = pc.core.call("delete_send_code");
  ASSERT_TRUE(sent.ok) << sent.json;
  EXPECT_GT(std::stoll(sent.json), 0);
  const int shares_events = pc.core.count("shares-changed");
  // The code is wrapped in a space and a line break, and the second code is only spaces. The
  // service accepts this only if the first is trimmed and the second is left out.
  Answer deleted =
      pc.core.call("delete_account", "{\"code\":" + jq(" " + code() + "\n") + ",\"totp\":\"  \"}");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // The one workspace is Studio, made in the set-up.
  EXPECT_EQ(deleted.json, R"({"workspaces":1,"notes_kept":0})");

  // Kim's share is gone everywhere; Lee's stays as it was.
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM shares WHERE id = " + std::to_string(mine)), 0);
  EXPECT_EQ(
      count(state(), "SELECT COUNT(*) FROM file_versions WHERE share_id = " + std::to_string(mine)),
      0);
  EXPECT_FALSE(in_table(pc.core.app, mine));
  // The star opens the lookup's result; what is tested is whether a tag was found.
  EXPECT_FALSE(*store.tag("share:" + std::to_string(mine)));
  EXPECT_FALSE(std::filesystem::exists(shares::thumbs_folder(state().data_folder(), mine)));
  EXPECT_EQ(count(state(),
                  "SELECT COUNT(*) FROM file_versions WHERE share_id = " + std::to_string(other)),
            1);
  EXPECT_TRUE(in_table(pc.core.app, other));
  EXPECT_TRUE(*store.tag("share:" + std::to_string(other)));
  EXPECT_TRUE(std::filesystem::exists(shares::thumbs_folder(state().data_folder(), other)));

  // Nothing of the account is left to read: no sign-in, identity or key but this PC's own.
  for (const char* key : {"session_token", "user_email", "user_name", "server_device_id", "user_id",
                          "e2e_recovery", "e2e_recovery_next"}) {
    EXPECT_FALSE(pc.core.setting(key)) << key;
  }
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM e2e_keys WHERE kind != 'device'"), 0);
  // Exactly one device key must survive, as it belongs to this PC and not to the account.
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM e2e_keys WHERE kind = 'device'"), 1);
  for (const char* table : {"e2e_trust", "e2e_invites", "e2e_recipients"}) {
    EXPECT_EQ(count(state(), std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM settings WHERE key LIKE 'e2e_clean_%'"), 0);
  // The keys held in memory must be gone too, not just their rows in the database.
  EXPECT_FALSE(pc.keys().user_secret());
  EXPECT_TRUE(pc.keys().lock()->ws_keys.empty());
  EXPECT_EQ(count(state(),
                  "SELECT COUNT(*) FROM activity WHERE kind = 'account' AND text = "
                  "'Account deleted' AND workspace_id IS NULL"),
            1);
  // However many shares go, the page is told once. For account-changed only a minimum is checked,
  // as signing in may send it too.
  EXPECT_EQ(pc.core.count("shares-changed"), shares_events + 1);
  EXPECT_GE(pc.core.count("account-changed"), 1);

  // The service forgot the account: the same address signs in afresh, to an empty account.
  pc.sign_in(service, "kim@example.com");
  // Studio is gone from the service as well, so the new sign-in lists no workspaces.
  EXPECT_EQ(pc.core.call("list_workspaces").json, "[]");
}

// Goes through everything the clean-up would touch: token, address, table entry, row, keys,
// activity and events must all be as they were before the refused call.
TEST_F(AccountDeletionOnTheStandIn, ARefusedDeletionChangesNothingHere) {
  const std::int64_t mine = add_share(pc.core.app, state(), "kim@example.com", "/k/a");
  ASSERT_EQ(pc.core.setting("user_email"), "kim@example.com");
  // Only what a deletion emits is counted: the signed-in program's own background work may emit
  // other events meanwhile.
  const int shares_events = pc.core.count("shares-changed");
  const int account_events = pc.core.count("account-changed");
  Answer wrong = pc.core.call("delete_account", R"({"code":"000000x"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.json, "null");
  EXPECT_TRUE(pc.core.setting("session_token"));
  EXPECT_EQ(pc.core.setting("user_email"), "kim@example.com");
  EXPECT_TRUE(in_table(pc.core.app, mine));
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM shares"), 1);
  EXPECT_TRUE(pc.keys().user_secret());
  EXPECT_EQ(count(state(), "SELECT COUNT(*) FROM activity WHERE text = 'Account deleted'"), 0);
  EXPECT_EQ(pc.core.count("shares-changed"), shares_events);
  EXPECT_EQ(pc.core.count("account-changed"), account_events);
}

class AccountDeletionScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    core.t.set("server_url", server.url());
    core.t.set("session_token", "tok");
    core.t.set("user_email", "kim@example.com");
  }
  // Declared before core, so the service is still there while core is torn down.
  test::HttpFixture server;
  test::CommandCore core{"dev"};
};

// Each case pairs the page's arguments with the exact body the service must get. The first code
// loses its outer spaces; a second code that is null or blank is left out, and any other is sent
// with its spaces.
TEST_F(AccountDeletionScripted, TheCodesAsSentAndTheShareRowsWithoutARunningEngine) {
  struct Case {
    const char* args;
    const char* body;
  } cases[] = {
      {R"({"code":" 123456 "})", R"({"code":"123456"})"},
      {R"({"code":"1","totp":null})", R"({"code":"1"})"},
      {R"({"code":"1","totp":" \t "})", R"({"code":"1"})"},
      {R"({"code":"1","totp":" 65 43 "})", R"({"code":"1","totp":" 65 43 "})"},
  };
  for (const Case& c : cases) {
    // A successful deletion clears both settings, so every round has to store them again.
    core.t.set("session_token", "tok");
    core.t.set("user_email", "kim@example.com");
    // The reply has a field the program does not know. It must neither fail the call nor show up
    // in the answer.
    server.push(ScriptedReply::with(200, R"({"workspaces":2,"notes_kept":3,"more":1})"));
    Answer answer = core.call("delete_account", c.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, R"({"workspaces":2,"notes_kept":3})");
    RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.method + " " + sent.target, "POST /v1/me/delete");
    EXPECT_EQ(sent.body, c.body) << c.args;
  }

  // Without the engine the rows and entries go, the thumbnail folder stays.
  core::AppState& state = *core.t.state;
  // Also stores Kim's address again, which the last round of the loop had cleared.
  const std::int64_t id = add_share(core.app, state, "kim@example.com", "/k/b");
  server.push(ScriptedReply::with(200, R"({"workspaces":0,"notes_kept":0})"));
  ASSERT_TRUE(core.call("delete_account", R"({"code":"1"})").ok);
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM shares"), 0);
  EXPECT_FALSE(in_table(core.app, id));
  EXPECT_TRUE(std::filesystem::exists(shares::thumbs_folder(state.data_folder(), id)));

  // Without a stored address the service is still asked; only shares of the empty address go.
  const std::int64_t kept = add_share(core.app, state, "kim@example.com", "/k/c");
  {
    auto connection = state.lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "user_email"));
  }
  server.push(ScriptedReply::with(200, R"({"workspaces":0,"notes_kept":0})"));
  ASSERT_TRUE(core.call("delete_account", R"({"code":"1"})").ok);
  // This share was recorded under Kim's address, which the empty one does not match, so its entry
  // stays although the deletion succeeded.
  EXPECT_TRUE(in_table(core.app, kept));
}

TEST_F(AccountDeletionScripted, FailuresAndTheirTexts) {
  struct Case {
    const char* command;
    const char* args;
    ScriptedReply reply;
    std::string answer;
    // Whether the session token is still stored after the failure. The same signed_out reply keeps
    // it for the two deletion commands and drops it for the preview, the only one with the default
    // error reply.
    bool token_kept;
  } cases[] = {
      {"delete_account", R"({"code":"1"})",
       ScriptedReply::with(401, R"({"code":"signed_out","message":"x"})"),
       jq("You were signed out. Please sign in again."), true},
      {"delete_account", R"({"code":"1"})",
       ScriptedReply::with(401, R"({"code":"totp_required","message":"Enter it."})"),
       jq("totp_required"), true},
      {"delete_account", R"({"code":"1"})",
       ScriptedReply::with(200, R"({"workspaces":-1,"notes_kept":0})"), "", true},
      {"delete_send_code", "{}", ScriptedReply::with(401, R"({"code":"signed_out","message":"x"})"),
       jq("You were signed out. Please sign in again."), true},
      {"account_delete_preview", "{}",
       ScriptedReply::with(401, R"({"code":"signed_out","message":"x"})"),
       jq("You were signed out. Please sign in again."), false},
  };
  // The cases cover a refusal, a request for the second code, whose text is the reply's code and
  // not its message, and a reply with status 200 whose count of -1 cannot be accepted. That last
  // one must fail before anything is cleared.
  for (const Case& c : cases) {
    // Stored afresh each round, so a case that drops the token cannot affect the next one.
    core.t.set("session_token", "tok");
    server.push(c.reply);
    Answer answer = core.call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    // An empty answer means that the wording is left open and only the failure counts.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json, c.answer) << c.command;
    }
    EXPECT_EQ(core.setting("session_token").has_value(), c.token_kept) << c.command;
    EXPECT_EQ(core.setting("user_email"), "kim@example.com") << c.command;
  }
  // No case got as far as the clean-up, which would have sent this event.
  EXPECT_EQ(core.count("shares-changed"), 0);

  // No stored address: nothing is sent.
  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "user_email"));
  }
  // Earlier cases have already sent requests, so the count is compared with itself and not with 0.
  const std::size_t before = server.requests().size();
  Answer unsigned_in = core.call("delete_send_code");
  EXPECT_EQ(unsigned_in.json, jq("Sign in first."));
  EXPECT_EQ(server.requests().size(), before);
}

// In the first case the name with id 4 has no key here and becomes "Locked workspace", Plain is
// not sealed and stays, and the third name has no id beside it, so it is returned still sealed.
// Without any ids nothing is opened, and the answer carries an empty list. An id without a name
// does no harm.
TEST_F(AccountDeletionScripted, ThePreviewOpensWhatItCanAndLeavesTheRest) {
  struct Case {
    const char* reply;
    const char* answer;
  } cases[] = {
      {R"({"workspaces":[["e1:1:abc",2],["Plain",0],["e1:1:def",1]],"workspace_ids":[4,5]})",
       R"({"workspaces":[["Locked workspace",2],["Plain",0],["e1:1:def",1]],"workspace_ids":[4,5]})"},
      {R"({"workspaces":[["e1:1:abc",2]]})",
       R"({"workspaces":[["e1:1:abc",2]],"workspace_ids":[]})"},
      {R"({"workspaces":[],"workspace_ids":[1]})", R"({"workspaces":[],"workspace_ids":[1]})"},
  };
  for (const Case& c : cases) {
    server.push(ScriptedReply::with(200, c.reply));
    Answer answer = core.call("account_delete_preview");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, c.answer);
    // The preview asks at the same path that the deletion posts to.
    EXPECT_EQ(server.requests().back().target, "/v1/me/delete");
  }
}

}  // namespace
}  // namespace montaro::people
