// End-to-end keys across three running programs (separate data folders, one machine) and the
// stand-in service, each driven through its command interface as the page drives it. Rounds run
// every 30 seconds or when a command on the same PC wakes them, so each step waits for the round
// of the PC that must act.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only ends a test that has already gone wrong: each wait below ends on the state a round
// leaves, and a round comes at the latest after its 30 s period.
constexpr auto k_gone_wrong = 120s;

// Waits until the change feeds of `pcs` signed-in PCs have sent their first polls. A first poll
// only takes the feed's position, so a change the service took in before it would reach that
// PC's key round only with the round's 30 s period; each change after it wakes the round at once.
bool feeds_follow(const test::StandInService& service, std::size_t pcs) {
  return test::wait_for([&] {
    std::size_t first_polls = 0;
    for (const auto& request : service.received_requests()) {
      if (request.method == "GET" && request.target.starts_with("/v1/changes?") &&
          request.target.ends_with("&boot="))
        ++first_polls;
    }
    return first_polls >= pcs;
  }, k_gone_wrong);
}

using test::jq;

json::Value parsed(const test::Reply& reply) {
  auto value = json::parse(reply.body);
  EXPECT_TRUE(value) << reply.body;
  return value ? std::move(*value) : json::Value();
}

const json::Value& at(const json::Value& object, std::string_view key) {
  static const json::Value none;
  const json::Value* found = object.find(key);
  return found ? *found : none;
}

// A JSON integer of either sign; 0 for anything else.
std::int64_t integer(const json::Value& value) {
  if (value.kind() == json::Value::Kind::integer) return value.as_int();
  if (value.kind() == json::Value::Kind::unsigned_integer) return static_cast<std::int64_t>(value.as_uint());
  return 0;
}

// One PC: a running program with its own home, pointed at the shared stand-in.
struct Pc {
  Pc(const fs::path& program, const fs::path& home, const test::StandInService& service)
      : app(program, home, "dev") {
    app.open_events();
    EXPECT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");
  }

  void sign_in(test::StandInService& service, const std::string& email) {
    ASSERT_EQ(app.ipc("sign_in_start", "{\"email\":" + jq(email) + "}").status, 200);
    auto verified = app.ipc("sign_in_verify", "{\"email\":" + jq(email) + ",\"code\":" +
                                                  jq(service.last_code(email)) + "}");
    ASSERT_EQ(verified.status, 200) << verified.body;
  }

  json::Value status() { return parsed(app.ipc("e2e_status")); }
  std::string state() {
    const json::Value now = status();
    return at(now, "state").is_string() ? at(now, "state").as_string() : "";
  }

  // Waits until the status answers as `holds` says.
  bool wait_status(const std::function<bool(const json::Value&)>& holds) {
    return test::wait_for([&] { return holds(status()); }, k_gone_wrong);
  }
  bool wait_state(const std::string& wanted) {
    return wait_status([&](const json::Value& s) {
      return at(s, "state").is_string() && at(s, "state").as_string() == wanted;
    });
  }
  bool lists_workspace(const std::string& name) {
    return app.ipc("list_workspaces").body.find("\"name\":" + jq(name)) != std::string::npos;
  }
  bool wait_lists(const std::string& name) {
    return test::wait_for([&] { return lists_workspace(name); }, k_gone_wrong);
  }

  test::RunningApp app;
};

// The same person on the service directly, as the test's own view of what the service holds.
server::ApiClient direct_session(test::StandInService& service, const std::string& email) {
  auto anonymous = server::new_api_client(service.url(), std::nullopt);
  EXPECT_TRUE(server::auth_start(anonymous, email));
  auto session = server::auth_verify(
      anonymous, {email, service.last_code(email), "Test view", std::string(64, 'e'), std::nullopt});
  EXPECT_TRUE(session) << session.error().full_text();
  return server::new_api_client(service.url(), session ? session->token : "");
}

const server::KeyMember* member(const server::WsKeys& keys, const std::string& email) {
  for (const auto& m : keys.members)
    if (m.email == email) return &m;
  return nullptr;
}

bool holds_epoch(const server::KeyMember* m, std::int64_t epoch) {
  return m != nullptr && std::find(m->epochs.begin(), m->epochs.end(), epoch) != m->epochs.end();
}

