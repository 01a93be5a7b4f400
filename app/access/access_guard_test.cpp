// The access guard against the stand-in service with two members of one workspace: the allowed
// devices of every share by role, override and grant, only devices this PC's trust vouches for,
// the names of the members' devices, the refusals in the activity log; the rules on their own;
// and the guard task's triggers in virtual time.

#include "app/access/access_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include <nlohmann/json.hpp>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/user_key.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/node_access.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/two_members.hpp"
#include "tests/support/held_shares.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::access {
namespace {

using namespace std::chrono_literals;

// The engine proper with an access registry, without an endpoint.
class RestrictedEngine : public core::TransferEngine {
 public:
  explicit RestrictedEngine(const std::filesystem::path& store)
      : engine_(engine::blobs::NodeKey::generate(), engine::blobs::BlobStore::open(store).value()),
        access_(std::make_shared<engine::NodeAccess>()) {
    engine_.set_access(access_);
  }
  engine::TransferEngine* transfer() override { return &engine_; }
  engine::NodeAccess& access() { return *access_; }

 private:
  engine::TransferEngine engine_;
  std::shared_ptr<engine::NodeAccess> access_;
};

engine::blobs::Hash hash_of(char c) {
  return engine::blobs::parse_hash(std::string(64, c)).value();
}

engine::net::EndpointId id_of(const std::string& hex) {
  return engine::blobs::parse_endpoint_id(hex).value();
}

// Ann owns "Film" and shares from her PC; Bob is a member. Both PCs have run their key rounds, so
// each has claimed its endpoint id and Ann's PC trusts Bob's user key.
class AccessGuardTest : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    round(ann);
    round(bob);
    auto other = server::post_workspace(bob.client(), "Bob's own");
    ASSERT_TRUE(other);
    foreign = other->id.value;
    engine = std::make_shared<RestrictedEngine>(here.path() / "store");
    ASSERT_TRUE(ann.core.t.state->set_engine(engine));
  }
  void signed_in(Pc& pc) override { round(pc); }

  void round(Pc& pc) {
    auto done = test::key_round(pc.core, keys::workspace_key_upkeep());
    ASSERT_TRUE(done) << done.error().full_text();
  }
  core::AppState& state() { return *ann.core.t.state; }
  static std::string endpoint(Pc& pc) { return pc.core.t.state->endpoint_id(); }
  server::UserId bob_id() { return *keys::stored_user_id(*bob.core.t.state); }
  void sync() { runtime::wait_for_coroutine(ann.core.runtime, sync_engine_access(ann.core.app)); }

  // A share of Ann's whose collection holds the one hash `c`, its thumbnails `t`.
  void share(std::int64_t id, std::optional<std::int64_t> workspace, char c, char t,
             std::optional<std::string> project = std::nullopt) {
    core::ShareEntry entry;
    entry.workspace_id = workspace;
    entry.project = std::move(project);
    entry.folder = "/footage/" + std::to_string(id);
    (*test::hold_shares(ann.core.app))[id] = std::move(entry);
    engine->access().register_share(std::to_string(id), {hash_of(c)}, {});
    engine->access().register_share("t" + std::to_string(id), {hash_of(t)}, {});
  }

  // Whether a peer that connects now may fetch the blob `c`.
  bool may_fetch(const std::string& peer, char c) {
    const std::uint64_t connection = ++connections;
    if (!engine->access().accept_connection(connection, id_of(peer))) return false;
    bool allowed = engine->access().check_request(connection, {hash_of(c)}, false);
    engine->access().connection_closed(connection);
    return allowed;
  }

  server::RoleId role(const std::string& name, std::uint32_t perms) {
    auto made = server::post_ws_role(ann.client(), ws, name, perms);
    EXPECT_TRUE(made) << made.error().full_text();
    return made ? made->id : server::RoleId{};
  }

  std::vector<core::Activity> activity() {
    auto connection = state().lock_database();
    return core::recent_activity(*connection, std::nullopt, 1000).value();
  }
  std::vector<core::Activity> refused() {
    auto rows = activity();
    std::erase_if(rows, [](const core::Activity& row) { return row.kind != "refused"; });
    return rows;
  }

  test::EnvGuard computer{"COMPUTERNAME", "STUDIO"};
  test::TempDir here;
  std::int64_t foreign = 0;
  std::shared_ptr<RestrictedEngine> engine;
  std::uint64_t connections = 0;
};

