// The access guard against the stand-in service with two members of one workspace: the allowed
// devices of every share, the names of the members' devices, the refusals in the activity log;
// and the guard task's triggers in virtual time.

#include "app/access/access_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "engine/access/node_access.hpp"
#include "engine/blob_store.hpp"
#include "engine/hash.hpp"
#include "engine/node_key.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::access {
namespace {

using namespace std::chrono_literals;

// The engine proper with an access registry, without an endpoint.
class RestrictedEngine : public core::TransferEngine {
 public:
  explicit RestrictedEngine(const std::filesystem::path& store)
      : engine_(engine::NodeKey::generate(), engine::BlobStore::open(store).value()),
        access_(std::make_shared<engine::NodeAccess>()) {
    engine_.set_access(access_);
  }
  engine::TransferEngine* transfer() override { return &engine_; }
  engine::NodeAccess& access() { return *access_; }

 private:
  engine::TransferEngine engine_;
  std::shared_ptr<engine::NodeAccess> access_;
};

struct Pc {
  explicit Pc(const test::StandInService& service) { core.t.set("server_url", service.url()); }
  server::ApiClient client() { return server::session_client(*core.t.state); }
  core::AppState& state() { return *core.t.state; }
  const std::string endpoint = engine::NodeKey::generate().id_hex();
  test::CommandCore core{"dev", {}, endpoint};
};

engine::Hash hash_of(char c) { return engine::parse_hash(std::string(64, c)).value(); }

engine::net::EndpointId id_of(const std::string& hex) {
  return engine::parse_endpoint_id(hex).value();
}

class AccessGuardTest : public ::testing::Test {
 protected:
  AccessGuardTest() : computer("COMPUTERNAME", "STUDIO"), service(service_dir / "data") {}

