// Workspace names: sealing one before it is stored, opening the listed ones.

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/core/key_store.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/server/calls.hpp"
#include "json/writer.hpp"
#include "tests/support/http_fixture.hpp"

namespace montaro::documents {
namespace {

using test::HttpFixture;
using test::ScriptedReply;

// The whole text a rename must fail with when a current epoch is known but no key for it is held.
// It is compared word for word, so a change of wording has to be made here too.
constexpr std::string_view k_waiting =
    "This PC can't write to this workspace yet: it's waiting for the workspace's key from its "
    "owner's PC (it needs to be on).";

// Fills the 32 bytes with consecutive values from `first`: 1 gives bytes 1 to 32, 100 gives 100 to
// 131. Fixed secrets keep the tests repeatable and the keys distinct from each other.
key_material::Secret secret_of(std::uint8_t first) {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return *key_material::Secret::from(bytes);
}

// Makes the sealed copy that the service would hand this user. The label carries the workspace and
// the epoch, so a copy made for workspace 12 and epoch 1 does not open for another pair.
std::string copy_for(const key_material::Secret& user, server::WorkspaceId workspace,
                     std::int64_t epoch, const key_material::Secret& key) {
  return *key_material::seal_to_key(key_material::public_key_of(user), key.bytes(),
                                    key_material::labels::workspace_key_label(workspace, epoch));
}

// The name goes in exactly as given, sealed or plain, because opening it is the job of the code
// under test.
std::string workspace_reply(server::WorkspaceId id, std::string_view name) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.integer(id.value);
  w.key("name");
  w.string(name);
  w.key("role");
  w.string("owner");
  w.end_object();
  return w.take();
}

// The name field of the body sent, which the test writes without escapes.
std::string sent_name(const std::string& body) {
  const std::string prefix = R"({"name":")";
  EXPECT_TRUE(body.starts_with(prefix)) << body;
  // The last two characters are the closing quote and brace: `{"name":"Plain"}` has 16, less 9 for
  // the prefix and 2 for the end leaves the 5 of the name.
  return body.substr(prefix.size(), body.size() - prefix.size() - 2);
}

class WorkspaceNames : public ::testing::Test {
 protected:
  // Each test starts with the user key held, since no sealed copy can be opened without it, and
  // with no workspace key.
  void SetUp() override { app_->keys.set_user_key(user_); }

  server::ApiClient client() { return new_api_client(app_, server_.url(), std::string("t")); }
  key_material::KeyCache& held() { return app_->keys; }
  bool woken() { return app_->key_wake.take(); }
  // Each copy becomes a two-element array, as in `{"epoch":1,"mine":[[1,"..."]]}`. An empty `mine`
  // stands for a user who has no copy yet.
  std::string keys_reply(std::int64_t epoch, const std::vector<server::SealedEpochKey>& mine) {
    json::Writer w;
    w.begin_object();
    w.key("epoch");
    w.integer(epoch);
    w.key("mine");
    w.begin_array();
    for (const auto& [e, text] : mine) {
      w.begin_array();
      w.integer(e);
      w.string(text);
      w.end_array();
    }
    w.end_array();
    w.end_object();
    return w.take();
  }

  key_material::Secret user_ = secret_of(1);
  key_material::Secret ws_key_ = secret_of(100);
  std::shared_ptr<core::AppServices> app_ = std::make_shared<core::AppServices>();
  HttpFixture server_;
};

// The queued reply serves the keys request. The handler then echoes back the name it was sent, so
// the answer carries the sealed form and the call has to open it to return "Summer cut".
TEST_F(WorkspaceNames, SealsWithAKeyFetchedOnceAndAnswersThePlainName) {
  const server::WorkspaceId ws{12};
  server_.push(ScriptedReply::with(200, keys_reply(1, {{1, copy_for(user_, ws, 1, ws_key_)}})));
  server_.set_handler([&](const test::RecordedRequest& r) {
    return ScriptedReply::with(200, workspace_reply(ws, sent_name(r.body)));
  });
  auto named = set_workspace_name(client(), ws, "Summer cut");
  ASSERT_TRUE(named) << named.error().full_text();
  EXPECT_EQ(named->name, "Summer cut");

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "GET /v1/workspaces/12/keys");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "PUT /v1/workspaces/12");
  const std::string stored = sent_name(requests[1].body);
  // The epoch stands in the clear after the "e1:" prefix, here epoch 1 as the keys reply gave it.
  EXPECT_TRUE(stored.starts_with("e1:1:")) << stored;
  EXPECT_EQ(stored.find("Summer"), std::string::npos);
  // Opening through the cache shows that the fetched key was kept there and that the stored text
  // is bound to this workspace.
  EXPECT_EQ(key_material::open_ws_name(held(), ws, stored), "Summer cut");

  // The key is held now: a second rename needs no keys request.
  ASSERT_TRUE(set_workspace_name(client(), ws, "Autumn cut"));
  // Two requests came from the first rename, so the second one added only its PUT.
  EXPECT_EQ(server_.requests().size(), 3u);
}