TEST_F(AccessGuardTest, MembersWhoMayDownloadGetTheirVouchedDevicesAndNobodyElse) {
  const std::string stranger = engine::blobs::NodeKey::generate().id_hex();
  share(1, ws.value, '1', '2');
  share(2, std::nullopt, '3', '4');
  share(3, foreign, '5', '6');
  share(4, ws.value, '7', '8', "p1");

  // Without roles Bob's grants decide: none yet, so only Ann.
  sync();
  EXPECT_TRUE(may_fetch(endpoint(ann), '1'));
  EXPECT_FALSE(may_fetch(endpoint(bob), '1'));
  ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
  sync();
  for (char c : {'1', '2', '7', '8'}) {
    EXPECT_TRUE(may_fetch(endpoint(ann), c)) << c;
    EXPECT_TRUE(may_fetch(endpoint(bob), c)) << c;
    EXPECT_FALSE(may_fetch(stranger, c)) << c;
  }
  // A share of no workspace: this PC alone.
  EXPECT_TRUE(may_fetch(endpoint(ann), '3'));
  EXPECT_TRUE(may_fetch(endpoint(ann), '4'));
  EXPECT_FALSE(may_fetch(endpoint(bob), '3'));
  // A workspace this PC's person is not in: nobody, not even this PC.
  EXPECT_FALSE(may_fetch(endpoint(ann), '5'));
  EXPECT_FALSE(may_fetch(endpoint(bob), '6'));

  EXPECT_EQ(core::known_device(state(), endpoint(bob)),
            (core::DeviceName{"bob@example.com", "STUDIO (dev)"}));
  EXPECT_EQ(core::known_device(state(), endpoint(ann)),
            (core::DeviceName{"ann@example.com", "STUDIO (dev)"}));
  EXPECT_FALSE(core::known_device(state(), stranger));
  EXPECT_FALSE(core::known_device(*bob.core.t.state, endpoint(bob))) << "each state keeps its own";
}

TEST_F(AccessGuardTest, TheRoleOverridesAndGrantsDecideByTheDownloadBit) {
  share(1, ws.value, '1', '2');
  share(4, ws.value, '7', '8', "p1");
  const server::RoleId viewer = role("Viewer", access::k_perm_view);
  const server::RoleId editor = role("Editor", access::k_perm_view | access::k_perm_download);
  struct Step {
    const char* what;
    std::function<void()> change;
    bool library;  // whether Bob may fetch share 1
    bool project;  // share 4, in "p1"
  };
  const Step steps[] = {
      {"a role without Download", [&] { ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), viewer)); },
       false, false},
      {"a role with it", [&] { ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), editor)); },
       true, true},
      {"his override takes it away in one project",
       [&] {
         ASSERT_TRUE(server::put_override(
             ann.client(), ws, {"project:p1", std::nullopt, bob_id(), 0, access::k_perm_download}));
       },
       true, false},
      {"the role's own override there comes before his",
       [&] {
         ASSERT_TRUE(server::put_override(
             ann.client(), ws, {"project:p1", editor, std::nullopt, access::k_perm_download, 0}));
       },
       true, false},
      {"grants count for nothing once there are roles",
       [&] {
         ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
         ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), viewer));
       },
       false, false},
  };
  for (const Step& step : steps) {
    step.change();
    sync();
    EXPECT_EQ(may_fetch(endpoint(bob), '1'), step.library) << step.what;
    EXPECT_EQ(may_fetch(endpoint(bob), '2'), step.library) << step.what << ": thumbnails alike";
    EXPECT_EQ(may_fetch(endpoint(bob), '7'), step.project) << step.what;
    EXPECT_TRUE(may_fetch(endpoint(ann), '7')) << step.what;
  }
}