  void SetUp() override {
    test::sign_in(ann.core, service, "ann@example.com");
    test::sign_in(bob.core, service, "bob@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id.value;
    auto invite = server::post_invite(ann.client(), made->id, {}, std::nullopt);
    ASSERT_TRUE(invite);
    ASSERT_TRUE(server::post_code_accept(bob.client(), invite->code));
    // Bob's workspace, of which Ann is no member.
    auto other = server::post_workspace(bob.client(), "Bob's own");
    ASSERT_TRUE(other);
    foreign = other->id.value;
    engine = std::make_shared<RestrictedEngine>(here.path() / "store");
    ASSERT_TRUE(ann.state().set_engine(engine));
  }

  // A share of Ann's whose collection holds the one hash `c`, its thumbnails `t`.
  void share(std::int64_t id, std::optional<std::int64_t> workspace, char c, char t) {
    core::ShareEntry entry;
    entry.workspace_id = workspace;
    entry.folder = "/footage/" + std::to_string(id);
    (*ann.state().share_table().lock_blocking())[id] = std::move(entry);
    engine->access().register_share(std::to_string(id), {hash_of(c)}, {});
    engine->access().register_share("t" + std::to_string(id), {hash_of(t)}, {});
  }

  // Whether a peer that connects now may fetch the blob `c`.
  bool may_fetch(const std::string& endpoint, char c) {
    const std::uint64_t connection = ++connections;
    if (!engine->access().accept_connection(connection, id_of(endpoint))) return false;
    bool allowed = engine->access().check_request(connection, {hash_of(c)}, false);
    engine->access().connection_closed(connection);
    return allowed;
  }

  std::vector<core::Activity> activity() {
    auto connection = ann.state().lock_database();
    return core::recent_activity(*connection, std::nullopt, 20).value();
  }

  test::EnvGuard computer;
  test::TempDir service_dir;
  test::StandInService service;
  test::TempDir here;
  Pc ann{service}, bob{service};
  std::int64_t ws = 0;
  std::int64_t foreign = 0;
  std::shared_ptr<RestrictedEngine> engine;
  std::uint64_t connections = 0;
};

TEST_F(AccessGuardTest, EveryMemberDeviceMayFetchTheWorkspacesSharesAndOnlyThose) {
  const std::string stranger = engine::NodeKey::generate().id_hex();
  share(1, ws, '1', '2');
  share(2, std::nullopt, '3', '4');
  share(3, foreign, '5', '6');
  sync_engine_access(ann.core.app);

  // The workspace's share and its thumbnails: both members' devices.
  for (const auto* pc : {&ann, &bob}) {
    EXPECT_TRUE(may_fetch(pc->endpoint, '1'));
    EXPECT_TRUE(may_fetch(pc->endpoint, '2'));
  }
  EXPECT_FALSE(may_fetch(stranger, '1'));
  // A share of no workspace: this PC alone.
  EXPECT_TRUE(may_fetch(ann.endpoint, '3'));
  EXPECT_TRUE(may_fetch(ann.endpoint, '4'));
  EXPECT_FALSE(may_fetch(bob.endpoint, '3'));
  // A workspace this PC's person is not in: nobody, not even this PC.
  EXPECT_FALSE(may_fetch(ann.endpoint, '5'));
  EXPECT_FALSE(may_fetch(bob.endpoint, '6'));

  EXPECT_EQ(core::known_device(ann.state(), bob.endpoint),
            (core::DeviceName{"bob@example.com", "STUDIO (dev)"}));
  EXPECT_EQ(core::known_device(ann.state(), ann.endpoint),
            (core::DeviceName{"ann@example.com", "STUDIO (dev)"}));
  EXPECT_FALSE(core::known_device(ann.state(), stranger));
  EXPECT_FALSE(core::known_device(bob.state(), bob.endpoint)) << "each state keeps its own names";
}

TEST_F(AccessGuardTest, SignedOutEveryShareIsThisPcsAloneAndAFailedServiceKeepsTheLists) {
  share(1, ws, '1', '2');
  sync_engine_access(ann.core.app);
  ASSERT_TRUE(may_fetch(bob.endpoint, '1'));

  // The service can't be reached: the lists stay as the last sync left them.
  service.stop();
  sync_engine_access(ann.core.app);
  EXPECT_TRUE(may_fetch(bob.endpoint, '1'));

  {
    auto connection = ann.state().lock_database();
    ASSERT_TRUE(core::delete_setting(*connection, "session_token"));
  }
  sync_engine_access(ann.core.app);
  EXPECT_FALSE(may_fetch(bob.endpoint, '1'));
  EXPECT_TRUE(may_fetch(ann.endpoint, '1'));
  EXPECT_TRUE(may_fetch(ann.endpoint, '2'));
}

TEST_F(AccessGuardTest, ThisPcsDeviceNotAmongTheMembersEmptiesOnlyAWorkspaceItLeft) {
  share(1, ws, '1', '2');
  share(3, foreign, '5', '6');
  sync_engine_access(ann.core.app);
  ann.core.t.set("server_device_id", "not a number");
  sync_engine_access(ann.core.app);
  EXPECT_TRUE(may_fetch(bob.endpoint, '1')) << "still listed: the failure was short-lived";
  EXPECT_FALSE(may_fetch(ann.endpoint, '5'));
}

TEST_F(AccessGuardTest, RefusalsBecomeActivityOncePerPeerAndKind) {
  share(1, ws, '1', '2');
  auto& access = engine->access();
  access.log_refusal(id_of(bob.endpoint), "connection");
  access.log_refusal(id_of(bob.endpoint), "connection");
  access.log_refusal(id_of(bob.endpoint), "request");
  const std::string stranger = engine::NodeKey::generate().id_hex();
  access.log_refusal(id_of(stranger), "request");
  access.log_refusal(std::nullopt, "connection");
  sync_engine_access(ann.core.app);
  EXPECT_FALSE(access.has_refusals());

  auto rows = activity();
  std::erase_if(rows, [](const core::Activity& row) { return row.kind != "refused"; });
  ASSERT_EQ(rows.size(), 4u);
  // Newest first.
  EXPECT_EQ(rows[3].text, "Refused bob@example.com (STUDIO (dev)): tried to connect");
  EXPECT_EQ(rows[3].workspace, ws);
  EXPECT_EQ(rows[2].text,
            "Refused bob@example.com (STUDIO (dev)): tried to download a folder it is not allowed on");
  EXPECT_EQ(rows[1].text, "Refused an unknown device (" + stranger.substr(0, 8) +
                              "\u2026): tried to download a folder it is not allowed on");
  EXPECT_EQ(rows[1].workspace, std::nullopt);
  EXPECT_EQ(rows[0].text, "Refused an unknown device (?\u2026): tried to connect");
}

TEST(MayDownload, EveryMemberForNow) {
  server::Member editor;
  editor.user.id = server::UserId{7};
  editor.role = server::WorkspaceRole::editor;
  WorkspaceMembers workspace{{editor}, server::UserId{1}};
  for (const char* scope : {"library", "artifacts", "project:p1"}) {
    EXPECT_TRUE(may_download(workspace, editor, scope)) << scope;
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
  core::testing::ManualTimers timers;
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