// A name goes out in plain form when epoch 0 is already known, which takes one request, or when
// the keys request is answered with 404, which takes two.
TEST_F(WorkspaceNames, StoresThePlainNameWhereTheWorkspaceDoesNotSeal) {
  struct Case {
    const char* name;
    bool known_unsealed;       // the key store already records epoch 0 without keys
    ScriptedReply keys_reply;  // used only when the keys are asked for
    std::size_t requests;
  };
  const server::WorkspaceId ws{20};
  for (const Case& c : {Case{"known", true, ScriptedReply::with(500, ""), 1},
                        Case{"older service", false, ScriptedReply::with(404, ""), 2}}) {
    SCOPED_TRACE(c.name);
    // A fresh application and server for each case, so that an epoch learnt in one can't change
    // the number of requests in the other.
    auto app = std::make_shared<core::AppServices>();
    app->keys.set_user_key(user_);
    if (c.known_unsealed) core::import_ws_keys(app->keys, nullptr, ws, server::WsKeys{});
    HttpFixture server;
    // The keys reply has to be queued before the rename reply, because the keys are asked for
    // first.
    if (!c.known_unsealed) server.push(c.keys_reply);
    server.push(ScriptedReply::with(200, workspace_reply(ws, "Plain")));
    auto named = set_workspace_name(new_api_client(app, server.url(), std::nullopt), ws, "Plain");
    ASSERT_TRUE(named) << named.error().full_text();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests.back().target, "/v1/workspaces/20");
    EXPECT_EQ(requests.back().body, R"({"name":"Plain"})");
    // No key is missing here, so the upkeep must not be woken.
    EXPECT_FALSE(app->key_wake.take());
  }
}

TEST_F(WorkspaceNames, WithoutAKeyWakesTheUpkeepAndStoresNothing) {
  const server::WorkspaceId ws{30};
  // Epoch 2 is current, but no copy for this user came with it.
  server_.push(ScriptedReply::with(200, keys_reply(2, {})));
  auto named = set_workspace_name(client(), ws, "Secret plans");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().full_text(), k_waiting);
  // The one request is the one for the keys: the name was sent neither sealed nor plain.
  EXPECT_EQ(server_.requests().size(), 1u);
  EXPECT_TRUE(woken());
}

// Unlike a 404, a 500 does not say that the workspace is unsealed. The rename must stop with the
// service's own message and not fall back to the plain name.
TEST_F(WorkspaceNames, AKeysRequestThatFailsOtherwiseIsTheError) {
  server_.push(ScriptedReply::with(500, R"({"code":"internal","message":"Broken."})"));
  auto named = set_workspace_name(client(), server::WorkspaceId{31}, "x");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().full_text(), "Broken.");
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(WorkspaceNames, ListsOpenEveryNameTheyCanAndLockTheRest) {
  const server::WorkspaceId ws{40};
  // Only epoch 1 is imported, which leaves the name sealed for epoch 2 without a key.
  core::import_ws_keys(held(), nullptr, ws,
                       server::WsKeys{1, {{1, copy_for(user_, ws, 1, ws_key_)}}, {}});
  // Kept in a variable because `as_bytes` only views the text, which must outlive both seals
  // below.
  const std::string label = key_material::labels::workspace_name_label(ws);
  const std::string sealed =
      key_material::seal_text(ws_key_, 1, "Docs", key_material::as_bytes(label));
  const std::string later_epoch =
      key_material::seal_text(secret_of(7), 2, "Docs", key_material::as_bytes(label));
  json::Writer w;
  w.begin_array();
  for (const std::string& name : {sealed, std::string("Plain"), std::string(), later_epoch}) {
    w.raw(workspace_reply(ws, name));
  }
  w.end_array();
  server_.push(ScriptedReply::with(200, w.take()));
  auto listed = workspaces_with_names(client());
  ASSERT_TRUE(listed) << listed.error().full_text();
  std::vector<std::string> names;
  for (const server::Workspace& workspace : *listed) names.push_back(workspace.name);
  // The order of the listing is kept, plain and empty names pass through unchanged, and one name
  // that can't be opened does not fail the others.
  EXPECT_EQ(names, (std::vector<std::string>{"Docs", "Plain", "", "Locked workspace"}));
}

}  // namespace
}  // namespace montaro::documents