// Roles are made on the workspace page; nobody's rights change until a role is given to them.
TEST_F(AccessGuardTest, ARoleGivenToNobodyTakesNothingFromThoseWithoutOne) {
  share(1, ws.value, '1', '2');
  ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
  const std::string ws_arg = "\"workspace\":" + std::to_string(ws.value);
  const std::string bob_arg = ",\"userId\":" + std::to_string(bob_id().value);
  struct Step {
    const char* what;
    const char* command;  // on Ann's PC, with the workspace and these arguments
    std::string args;
    std::uint32_t bits;  // what Bob holds in the library, by every account of it
  };
  const Step steps[] = {
      {"no role anywhere", nullptr, "", k_perm_no_role},
      {"a role is added", "save_role", R"(,"name":"New role","perms":3)", k_perm_no_role},
      {"it loses Download", "save_role", R"(,"id":1,"name":"Viewer","perms":1)", k_perm_no_role},
      {"a second role with everything", "save_role", R"(,"name":"All","perms":31)",
       k_perm_no_role},
      {"it is given to Bob", "set_member_role", bob_arg + R"(,"roleId":1)", k_perm_view},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.command) {
      const test::Answer done = ann.core.call(step.command, "{" + ws_arg + step.args + "}");
      ASSERT_TRUE(done.ok) << done.json;
    }
    sync();
    const bool download = (step.bits & k_perm_download) != 0;
    EXPECT_EQ(may_fetch(endpoint(bob), '1'), download);
    EXPECT_EQ(may_fetch(endpoint(bob), '2'), download);
    // What Bob's PC offers him, and what the creator's rules grid says of him.
    EXPECT_EQ(bob.core.call("my_permissions", "{" + ws_arg + R"(,"label":"library"})").json,
              std::to_string(step.bits));
    const test::Answer view = ann.core.call("permissions", "{" + ws_arg + "}");
    ASSERT_TRUE(view.ok) << view.json;
    nlohmann::json effective = nlohmann::json::parse(view.json)["effective"];
    EXPECT_EQ(effective[std::to_string(bob_id().value)]["library"], step.bits) << view.json;
  }
}

TEST_F(AccessGuardTest, AMemberWithoutDownloadIsToldItIsTheirRoleAStrangerIsNot) {
  share(1, ws.value, '1', '2');
  const server::RoleId viewer = role("Viewer", access::k_perm_view);
  ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), viewer));
  sync();
  engine::NodeAccess& registry = engine->access();
  ASSERT_TRUE(registry.accept_connection(100, id_of(endpoint(bob)))) << "a member connects";
  EXPECT_EQ(registry.judge_request(100, {hash_of('1')}, false), engine::net::Answer::no_right);
  EXPECT_EQ(registry.judge_request(100, {hash_of('2')}, false), engine::net::Answer::no_right)
      << "thumbnails alike";
  EXPECT_EQ(registry.judge_request(100, {hash_of('9')}, false), engine::net::Answer::refuse)
      << "a hash of no share is no question of rights";
  EXPECT_FALSE(registry.accept_connection(101, id_of(engine::blobs::NodeKey::generate().id_hex())));
  ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), role("Editor", access::k_perm_view | access::k_perm_download)));
  sync();
  EXPECT_EQ(registry.judge_request(100, {hash_of('1')}, false), engine::net::Answer::allow);
}

TEST_F(AccessGuardTest, TheRunningGuardSyncsAgainOnAccessChanged) {
  share(1, ws.value, '1', '2');
  runtime::testing::ManualTimers timers;
  // Never moved on, so no sync falls due by time; it outlives the guard, which ends with the runtime.
  static const base::ManualClock clock;
  GuardOptions options;
  options.timers = &timers;
  options.clock = &clock;
  access_guard_task(ann.core.app, std::move(options));
  ASSERT_TRUE(test::wait_for([&] { return may_fetch(endpoint(ann), '1'); })) << "the first sync";
  EXPECT_FALSE(may_fetch(endpoint(bob), '1'));

  auto changed = [&] { (void)state().events().emit("access-changed", "null"); };
  ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
  changed();
  EXPECT_TRUE(test::wait_for([&] { return may_fetch(endpoint(bob), '1'); })) << "a grant";
  const server::RoleId viewer = role("Viewer", access::k_perm_view | access::k_perm_download);
  ASSERT_TRUE(server::put_member_role(ann.client(), ws, bob_id(), viewer));
  ASSERT_TRUE(server::put_override(ann.client(), ws,
                                   {"library", std::nullopt, bob_id(), 0, access::k_perm_download}));
  changed();
  EXPECT_TRUE(test::wait_for([&] { return !may_fetch(endpoint(bob), '1'); })) << "an override";
}

