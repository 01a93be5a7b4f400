/*
 * Drives the recovery key commands through test PCs signed in to the same account on one service,
 * so each test sees both ends: the settings a PC keeps and the backup the service holds. A key
 * text counts as working when it opens that backup to the account's public key, which ties the two
 * ends together. Sign-in comes first, then ensure(), which leaves a PC either holding the
 * account's key or locked. The saving test needs neither, since it sets the stored key directly
 * and scripts the save dialog's answers.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/server/calls.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/pc_reads.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

using keys::test_pcs::Pc;
using RecoveryCommands = keys::test_pcs::StandInTest;

using test::jq;

// A failed read and an unset setting both come back as nullopt. The database lock ends with the
// return, so the commands called between two reads can take it themselves.
std::optional<std::string> recovery_setting(Pc& pc, std::string_view key) {
  auto connection = pc.core.t.state->lock_database();
  auto text = keys::read_recovery_setting(*connection, key);
  return text ? *text : std::nullopt;
}

using test::security_rows;

// The account's user public key that a recovery key text opens the service's backup to.
std::optional<std::string> opened_by(Pc& pc, const std::string& text) {
  // Every failure ends in nullopt: no answer from the service, no backup, a text that doesn't
  // parse, or a key that doesn't open the backup. A key expected to fail is therefore checked
  // right after one that opens the same backup.
  auto account = server::get_my_keys(pc.client());
  auto key = keys::parse_recovery_key(text);
  if (!account || !account->recovery || !key) return std::nullopt;
  auto user = keys::open_recovery_backup(*key, *account->recovery);
  if (!user) return std::nullopt;
  return key_material::public_key_text(*user);
}

// Follows one account through a refusal, a failed upload and the retry, because a failed upload
// must leave the old key working and the retry must not make a second key.
TEST_F(RecoveryCommands, NewRecoveryKeyReplacesTheBackupAndRetriesWithTheSameKey) {
  Pc a(service), locked(service);
  a.sign_in(service, "nia@example.com");
  locked.sign_in(service, "nia@example.com");
  // Only this PC runs ensure(), so it holds the account's key while the other, signed in to the
  // same account, has none to back up.
  ASSERT_TRUE(a.ensure());
  const std::string account_key = *a.keys().user_key_public_text();
  const std::string old_recovery = *recovery_setting(a, keys::k_recovery_setting);

  // The command looks for the user key before it makes a recovery key, so a refusal leaves no
  // pending key behind.
  auto refused = locked.core.call("e2e_new_recovery");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, jq("Unlock this PC first."));
  EXPECT_FALSE(recovery_setting(locked, keys::k_pending_recovery_setting));

  // The first upload can't reach the service: the key made for it waits for the retry.
  const std::string url = *a.core.setting("server_url");
  // Nothing is expected to listen on this port, so the upload fails. By then the pending key is
  // already stored, since that step comes before the upload.
  a.core.t.set("server_url", "http://127.0.0.1:1");
  auto unreachable = a.core.call("e2e_new_recovery");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_NE(unreachable.json.find("Montaro can't reach its server."), std::string::npos)
      << unreachable.json;
  const auto waiting = recovery_setting(a, keys::k_pending_recovery_setting);
  ASSERT_TRUE(waiting);
  // The address goes back first, because the next check and the retry both need the service. The
  // old key still opens the backup, as the failed upload replaced nothing.
  a.core.t.set("server_url", url);
  EXPECT_EQ(opened_by(a, old_recovery), account_key);

  auto made = a.core.call("e2e_new_recovery");
  ASSERT_TRUE(made.ok) << made.json;
  EXPECT_EQ(made.json, jq(*waiting));
  // Eight groups of four characters and the seven dashes between them: 32 + 7 = 39.
  EXPECT_EQ(waiting->size(), 39u);
  EXPECT_EQ(opened_by(a, *waiting), account_key);
  EXPECT_FALSE(opened_by(a, old_recovery));
  // Confirming the key ends its wait, so the next call would make a different one.
  EXPECT_FALSE(recovery_setting(a, keys::k_pending_recovery_setting));
  // The reply is already a quoted JSON string, so it can be joined to the field name as it is.
  EXPECT_NE(a.core.call("e2e_status").json.find("\"recovery\":" + made.json), std::string::npos);
  // One row for three calls on two PCs: the refused call and the failed upload return before the
  // log is written.
  EXPECT_EQ(security_rows(a, "Made a new recovery key; the old one no longer works"), 1);
}

TEST_F(RecoveryCommands, SaveRecoveryWritesTheFileOnlyWhereTheUserChose) {
  Pc a(service);
  test::TempDir chosen;
  const std::string key = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX-YZ23-4567";
  const std::string file = (chosen / "kept.txt").string();

  // With no stored key the command stops before it asks the shell for a place.
  auto nothing = a.core.call("e2e_save_recovery");
  EXPECT_EQ(nothing.json, jq("There's no recovery key to save right now."));
  EXPECT_TRUE(a.core.shell.save_dialogs.empty());  // no dialog was shown

  a.core.t.set("e2e_recovery", key);
  // The outer optional says whether the dialog works, the inner one whether a place was chosen; an
  // empty inner value is a closed dialog, which is a success answering false. The case that writes
  // the file must stay last, because each one before it checks that the file doesn't exist.
  struct Case {
    std::optional<std::optional<std::string>> answer;  // unset: the dialog fails
    bool ok;
    std::string reply;
  } cases[] = {
      {std::optional<std::string>(), true, "false"},
      {std::nullopt, false, jq("no save dialog")},
      {std::optional<std::string>("kept.txt"), false, jq("That place isn't a file on this PC.")},
      {std::optional<std::string>((chosen / "missing" / "kept.txt").string()), false,
       jq("Couldn't save it there: No such file or directory")},
      {std::optional<std::string>(file), true, "true"},
  };
  for (const Case& c : cases) {
    a.core.shell.save_choice = c.answer;
    auto answer = a.core.call("e2e_save_recovery");
    EXPECT_EQ(answer.ok, c.ok) << c.reply;
    EXPECT_EQ(answer.json, c.reply);
    if (c.reply != "true") {
      EXPECT_FALSE(std::filesystem::exists(file));
    }
  }
  EXPECT_EQ(test::read_file(file),
            "Montaro recovery key\r\n\r\n" + key +
                "\r\n\r\nKeep this somewhere safe. If you ever lose all your PCs, it's the only way "
                "back into your workspaces. Montaro can't reset it.\r\n");
  EXPECT_EQ(a.core.setting("e2e_recovery"), key);  // saved is for the page to say
  // One dialog for each of the five cases; the first call, made without a key, adds none.
  ASSERT_EQ(a.core.shell.save_dialogs.size(), 5u);
  const auto& [owner, dialog] = a.core.shell.save_dialogs.back();
  EXPECT_EQ(owner, "main");
  EXPECT_EQ(dialog.default_name, "Montaro recovery key.txt");
  EXPECT_EQ(dialog.filter_name, "Text");
  EXPECT_EQ(dialog.filter_extension, "txt");
}

TEST_F(RecoveryCommands, StartOverWorksOnALockedPcAndLocksTheOthers) {
  Pc a(service), c(service);
  a.sign_in(service, "ola@example.com");
  c.sign_in(service, "ola@example.com");
  ASSERT_TRUE(a.ensure());
  const std::string old_key = *a.keys().user_key_public_text();
  // The call succeeds but answers false: the account already has a key, made on the other PC, and
  // this one doesn't hold it.
  auto locked = c.ensure();
  ASSERT_TRUE(locked && !*locked);
  {
    // The block gives up the database lock before the reload, which has to pick up the key just
    // stored.
    auto connection = c.core.t.state->lock_database();
    ASSERT_TRUE(core::store_key(*connection, "ws", 7, 1, key_material::Secret::random()));
  }
  c.reload();
  ASSERT_TRUE(c.keys().ws_key(server::WorkspaceId(7), 1));

  auto started = c.core.call("e2e_start_over");
  ASSERT_TRUE(started.ok) << started.json;
  EXPECT_EQ(started.json, "null");
  const auto new_key = c.keys().user_key_public_text();
  ASSERT_TRUE(new_key);
  EXPECT_NE(*new_key, old_key);
  // The workspace key stored under the old user key is gone too, not just the user key.
  EXPECT_FALSE(c.keys().ws_key(server::WorkspaceId(7), 1));
  const auto recovery = recovery_setting(c, keys::k_recovery_setting);
  ASSERT_TRUE(recovery);
  EXPECT_EQ(opened_by(c, *recovery), *new_key);
  EXPECT_NE(c.core.call("e2e_status").json.find("\"recovery\":" + jq(*recovery)),
            std::string::npos);
  EXPECT_EQ(security_rows(c, "Started encryption over with a new key"), 1);

  // A's key no longer belongs to the account: its next check finds it locked.
  a.reload();
  auto a_now = a.ensure();
  ASSERT_TRUE(a_now);
  EXPECT_FALSE(*a_now);
}

}  // namespace
}  // namespace montaro::commands