class KeysAcrossPcs : public ::testing::Test {
 protected:
  void SetUp() override {
    program = test::app_program();
    if (!program) GTEST_SKIP() << "montaro_app is not built yet";
    service.emplace(dir / "service", std::vector<std::string>{"--record-requests"});
  }
  Pc pc(const char* name) { return Pc(*program, dir / name, *service); }

  std::optional<fs::path> program;
  test::TempDir dir;
  std::optional<test::StandInService> service;
};

TEST_F(KeysAcrossPcs, ASecondPcWaitsForApprovalAndAThirdUnlocksWithTheRecoveryKey) {
  Pc a = pc("a");
  EXPECT_EQ(a.state(), "signed_out");
  a.sign_in(*service, "ann@example.com");
  EXPECT_TRUE(a.app.saw("event: keys-changed"));
  ASSERT_TRUE(a.wait_state("ready")) << a.status().dump();
  json::Value first = a.status();
  ASSERT_TRUE(at(first, "recovery").is_string()) << first.dump();
  const std::string recovery = at(first, "recovery").as_string();
  EXPECT_TRUE(std::regex_match(recovery, std::regex("([A-Z2-7]{4}-){7}[A-Z2-7]{4}"))) << recovery;
  EXPECT_EQ(first.dump(), "{\"state\":\"ready\",\"recovery\":" + jq(recovery) +
                              ",\"approvals\":[],\"waiting\":[],\"notUpdated\":[],\"noKey\":[],"
                              "\"error\":null}");

  ASSERT_TRUE(feeds_follow(*service, 1));
  auto created = a.app.ipc("create_workspace", R"({"name":"Cuts"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto ann = direct_session(*service, "ann@example.com");
  auto listed = server::get_workspaces(ann);
  ASSERT_TRUE(listed && listed->size() == 1);
  EXPECT_TRUE(listed->front().name.starts_with("e1:")) << "the service holds the name sealed";

  Pc b = pc("b");
  b.sign_in(*service, "ann@example.com");
  ASSERT_TRUE(b.wait_state("locked")) << b.status().dump();
  EXPECT_FALSE(b.lists_workspace("Cuts"));
  ASSERT_TRUE(feeds_follow(*service, 2));

  // A's next round lists B as waiting for approval.
  ASSERT_TRUE(a.wait_status([](const json::Value& s) { return !at(s, "approvals").items().empty(); }))
      << a.status().dump();
  const json::Value waiting_pcs = a.status();
  const json::Value& approval = at(waiting_pcs, "approvals").items().front();
  ASSERT_NE(integer(at(approval, "deviceId")), 0);
  EXPECT_TRUE(at(approval, "name").is_string());
  auto allowed = a.app.ipc("e2e_allow_device",
                           "{\"device\":" + std::to_string(integer(at(approval, "deviceId"))) + "}");
  ASSERT_EQ(allowed.body, "null");
  EXPECT_TRUE(a.wait_status([](const json::Value& s) { return at(s, "approvals").items().empty(); }));

  ASSERT_TRUE(b.wait_state("ready")) << b.status().dump();
  EXPECT_TRUE(b.wait_lists("Cuts")) << b.app.ipc("list_workspaces").body;
  EXPECT_TRUE(b.status().find("recovery")->is_null()) << "only the first PC shows the new key";

  Pc c = pc("c");
  c.sign_in(*service, "ann@example.com");
  ASSERT_TRUE(c.wait_state("locked"));
  EXPECT_EQ(c.app.ipc("e2e_unlock", "{\"recovery\":" + jq(recovery) + "}").body, "null");
  EXPECT_TRUE(c.wait_state("ready")) << c.status().dump();
  EXPECT_TRUE(c.wait_lists("Cuts"));
}

TEST_F(KeysAcrossPcs, AnOwnerTrustsMembersByCodeOrApprovalAndRenewsTheKeyWhenOneLeaves) {
  Pc a = pc("a"), b = pc("b"), c = pc("c");
  a.sign_in(*service, "ann@example.com");
  ASSERT_TRUE(a.wait_state("ready"));
  b.sign_in(*service, "bob@example.com");
  c.sign_in(*service, "cid@example.com");
  ASSERT_TRUE(b.wait_state("ready"));
  ASSERT_TRUE(c.wait_state("ready"));
  ASSERT_TRUE(feeds_follow(*service, 3));

  // A workspace made without a key (epoch 0): the owner's next round turns encryption on.
  auto ann = direct_session(*service, "ann@example.com");
  auto made = server::post_workspace(ann, "Dailies");
  ASSERT_TRUE(made);
  const server::WorkspaceId ws = made->id;
  const std::string ws_arg = std::to_string(ws.value);
  ASSERT_TRUE(test::wait_for([&] {
    auto keys = server::get_workspace_keys(ann, ws);
    return keys && keys->epoch == 1;
  }, k_gone_wrong));
  ASSERT_TRUE(test::wait_for([&] {
    auto listed = server::get_workspaces(ann);
    return listed && !listed->empty() && listed->front().name.starts_with("e1:");
  }, k_gone_wrong)) << "the plain name is sealed once the key exists";
  EXPECT_TRUE(a.lists_workspace("Dailies"));

  // Bob joins with a full invite code: the owner's PC hands him the key without anyone acting.
  auto invite = parsed(a.app.ipc("create_invite", "{\"workspace\":" + ws_arg + ",\"scopes\":[\"ws\"]}"));
  ASSERT_TRUE(at(invite, "code").is_string()) << invite.dump();
  const std::string code = at(invite, "code").as_string();
  ASSERT_NE(code.find('.'), std::string::npos);
  ASSERT_EQ(b.app.ipc("join_workspace", "{\"code\":" + jq(code) + "}").status, 200);
  EXPECT_TRUE(b.wait_lists("Dailies")) << b.app.ipc("list_workspaces").body;
  // A round that ran before Bob's proof arrived may have listed him; the status is replaced when
  // the round that hands the key ends, which can be just after Bob already reads the name.
  EXPECT_TRUE(a.wait_status([](const json::Value& s) { return at(s, "waiting").items().empty(); }))
      << a.status().dump();

  // Cid joins with the service's part of a code only: he waits for the owner's approval.
  auto second = parsed(a.app.ipc("create_invite", "{\"workspace\":" + ws_arg + ",\"scopes\":[\"ws\"]}"));
  const std::string service_part = at(second, "code").as_string().substr(0, at(second, "code").as_string().find('.'));
  ASSERT_EQ(c.app.ipc("join_workspace", "{\"code\":" + jq(service_part) + "}").status, 200);
  ASSERT_TRUE(a.wait_status([](const json::Value& s) { return !at(s, "waiting").items().empty(); }))
      << a.status().dump();
  const json::Value asked = a.status();
  const json::Value& request = at(asked, "waiting").items().front();
  EXPECT_EQ(integer(at(request, "workspace")), ws.value);
  EXPECT_EQ(at(request, "workspaceName").as_string(), "Dailies");
  EXPECT_EQ(at(request, "email").as_string(), "cid@example.com");
  EXPECT_EQ(at(request, "reason").as_string(), "code");
  EXPECT_FALSE(c.lists_workspace("Dailies"));
  auto allowed = a.app.ipc("e2e_allow_member",
                           "{\"workspace\":" + ws_arg + ",\"user\":" +
                               std::to_string(integer(at(request, "userId"))) + ",\"publicKey\":" +
                               jq(at(request, "publicKey").as_string()) + "}");
  ASSERT_EQ(allowed.body, "null");
  EXPECT_TRUE(c.wait_lists("Dailies"));
  EXPECT_TRUE(a.wait_status([](const json::Value& s) { return at(s, "waiting").items().empty(); }));

  // Cid leaves: the owner's next round makes epoch 2 for those who stay.
  auto before = server::get_workspace_keys(ann, ws);
  ASSERT_TRUE(before);
  const server::KeyMember* cid = member(*before, "cid@example.com");
  ASSERT_TRUE(holds_epoch(cid, 1));
  ASSERT_TRUE(server::delete_ws_member(ann, ws, cid->user_id));
  ASSERT_TRUE(test::wait_for([&] {
    auto keys = server::get_workspace_keys(ann, ws);
    return keys && keys->epoch == 2 && holds_epoch(member(*keys, "bob@example.com"), 2) &&
           holds_epoch(member(*keys, "ann@example.com"), 2);
  }, k_gone_wrong)) << "a new epoch for the owner and the member who stays";
  auto after = server::get_workspace_keys(ann, ws);
  ASSERT_TRUE(after);
  EXPECT_EQ(member(*after, "cid@example.com"), nullptr);
  EXPECT_FALSE(c.lists_workspace("Dailies"));
  EXPECT_TRUE(b.lists_workspace("Dailies"));
}

}  // namespace
}  // namespace montaro::e2e