TEST_F(AccessGuardTest, ADeviceTheServiceListsButThisPcsTrustDoesNotVouchForIsRefused) {
  share(1, ws.value, '1', '2');
  ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
  // A PC signed in to Bob's account: the service lists it under Bob, but it holds no copy of
  // his user key, so nothing signed says its endpoint is his.
  Pc laptop{service};
  laptop.sign_in(service, "bob@example.com");
  round(laptop);
  sync();
  EXPECT_TRUE(may_fetch(endpoint(bob), '1'));
  EXPECT_FALSE(may_fetch(endpoint(laptop), '1'));
  EXPECT_FALSE(core::known_device(state(), endpoint(laptop))) << "not named after Bob either";
  engine->access().log_refusal(id_of(endpoint(laptop)), "connection");
  sync();
  ASSERT_EQ(refused().size(), 1u);
  EXPECT_EQ(refused()[0].text, "Refused an unknown device (" + endpoint(laptop).substr(0, 8) +
                                   "\u2026): tried to connect");

  // Bob's PC approves it; its next round claims its endpoint; the next sync lets it in.
  auto mine = server::get_my_keys(bob.client());
  ASSERT_TRUE(mine);
  const auto laptop_id = *core::read_server_device_id(*laptop.core.t.state);
  for (const server::KeyDevice& d : mine->devices) {
    if (d.device_id.value != laptop_id) continue;
    auto copy = key_material::seal_to_key(*key_material::parse_public_key(*d.public_key),
                                          bob.keys().user_secret()->bytes(),
                                          key_material::labels::user_key);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(server::put_device_copy(bob.client(), d.device_id, *copy));
  }
  sync();
  EXPECT_FALSE(may_fetch(endpoint(laptop), '1')) << "approved, but no claim yet";
  round(laptop);
  sync();
  EXPECT_TRUE(may_fetch(endpoint(laptop), '1'));
}

TEST_F(AccessGuardTest, SignedOutEveryShareIsThisPcsAloneAndAFailedServiceKeepsTheLists) {
  share(1, ws.value, '1', '2');
  ASSERT_TRUE(server::put_grant(ann.client(), ws, bob_id(), "ws", true));
  sync();
  ASSERT_TRUE(may_fetch(endpoint(bob), '1'));

  // The service can't be reached: the lists stay as the last sync left them.
  service.stop();
  sync();
  EXPECT_TRUE(may_fetch(endpoint(bob), '1'));

  {
    auto connection = state().lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "session_token"));
  }
  sync();
  EXPECT_FALSE(may_fetch(endpoint(bob), '1'));
  EXPECT_TRUE(may_fetch(endpoint(ann), '1'));
  EXPECT_TRUE(may_fetch(endpoint(ann), '2'));
}

TEST_F(AccessGuardTest, ThisPcsDeviceNotAmongTheMembersEmptiesOnlyAWorkspaceItLeft) {
  share(1, ws.value, '1', '2');
  share(3, foreign, '5', '6');
  sync();
  ann.core.t.set("server_device_id", "not a number");
  sync();
  EXPECT_TRUE(may_fetch(endpoint(ann), '1')) << "still listed: the failure was short-lived";
  EXPECT_FALSE(may_fetch(endpoint(ann), '5'));
}

