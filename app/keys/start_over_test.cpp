#include "app/keys/start_over.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"

namespace montaro::keys {
namespace {

using test_pcs::Pc;
using StartOverTest = test_pcs::StandInTest;

constexpr server::WorkspaceId k_old_workspace{41};

// A failed read and an absent key both come back as none.
std::optional<std::string> recovery_text(Pc& pc, std::string_view setting) {
  auto connection = pc.core.t.state->lock_database();
  auto text = read_recovery_setting(*connection, setting);
  return text ? *text : std::nullopt;
}

// Whether a recovery key kept on this PC opens the account's backup to its current key.
bool recovery_opens_backup(Pc& pc, const server::MyKeys& account) {
  if (!account.recovery || !account.public_key) return false;
  // Both settings are tried, because where the run stopped decides which of them holds the
  // matching key.
  for (std::string_view setting : {k_recovery_setting, k_pending_recovery_setting}) {
    auto text = recovery_text(pc, setting);
    auto key = text ? parse_recovery_key(*text) : std::nullopt;
    auto user = key ? open_recovery_backup(*key, *account.recovery) : std::nullopt;
    // Opening the backup isn't enough: the secret inside must also belong to the public key the
    // account has now.
    if (user && public_key_text(*user) == *account.public_key) return true;
  }
  return false;
}

bool holds_old_workspace_key(Pc& pc) {
  auto connection = pc.core.t.state->lock_database();
  auto row = read_key(*connection, "ws", k_old_workspace.value, 1);
  // A read error counts as holding the key, so a broken database can't pass for a deleted row.
  return !row || row->has_value();
}

// A PC that made the account's user key and holds a workspace key from before.
std::string first_pc_with_keys(Pc& pc) {
  auto made = pc.ensure();
  // `EXPECT` rather than `ASSERT`, which GoogleTest allows only in functions returning void.
  EXPECT_TRUE(made && *made);
  auto connection = pc.core.t.state->lock_database();
  EXPECT_TRUE(
      store_key(*connection, "ws", k_old_workspace.value, 1, key_material::Secret::random()));
  return pc.keys().user_key_public_text().value_or("");
}

TEST_F(StartOverTest, ReplacesTheAccountKeyAndEveryKeyOfThisPcButTheDevice) {
  Pc a(service);
  a.sign_in(service, "sol@example.com");
  const std::string old_key = first_pc_with_keys(a);
  // Taken before the start-over, to compare with the device key afterwards.
  const key_material::Secret device = a.device();
  const std::string old_recovery = recovery_text(a, k_recovery_setting).value_or("");
  // Stops the test here if there is no old key, since its parsed form is dereferenced near the
  // end.
  ASSERT_FALSE(old_recovery.empty());

  ASSERT_TRUE(a.wait(start_over(a.core.app, *a.core.t.state, a.client())));
  auto account = server::get_my_keys(a.client());
  ASSERT_TRUE(account && account->public_key);
  EXPECT_NE(*account->public_key, old_key);
  EXPECT_EQ(a.keys().user_key_public_text(), account->public_key);
  EXPECT_FALSE(holds_old_workspace_key(a));
  EXPECT_TRUE(a.device() == device);
  // The new recovery key waits to be saved and opens the new backup; the old one no longer does.
  const auto saved = recovery_text(a, k_recovery_setting);
  ASSERT_TRUE(saved);
  EXPECT_NE(*saved, old_recovery);
  EXPECT_FALSE(recovery_text(a, k_pending_recovery_setting));
  EXPECT_TRUE(recovery_opens_backup(a, *account));
  EXPECT_FALSE(open_recovery_backup(*parse_recovery_key(old_recovery), *account->recovery));
  // A restart loads the same key, and the next round finds it matching.
  a.reload();
  auto holds = a.ensure();
  ASSERT_TRUE(holds && *holds);
  EXPECT_EQ(a.keys().user_key_public_text(), account->public_key);
}

// Wherever a start-over stops, this PC ends up holding the account's key after its next round,
// with a recovery key that opens the account's backup; once the upload went through that is the
// new key, and the old keys are gone.
TEST_F(StartOverTest, StoppingAtAnyPointLeavesAUsableKey) {
  struct Case {
    StartOverPoint point;
    // Whether the account should have the new key by then. `pending_stored` is the one point
    // before the upload.
    bool uploaded;
  } cases[] = {
      {StartOverPoint::pending_stored, false}, {StartOverPoint::uploaded, true},
      {StartOverPoint::old_forgotten, true},   {StartOverPoint::new_stored, true},
      {StartOverPoint::recovery_written, true}, {StartOverPoint::committed, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Going on without a restart keeps the in-memory cache. That matters most at `committed`,
    // where the database has the new key and memory still has the old one.
    for (bool restart : {true, false}) {
      SCOPED_TRACE("point " + std::to_string(static_cast<int>(c.point)) +
                   (restart ? ", restarted" : ", running on"));
      Pc a(service);
      // A new account for each run, "crash0" to "crash11" for six points times two, so no run sees
      // the keys of another.
      a.sign_in(service, "crash" + std::to_string(n++) + "@example.com");
      const std::string old_key = first_pc_with_keys(a);

      StartOverHooks hooks;
      hooks.at = [&](StartOverPoint at) -> base::Status {
        if (at == c.point) return base::fail("stopped here");
        return {};
      };
      auto stopped = a.wait(start_over(a.core.app, *a.core.t.state, a.client(), hooks));
      ASSERT_FALSE(stopped);
      // The hook's error arrives unchanged, which also shows that the run stopped at the hook and
      // not at some earlier failure.
      EXPECT_EQ(stopped.error().message(), "stopped here");

      auto account = server::get_my_keys(a.client());
      ASSERT_TRUE(account && account->public_key);
      // Looked at before the next round, so this is what the stopped run itself did on the
      // service.
      EXPECT_EQ(*account->public_key != old_key, c.uploaded);
      if (restart) a.reload();
      auto holds = a.ensure();
      ASSERT_TRUE(holds) << holds.error().full_text();
      EXPECT_TRUE(*holds);
      EXPECT_EQ(a.keys().user_key_public_text(), account->public_key);
      account = server::get_my_keys(a.client());
      ASSERT_TRUE(account);
      EXPECT_TRUE(recovery_opens_backup(a, *account));
      // Without an upload the old user key remains valid, so the workspace key must survive; after
      // one it has to be gone.
      EXPECT_EQ(holds_old_workspace_key(a), !c.uploaded);

      // Trying again from there finishes cleanly.
      ASSERT_TRUE(a.wait(start_over(a.core.app, *a.core.t.state, a.client())));
      account = server::get_my_keys(a.client());
      ASSERT_TRUE(account);
      EXPECT_EQ(a.keys().user_key_public_text(), account->public_key);
      // A finished run puts its key straight into `e2e_recovery`, even when the stopped one had
      // left it in `e2e_recovery_next`.
      EXPECT_TRUE(recovery_text(a, k_recovery_setting));
      EXPECT_TRUE(recovery_opens_backup(a, *account));
      EXPECT_FALSE(holds_old_workspace_key(a));
    }
  }
}

TEST_F(StartOverTest, AFailedUploadChangesNothingButTheWaitingRecoveryKey) {
  Pc a(service);
  a.sign_in(service, "ike@example.com");
  const std::string old_key = first_pc_with_keys(a);
  const std::string url = *a.core.setting("server_url");
  // Set before `a.client()` is called for the start-over, so that the upload goes to an address
  // where no server is expected to answer.
  a.core.t.set("server_url", "http://127.0.0.1:1");
  auto failed = a.wait(start_over(a.core.app, *a.core.t.state, a.client()));
  ASSERT_FALSE(failed);
  // The service call's message comes through whole, unlike local failures, which are cut to their
  // outermost message.
  EXPECT_TRUE(failed.error().full_text().starts_with("Montaro can't reach its server."))
      << failed.error().full_text();
  // Put back so that the account can be read from the service below.
  a.core.t.set("server_url", url);
  EXPECT_EQ(a.keys().user_key_public_text(), old_key);
  EXPECT_TRUE(holds_old_workspace_key(a));
  // The preparation was committed before the upload failed, so its recovery key stays for the next
  // try.
  EXPECT_TRUE(recovery_text(a, k_pending_recovery_setting));
  auto account = server::get_my_keys(a.client());
  ASSERT_TRUE(account);
  // The service never received the new key, so the account and this PC still agree on the old one.
  EXPECT_EQ(account->public_key, old_key);
}

}  // namespace
}  // namespace montaro::keys