TEST_F(AccessGuardTest, RefusalsBecomeActivityOncePerPeerAndKind) {
  share(1, ws.value, '1', '2');
  auto& access = engine->access();
  access.log_refusal(id_of(endpoint(bob)), "connection");
  access.log_refusal(id_of(endpoint(bob)), "connection");
  access.log_refusal(id_of(endpoint(bob)), "request");
  // A refused fetch of thumbnails is the other PC's listing at work, not its user: no entry.
  access.log_refusal(id_of(endpoint(bob)), "request", "t1");
  const std::string stranger = engine::blobs::NodeKey::generate().id_hex();
  access.log_refusal(id_of(stranger), "request", "t1");
  access.log_refusal(id_of(stranger), "request");
  access.log_refusal(std::nullopt, "connection");
  sync();
  EXPECT_FALSE(access.has_refusals());

  auto rows = refused();
  ASSERT_EQ(rows.size(), 4u);
  // Newest first.
  EXPECT_EQ(rows[3].text, "Refused bob@example.com (STUDIO (dev)): tried to connect");
  EXPECT_EQ(rows[3].workspace, ws.value);
  EXPECT_EQ(rows[2].text,
            "Refused bob@example.com (STUDIO (dev)): tried to download a folder it is not allowed on");
  EXPECT_EQ(rows[1].text, "Refused an unknown device (" + stranger.substr(0, 8) +
                              "\u2026): tried to download a folder it is not allowed on");
  EXPECT_EQ(rows[1].workspace, std::nullopt);
  EXPECT_EQ(rows[0].text, "Refused an unknown device (?\u2026): tried to connect");

  // The same peers again at the next syncs: nothing new.
  for (int n = 0; n < 3; ++n) {
    access.log_refusal(id_of(endpoint(bob)), "connection");
    access.log_refusal(std::nullopt, "connection");
    sync();
  }
  EXPECT_EQ(refused().size(), 4u);
}

TEST_F(AccessGuardTest, AFloodOfRefusalsLeavesOlderActivityInPlace) {
  for (int n = 0; n < 50; ++n) {
    core::log_activity(state(), "shared", "Shared folder " + std::to_string(n), ws.value,
                       std::nullopt);
  }
  auto& access = engine->access();
  for (int burst = 0; burst < 5; ++burst) {
    for (int n = 0; n < 300; ++n) {
      access.log_refusal(id_of(engine::blobs::NodeKey::generate().id_hex()),
                         n % 2 ? "request" : "connection");
    }
    sync();
  }
  const auto rows = activity();
  EXPECT_EQ(refused().size(), static_cast<std::size_t>(k_refusals_per_window));
  std::vector<std::string> older;
  for (const auto& row : rows) {
    if (row.kind == "shared") older.push_back(row.text);
  }
  ASSERT_EQ(older.size(), 50u);
  EXPECT_EQ(older.back(), "Shared folder 0");
}

// Who may download, rule by rule, on an owner's PC and on an editor's.
TEST(MayDownload, RulesInOrder) {
  using server::UserId;
  auto member = [](std::int64_t id, server::WorkspaceRole role) {
    server::Member m;
    m.user.id = UserId{id};
    m.role = role;
    return m;
  };
  const server::Member ann = member(1, server::WorkspaceRole::owner);
  const server::Member bob = member(2, server::WorkspaceRole::editor);
  const server::Member cy = member(3, server::WorkspaceRole::editor);
  const std::vector<server::Member> members{ann, bob, cy};

  server::AccessList listed;  // the service's downloaders; roles and grants none
  listed.downloaders = {{"ws", {UserId{3}}}, {"project:p1", {UserId{3}}}};
  server::AccessList granted;
  granted.grants = {{UserId{3}, "ws"}, {UserId{3}, "deny:series:s1"}};
  granted.parents = {{"project:p2", "series:s1"}};
  granted.downloaders = listed.downloaders;
  server::AccessList roles;
  roles.roles = {{server::RoleId{7}, "Viewer", access::k_perm_view},
                 {server::RoleId{8}, "Editor", access::k_perm_view | access::k_perm_download}};
  roles.members = {{UserId{3}, server::RoleId{8}}};
  roles.grants = {{UserId{3}, "deny:library"}};
  server::AccessList roles_granted = roles;  // Bob, who holds no role, granted the workspace
  roles_granted.grants.push_back({UserId{2}, "ws"});

  struct Case {
    const char* what;
    const server::AccessList* access;
    std::int64_t person;
    const server::Member* who;
    const char* scope;
    bool may;
  };
  const Case cases[] = {
      // On Bob's PC (an editor's): the downloaders of exactly the scope, himself, the owners.
      {"listed for the project", &listed, 2, &cy, "project:p1", true},
      {"listed for the whole workspace only", &listed, 2, &cy, "project:p9", false},
      {"listed for the whole workspace", &listed, 2, &cy, "ws", true},
      {"the person's own", &listed, 2, &bob, "library", true},
      {"an owner", &listed, 2, &ann, "artifacts", true},
      {"grants count for nothing there", &granted, 2, &cy, "library", false},
      // On Ann's PC (the owner's): no role, the grants; the downloaders never.
      {"granted the workspace", &granted, 1, &cy, "library", true},
      {"denied the series", &granted, 1, &cy, "project:p2", false},
      {"downloaders ignored", &listed, 1, &cy, "project:p1", false},
      {"the owner's own", &granted, 1, &ann, "library", true},
      // With roles, the Download bit; grants don't count.
      {"a role with Download", &roles, 1, &cy, "library", true},
      {"no role, nothing", &roles, 1, &bob, "library", false},
      {"no role, the grants", &roles_granted, 1, &bob, "library", true},
      {"a role's grants still don't count", &roles_granted, 1, &cy, "library", true},
  };
  for (const Case& c : cases) {
    const PcPerson person{UserId{c.person}, c.person == 1};  // Ann owns, Bob edits
    const WorkspaceRecord record = workspace_record(members, *c.access, person);
    EXPECT_EQ(may_download(record, *c.who, c.scope), c.may) << c.what;
  }
}

// The guard task in virtual time, with a sync that only counts.
class GuardTaskTest : public ::testing::Test {
 protected:
  void start() {
    GuardOptions options;
    options.timers = &timers;
    options.clock = &clock;
    options.sync = [this](core::AppState&) {
      std::unique_lock held(mutex);
      ++syncs;
      changed.notify_all();
      changed.wait(held, [this] { return !hold; });
    };
    access_guard_task(core.app, std::move(options));
  }
  int synced() {
    std::lock_guard held(mutex);
    return syncs;
  }
  // Until `n` syncs ran and the guard waits its 2 seconds again.
  bool waits_after(int n) {
    return test::wait_for([&] {
      return synced() == n && timers.pending() == std::vector<std::chrono::milliseconds>{2s};
    });
  }
  void tick() {
    clock.advance(2s);
    timers.advance(2s);
  }
  void emit() { (void)core.t.state->events().emit("access-changed", "null"); }

  test::CommandCore core{"dev"};
  runtime::testing::ManualTimers timers;
  base::ManualClock clock;
  std::mutex mutex;
  std::condition_variable changed;
  int syncs = 0;
  bool hold = false;
};

TEST_F(GuardTaskTest, SyncsAtStartOnEachEventAndAtTheLatestEvery20Seconds) {
  start();
  ASSERT_TRUE(waits_after(1));
  emit();
  ASSERT_TRUE(waits_after(2));
  EXPECT_TRUE(core.t.events->saw("access-changed")) << "the windows hear it too";

  // Nine quiet 2-second waits, then the tenth wait's end starts a sync.
  for (int n = 0; n < 9; ++n) {
    tick();
    ASSERT_TRUE(waits_after(2)) << n;
  }
  tick();
  ASSERT_TRUE(waits_after(3));
}

TEST_F(GuardTaskTest, ABurstOfEventsDuringASyncQueuesFourWakeUps) {
  start();
  ASSERT_TRUE(waits_after(1));
  {
    std::lock_guard held(mutex);
    hold = true;
  }
  emit();
  ASSERT_TRUE(test::wait_for([&] { return synced() == 2; }));
  for (int n = 0; n < 10; ++n) emit();
  {
    std::lock_guard held(mutex);
    hold = false;
  }
  changed.notify_all();
  ASSERT_TRUE(waits_after(6));
  EXPECT_EQ(synced(), 6);
}

TEST_F(GuardTaskTest, WaitingRefusalsStartASyncAtTheEndOfTheWait) {
  test::TempDir store;
  auto engine = std::make_shared<RestrictedEngine>(store.path());
  ASSERT_TRUE(core.t.state->set_engine(engine));
  start();
  ASSERT_TRUE(waits_after(1));
  tick();
  ASSERT_TRUE(waits_after(1));
  engine->access().log_refusal(std::nullopt, "connection");
  tick();
  ASSERT_TRUE(waits_after(2));
}

}  // namespace
}  // namespace montaro::access
