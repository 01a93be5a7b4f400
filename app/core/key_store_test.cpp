/*
 * Checks what the key store's calls leave in the tables, what the cache then holds and how sealing
 * behaves with it. copy_for seals a key as the service would deliver it, reply wraps such copies,
 * and import_ws_keys opens them with real cryptography. Secrets come from counting_secret with a
 * number, so an expected key can be named again later. Tests on a TestState hold the database lock
 * for as long as their `connection` lives, which is why device_secret, which takes that lock
 * itself, is called outside such scopes.
 */
#include "app/core/key_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/testing/test_bytes.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/server/records.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::core {
namespace {

using key_material::testing::counting_secret;

std::optional<std::int64_t> current_epoch(key_material::KeyCache& cache,
                                          server::WorkspaceId workspace) {
  auto held = cache.lock();
  // Uses find, since operator[] would add an entry with epoch 0 and so turn an unknown workspace
  // into a known one without a key.
  auto found = held->current_epochs.find(workspace);
  if (found == held->current_epochs.end()) return std::nullopt;
  return found->second;
}

// The copy of a workspace key that the service keeps for a user.
server::SealedEpochKey copy_for(const key_material::Secret& user, server::WorkspaceId workspace,
                                std::int64_t epoch, const key_material::Secret& key) {
  // import_ws_keys builds the same label from its own workspace and the epoch in the reply. Naming
  // another workspace here therefore makes a copy that won't open there.
  auto sealed =
      key_material::seal_to_key(key_material::public_key_of(user), key.bytes(),
                                key_material::labels::workspace_key_label(workspace, epoch));
  return {epoch, *sealed};
}

// `epoch` is what the service calls current and needn't match the epochs in `mine`; several tests
// let the two differ on purpose.
server::WsKeys reply(std::int64_t epoch, std::vector<server::SealedEpochKey> mine) {
  server::WsKeys keys;
  keys.epoch = epoch;
  keys.mine = std::move(mine);
  return keys;
}

bool contains(const std::string& haystack, std::span<const std::uint8_t> needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

std::int64_t count_rows(core::Database& connection, std::string_view sql) {
  return *connection.db.query_int(sql);
}

// Tests with a state use the state's cache; the others one of their own.
class KeyStore : public ::testing::Test {
 protected:
  key_material::KeyCache own;
  key_material::KeyCache* cache = &own;
};

TEST_F(KeyStore, KeysSurviveAReopenAndTheFileHoldsNoRawKey) {
  test::TempDir dir;
  const auto file = dir / "montaro.db";
  // The same protector serves both openings of the database, so the second one can read what the
  // first one protected.
  auto protector =
      std::make_shared<core::SecretProtector>(std::make_unique<core::FileKeyStore>(dir / "key"));
  const key_material::Secret user = key_material::testing::counting_secret(1);
  const key_material::Secret ws_one = counting_secret(60);
  const key_material::Secret ws_two = counting_secret(90);
  const key_material::Secret device = counting_secret(200);
  {
    // The block closes this connection, so the second half of the test works from what reached the
    // disk.
    core::Database connection{core::open_database(file).value(), protector};
    ASSERT_TRUE(store_key(connection, "user", 0, 0, user));
    ASSERT_TRUE(store_key(connection, "device", 0, 0, device));
    cache->set_user_key(user);
    import_ws_keys(*cache, &connection, server::WorkspaceId(5),
                   reply(2, {copy_for(user, server::WorkspaceId(5), 1, ws_one),
                             copy_for(user, server::WorkspaceId(5), 2, ws_two)}));
    // The user and device rows plus epochs 1 and 2 of workspace 5.
    EXPECT_EQ(count_rows(connection, "SELECT count(*) FROM e2e_keys"), 4);
  }
  // Loading no rows empties the cache, so the keys found at the end can only come from the
  // reopened file.
  load_key_store(*cache, nullptr, {});
  EXPECT_FALSE(cache->ws_key(server::WorkspaceId(5), 1));

  for (const auto& name : {"montaro.db", "montaro.db-wal", "key"}) {
    // SQLite normally removes the -wal file when the last connection closes, so a missing name is
    // no failure.
    if (!std::filesystem::exists(dir / name)) continue;
    const std::string bytes = test::read_file(dir / name);
    if (std::string(name) == "montaro.db") {
      // Finding a row's kind in the file shows that the rows have been written to the very file
      // being searched.
      EXPECT_TRUE(contains(bytes, key_material::as_bytes("device")));
    }
    for (const key_material::Secret* secret : {&user, &ws_one, &ws_two, &device}) {
      EXPECT_FALSE(contains(bytes, secret->bytes())) << name;
    }
  }

  core::Database connection{core::open_database(file).value(), protector};
  auto rows = e2e_key_rows(connection);
  ASSERT_TRUE(rows) << rows.error().full_text();
  EXPECT_EQ(rows->size(), 4u);
  load_key_store(*cache, protector.get(), *rows);
  EXPECT_EQ(cache->ws_key(server::WorkspaceId(5), 1), ws_one);
  EXPECT_EQ(cache->ws_key(server::WorkspaceId(5), 2), ws_two);
  EXPECT_EQ(cache->user_key_public_text(), key_material::public_key_text(user));
  EXPECT_EQ(cache->lock()->device_key, device);
  // Current epochs come only from the service.
  EXPECT_EQ(current_epoch(*cache, server::WorkspaceId(5)), std::nullopt);
  // Both keys are held, yet without a current epoch sealing doesn't choose one by itself: it
  // reports the workspace as unknown until an import brings the epoch.
  EXPECT_EQ(key_material::seal_ws_text(*cache, server::WorkspaceId(5), "x", {}).kind,
            key_material::SealOutcome::Kind::unknown_workspace);
}

TEST_F(KeyStore, LoadSkipsRowsWithoutAUsableKey) {
  test::TestState t;
  cache = &t.state->services().keys;
  auto connection = t.state->lock_database();
  auto& db = connection->db;
  ASSERT_TRUE(store_key(*connection, "ws", 3, 1, key_material::testing::counting_secret(10)));
  // No branch of load_key_store takes the kind "team", so this row is read but yields nothing in
  // the cache.
  ASSERT_TRUE(store_key(*connection, "team", 3, 1, key_material::testing::counting_secret(11)));
  auto insert =
      db.prepare("INSERT INTO e2e_keys (kind, id, epoch, secret) VALUES (?1, ?2, ?3, ?4)");
  // Only the blob of exactly 32 bytes passes as a clear key. Those of 31 and 50 bytes are handed
  // to the protector, which can't open them.
  const base::Bytes short_key(31, 7), clear_key(32, 8), junk(50, 9);
  for (const auto& [kind, epoch, secret] :
       {std::tuple{"ws", 2, &short_key}, std::tuple{"ws", 3, &clear_key},
        std::tuple{"ws", 4, &junk}}) {
    // SQLite accepts new bindings only on a statement that has been reset since its last step.
    insert->reset();
    ASSERT_TRUE(insert->bind(1, kind));
    ASSERT_TRUE(insert->bind(2, 3));
    ASSERT_TRUE(insert->bind(3, epoch));
    ASSERT_TRUE(insert->bind_blob(4, *secret));
    ASSERT_TRUE(insert->run());
  }
  auto rows = e2e_key_rows(*connection);
  ASSERT_TRUE(rows);
  // Two rows from store_key and three inserted here: e2e_key_rows returns unusable ones as well
  // and leaves the choice to load_key_store.
  EXPECT_EQ(rows->size(), 5u);
  load_key_store(*cache, connection->secrets.get(), *rows);
  EXPECT_EQ(cache->ws_key(server::WorkspaceId(3), 1), key_material::testing::counting_secret(10));
  EXPECT_FALSE(cache->ws_key(server::WorkspaceId(3), 2));
  EXPECT_EQ(cache->ws_key(server::WorkspaceId(3), 3),
            key_material::Secret::from(clear_key));  // stored before protection
  EXPECT_FALSE(cache->ws_key(server::WorkspaceId(3), 4));
  EXPECT_FALSE(cache->user_key_public_text());
}

TEST_F(KeyStore, AnUnreadableRowFailsTheRead) {
  test::TestState t;
  cache = &t.state->services().keys;
  auto connection = t.state->lock_database();
  // The column accepts text, but reading it as a blob fails. That has to surface as an error of
  // the whole read, unlike a blob of the wrong length, which is only skipped at load.
  ASSERT_TRUE(connection->db.exec(
      "INSERT INTO e2e_keys (kind, id, epoch, secret) VALUES ('ws', 1, 1, 'text, not a blob')"));
  EXPECT_FALSE(e2e_key_rows(*connection));
}

TEST_F(KeyStore, DeviceSecretIsMadeOnceEvenWhenAskedConcurrently) {
  test::TestState t;
  cache = &t.state->services().keys;
  // Sized in advance so that the elements don't move: each thread writes its own slot through a
  // reference and needs no lock for it.
  std::vector<std::optional<key_material::Secret>> got(8);
  {
    // A jthread joins when destroyed, so leaving the block waits for all eight before the slots
    // are read.
    std::vector<std::jthread> threads;
    for (auto& slot : got) {
      threads.emplace_back([&] {
        auto secret = device_secret(*t.state);
        if (secret) slot = *secret;
      });
    }
  }
  for (const auto& secret : got) {
    ASSERT_TRUE(secret);
    // This comparison is what catches a second creation: store_key's upsert would replace the row,
    // and the count below would still be 1.
    EXPECT_EQ(*secret, *got[0]);
  }
  auto connection = t.state->lock_database();
  EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE kind = 'device'"), 1);
}

TEST_F(KeyStore, ImportRecordsTheHighestEpochHeld) {
  test::TestState t;
  cache = &t.state->services().keys;
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(8);
  auto connection = t.state->lock_database();
  // The reply calls epoch 3 current but carries keys for 4 and 5, as if it had been overtaken by
  // newer keys; the higher number has to win.
  import_ws_keys(*cache, &*connection, ws,
                 reply(3, {copy_for(user, ws, 4, key_material::testing::counting_secret(40)),
                           copy_for(user, ws, 5, counting_secret(50))}));
  EXPECT_EQ(current_epoch(*cache, ws), 5);
  // Sealing takes the key of the current epoch, so recording 5 works only because key 5 is held.
  EXPECT_EQ(key_material::seal_ws_text(*cache, ws, "x", {}).kind,
            key_material::SealOutcome::Kind::sealed);

  // Epoch 0 without copies stands for a workspace that has no key. It is recorded as known, and
  // its text passes through unsealed instead of being refused.
  import_ws_keys(*cache, &*connection, server::WorkspaceId(9), reply(0, {}));
  EXPECT_EQ(current_epoch(*cache, server::WorkspaceId(9)), 0);
  EXPECT_EQ(key_material::seal_ws_text(*cache, server::WorkspaceId(9), "x", {}).kind,
            key_material::SealOutcome::Kind::unsealed);
}

TEST_F(KeyStore, ImportKeepsAKeyAlreadyHeld) {
  test::TestState t;
  cache = &t.state->services().keys;
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(8);
  auto connection = t.state->lock_database();
  import_ws_keys(*cache, &*connection, ws,
                 reply(1, {copy_for(user, ws, 1, key_material::testing::counting_secret(40))}));
  auto stored_before = connection->db.prepare("SELECT secret FROM e2e_keys WHERE kind = 'ws'");
  ASSERT_TRUE(*stored_before->step());
  // Keeps the protected bytes and not the key, to compare the row itself after the second import.
  const base::Bytes before = *stored_before->column_blob(0);

  // Another copy of epoch 1 (or a damaged one) is not opened again.
  import_ws_keys(*cache, &*connection, ws,
                 reply(2, {copy_for(user, ws, 1, counting_secret(41)),
                           {1, "damaged"},
                           copy_for(user, ws, 2, counting_secret(42))}));
  // The copy with key 41 is passed over because epoch 1 is held, and neither it nor the damaged
  // one stops epoch 2 of the same reply from coming in.
  EXPECT_EQ(cache->ws_key(ws, 1), counting_secret(40));
  EXPECT_EQ(cache->ws_key(ws, 2), counting_secret(42));
  auto stored_after =
      connection->db.prepare("SELECT secret FROM e2e_keys WHERE kind = 'ws' AND epoch = 1");
  ASSERT_TRUE(*stored_after->step());
  // Protecting the same key again gives other bytes, so equal bytes prove that the row was not
  // rewritten.
  EXPECT_EQ(*stored_after->column_blob(0), before);
  EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE kind = 'ws'"), 2);
}

TEST_F(KeyStore, ImportLeavesOutCopiesThatDoNotOpen) {
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(8);
  // The first of three defects: this copy opens, but holds 31 bytes and so no key. The next is
  // sealed to another user's key, the last under the label of workspace 9.
  auto short_copy = key_material::seal_to_key(key_material::public_key_of(user), base::Bytes(31, 1),
                                              key_material::labels::workspace_key_label(ws, 1));
  import_ws_keys(
      *cache, nullptr, ws,
      reply(3, {{1, *short_copy},
                copy_for(key_material::testing::counting_secret(2), ws, 2, counting_secret(40)),
                copy_for(user, server::WorkspaceId(9), 3, counting_secret(40))}));
  EXPECT_FALSE(cache->ws_key(ws, 1));
  EXPECT_FALSE(cache->ws_key(ws, 2));
  EXPECT_FALSE(cache->ws_key(ws, 3));
  EXPECT_EQ(current_epoch(*cache, ws), 3);
  // The epoch is recorded although no copy opened, so sealing answers key_missing. Without that
  // record the workspace would count as unknown, and with epoch 0 its text would go out unsealed.
  EXPECT_EQ(key_material::seal_ws_text(*cache, ws, "x", {}).kind,
            key_material::SealOutcome::Kind::key_missing);
}

TEST_F(KeyStore, ImportWithoutAUserSecretStillRecordsTheEpoch) {
  const server::WorkspaceId ws(8);
  // The copy itself is good; only the user secret to open it with hasn't been set in the cache.
  import_ws_keys(*cache, nullptr, ws,
                 reply(4, {copy_for(key_material::testing::counting_secret(1), ws, 4,
                                    key_material::testing::counting_secret(40))}));
  EXPECT_EQ(current_epoch(*cache, ws), 4);
  EXPECT_FALSE(cache->ws_key(ws, 4));
}

TEST_F(KeyStore, ForgetAllKeepsTheDeviceSecret) {
  test::TestState t;
  cache = &t.state->services().keys;
  auto device = device_secret(*t.state);
  ASSERT_TRUE(device);
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(8);
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(store_key(*connection, "user", 0, 0, user));
    import_ws_keys(*cache, &*connection, ws,
                   reply(1, {copy_for(user, ws, 1, key_material::testing::counting_secret(40))}));
    // Each table gets a row before the forgetting, or the zero counts further down would prove
    // nothing.
    trust_member_key(*connection, ws, server::UserId(2), "key", "invite");
    add_ws_recipient(*connection, ws, 1, server::UserId(2));
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO e2e_invites (ws, secret, expires_at) VALUES (8, 'abc', 1)"));
  }
  // "keep" is the control: an unrelated setting that has to outlive the others.
  for (const char* key : {"e2e_clean_8", "e2e_recovery", "e2e_recovery_next", "user_id", "keep"}) {
    t.set(key, "1");
  }
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(forget_all_keys(*cache, *connection));
    for (const char* table : {"e2e_trust", "e2e_invites", "e2e_recipients"}) {
      EXPECT_EQ(count_rows(*connection, std::string("SELECT count(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE kind != 'device'"), 0);
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE kind = 'device'"), 1);
    // Holds only while nothing else writes settings into a fresh TestState; a default setting
    // added there would have to be excluded here.
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM settings WHERE key != 'keep'"), 0);
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM settings WHERE key = 'keep'"), 1);
  }
  EXPECT_FALSE(cache->user_key_public_text());
  EXPECT_FALSE(cache->ws_key(ws, 1));
  EXPECT_EQ(current_epoch(*cache, ws), std::nullopt);
  // Compares with the secret made at the start. Had the cache lost it, device_secret would make a
  // new one, as it doesn't look into the table.
  EXPECT_EQ(device_secret(*t.state).value(), *device);
}

TEST_F(KeyStore, ForgetOneWorkspaceLeavesTheOthers) {
  test::TestState t;
  cache = &t.state->services().keys;
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  {
    auto connection = t.state->lock_database();
    // Both workspaces get the same key, member and marks, so whatever the second one loses is due
    // to a delete that isn't limited to one workspace.
    for (server::WorkspaceId ws : {server::WorkspaceId(1), server::WorkspaceId(2)}) {
      import_ws_keys(*cache, &*connection, ws,
                     reply(1, {copy_for(user, ws, 1, key_material::testing::counting_secret(40))}));
      trust_member_key(*connection, ws, server::UserId(7), "key", std::nullopt);
      add_ws_recipient(*connection, ws, 1, server::UserId(7));
      ASSERT_TRUE(core::write_setting(*connection, "e2e_clean_" + std::to_string(ws.value), "1"));
    }
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO e2e_invites (ws, secret, expires_at) VALUES (1, 'a', 1), (2, 'b', 1)"));
    forget_ws_keys(*cache, *connection, server::WorkspaceId(1));

    EXPECT_TRUE(ws_trust(*connection, server::WorkspaceId(1)).empty());
    // Both invites expire at 1 and are read with 0 as the time, so the empty result comes from the
    // forgetting and not from the expiry.
    EXPECT_TRUE(ws_invite_secrets(*connection, server::WorkspaceId(1), 0).empty());
    EXPECT_TRUE(ws_recipients(*connection, server::WorkspaceId(1), 1).empty());
    EXPECT_FALSE(*core::read_setting(*connection, "e2e_clean_1"));

    EXPECT_EQ(ws_trust(*connection, server::WorkspaceId(2)).size(), 1u);
    auto kept = ws_invite_secrets(*connection, server::WorkspaceId(2), 0);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].secret, "b");
    EXPECT_EQ(ws_recipients(*connection, server::WorkspaceId(2), 1),
              std::set<server::UserId>{server::UserId(7)});
    EXPECT_TRUE(*core::read_setting(*connection, "e2e_clean_2"));
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE id = 2"), 1);
    EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_keys WHERE id = 1"), 0);
  }
  EXPECT_FALSE(cache->ws_key(server::WorkspaceId(1), 1));
  // None and not 0: the workspace is unknown again, so sealing refuses its text instead of letting
  // it through unsealed.
  EXPECT_EQ(current_epoch(*cache, server::WorkspaceId(1)), std::nullopt);
  EXPECT_TRUE(cache->ws_key(server::WorkspaceId(2), 1));
  EXPECT_EQ(current_epoch(*cache, server::WorkspaceId(2)), 1);
}

TEST_F(KeyStore, TrustClearsTheGoneMarkAndKeepsTheInvite) {
  test::TestState t;
  cache = &t.state->services().keys;
  auto connection = t.state->lock_database();
  const server::WorkspaceId ws(3);
  trust_member_key(*connection, ws, server::UserId(4), "old", "code:1");
  // Any value other than 0 reads as gone, not just the 1 that mark_trust_gone writes.
  ASSERT_TRUE(connection->db.exec("UPDATE e2e_trust SET gone = 2"));
  EXPECT_TRUE(ws_trust(*connection, ws).at(server::UserId(4)).gone);

  // The member is back with a new key and no invite: the key is replaced and the mark cleared,
  // while the stored "code:1" stays.
  trust_member_key(*connection, ws, server::UserId(4), "new", std::nullopt);
  TrustEntry entry = ws_trust(*connection, ws).at(server::UserId(4));
  EXPECT_EQ(entry.public_key, "new");
  EXPECT_FALSE(entry.gone);
  EXPECT_EQ(entry.invite, "code:1");

  trust_member_key(*connection, ws, server::UserId(4), std::nullopt, "email");
  entry = ws_trust(*connection, ws).at(server::UserId(4));
  // A missing key is written like any other value, so it removes the stored one; the old key must
  // not stay trusted beside the new invite.
  EXPECT_EQ(entry.public_key, std::nullopt);
  EXPECT_EQ(entry.invite, "email");
}

TEST_F(KeyStore, InviteSecretsAreStoredProtectedAndExpire) {
  test::TestState t;
  cache = &t.state->services().keys;
  const server::WorkspaceId ws(3), other(4);
  auto connection = t.state->lock_database();
  ASSERT_TRUE(add_invite_secret(*connection, ws, "first-secret", 100));
  ASSERT_TRUE(add_invite_secret(*connection, ws, "first-secret", 500));  // already held
  // Repeats are looked for within one workspace only, so the same secret is stored again for
  // another.
  ASSERT_TRUE(add_invite_secret(*connection, other, "first-secret", 100));
  // Written in clear by an older build.
  ASSERT_TRUE(connection->db.exec(
      "INSERT INTO e2e_invites (ws, secret, expires_at) VALUES (3, 'old-secret', 200)"));
  ASSERT_TRUE(add_invite_secret(*connection, ws, "late-secret", 300));
  // Three rows match: "first-secret" once in each workspace and "late-secret". The repeated add
  // made no row, and "old-secret" lacks the prefix because it was inserted directly.
  EXPECT_EQ(count_rows(*connection,
                       "SELECT count(*) FROM e2e_invites WHERE secret LIKE "
                       "'protected:%' AND secret NOT LIKE '%secret%'"),
            3);

  // The cases build on each other and must keep this order. At 100 "first-secret" is still valid,
  // its expiry being equal to the time; at 150 it is deleted, so going back to 100 doesn't return
  // it. This also shows that the repeated add with 500 didn't extend it.
  struct Case {
    std::int64_t now;
    std::vector<std::string> secrets;
  } cases[] = {
      {100, {"first-secret", "old-secret", "late-secret"}},
      {150, {"old-secret", "late-secret"}},  // past its expiry: gone for good
      {100, {"old-secret", "late-secret"}},
      {301, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> secrets;
    for (const InviteSecret& s : ws_invite_secrets(*connection, ws, c.now)) {
      secrets.push_back(s.secret);
    }
    EXPECT_EQ(secrets, c.secrets) << c.now;
  }
  // The sweeps above reached times past 100, yet this workspace's secret with that expiry is still
  // there: expired rows are deleted for the workspace asked about only.
  auto kept = ws_invite_secrets(*connection, other, 0);
  ASSERT_EQ(kept.size(), 1u);
  delete_invite_secret(*connection, kept[0].row);
  EXPECT_TRUE(ws_invite_secrets(*connection, other, 0).empty());

  // Without protection a secret is never stored.
  connection->secrets.reset();
  // The previous row of this workspace was deleted, so the zero count below shows that the failed
  // call left nothing behind.
  EXPECT_FALSE(add_invite_secret(*connection, other, "clear?", 900));
  EXPECT_EQ(count_rows(*connection, "SELECT count(*) FROM e2e_invites WHERE ws = 4"), 0);
}

TEST_F(KeyStore, RecipientsAreASetPerEpoch) {
  test::TestState t;
  cache = &t.state->services().keys;
  auto connection = t.state->lock_database();
  add_ws_recipient(*connection, server::WorkspaceId(1), 1, server::UserId(5));
  // The same member and epoch again: the repeat is dropped without an error.
  add_ws_recipient(*connection, server::WorkspaceId(1), 1, server::UserId(5));
  add_ws_recipient(*connection, server::WorkspaceId(1), 2, server::UserId(6));
  EXPECT_EQ(ws_recipients(*connection, server::WorkspaceId(1), 1),
            std::set<server::UserId>{server::UserId(5)});
  EXPECT_EQ(ws_recipients(*connection, server::WorkspaceId(1), 2),
            std::set<server::UserId>{server::UserId(6)});
  EXPECT_TRUE(ws_recipients(*connection, server::WorkspaceId(1), 3).empty());
}

TEST_F(KeyStore, ConcurrentImportsOnlyAddKeys) {
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(20);
  std::vector<server::SealedEpochKey> copies;
  for (std::int64_t epoch = 1; epoch <= 8; ++epoch) {
    copies.push_back(copy_for(
        user, ws, epoch, key_material::testing::counting_secret(static_cast<std::uint8_t>(epoch))));
  }
  {
    std::vector<std::jthread> threads;
    // Each thread brings two epochs, and each epoch comes from two threads. Index 5, for instance,
    // carries epoch 6 and, as (5 + 3) % 8 is 0, epoch 1. Imports of the same key therefore
    // overlap, while the sealing and naming calls read the cache in between; their results don't
    // matter here.
    for (std::size_t i = 0; i < copies.size(); ++i) {
      threads.emplace_back([&, i] {
        import_ws_keys(*cache, nullptr, ws, reply(1, {copies[i], copies[(i + 3) % copies.size()]}));
        (void)key_material::seal_ws_text(*cache, ws, "text", {});
        (void)blind_name(*cache, ws, "l", "v");
      });
    }
  }
  for (std::int64_t epoch = 1; epoch <= 8; ++epoch) {
    EXPECT_EQ(cache->ws_key(ws, epoch),
              key_material::testing::counting_secret(static_cast<std::uint8_t>(epoch)));
  }
  // Every reply says 1, so the 8 can come only from the highest key held. Keys are only added, so
  // the import that takes the cache lock last sees all of them.
  EXPECT_EQ(current_epoch(*cache, ws), 8);
}

// --- sealing with the store's keys ---------------------------------------------------------------

TEST_F(KeyStore, SealOutcomes) {
  // Walks one workspace through the four outcomes in order: not imported, known without a key,
  // current key missing, and sealed. Each step relies on the state left by the one before.
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(11);
  EXPECT_EQ(key_material::seal_ws_text(*cache, ws, "x", {}).kind,
            key_material::SealOutcome::Kind::unknown_workspace);
  import_ws_keys(*cache, nullptr, ws, reply(0, {}));
  EXPECT_EQ(key_material::seal_ws_text(*cache, ws, "x", {}).kind,
            key_material::SealOutcome::Kind::unsealed);
  // Epoch 2 is current but only key 1 arrives. The older key must not stand in for the missing
  // one.
  import_ws_keys(*cache, nullptr, ws,
                 reply(2, {copy_for(user, ws, 1, key_material::testing::counting_secret(40))}));
  EXPECT_EQ(key_material::seal_ws_text(*cache, ws, "x", {}).kind,
            key_material::SealOutcome::Kind::key_missing);
  import_ws_keys(*cache, nullptr, ws, reply(2, {copy_for(user, ws, 2, counting_secret(41))}));
  // Called without its namespace: the compiler finds it through the type of the cache argument.
  const key_material::SealOutcome sealed =
      seal_ws_text(*cache, ws, "hello", key_material::as_bytes("ad"));
  ASSERT_EQ(sealed.kind, key_material::SealOutcome::Kind::sealed);
  // The sealed text carries its epoch, which tells a reader which key to open it with.
  EXPECT_EQ(key_material::sealed_epoch(sealed.text), 2);
  EXPECT_EQ(*key_material::open_sealed_text(counting_secret(41), sealed.text,
                                            key_material::as_bytes("ad")),
            "hello");
}

TEST_F(KeyStore, OpensNamesAndDocuments) {
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(12);
  import_ws_keys(*cache, nullptr, ws,
                 reply(1, {copy_for(user, ws, 1, key_material::testing::counting_secret(40))}));
  // The workspace's name label goes in as additional data; open_ws_name has to use the same one to
  // get the name back.
  const std::string name =
      key_material::seal_ws_text(
          *cache, ws, "Studio",
          key_material::as_bytes(key_material::labels::workspace_name_label(ws)))
          .text;
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, name), "Studio");
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, ""), "");
  // Text that isn't in the full sealed form, even the bare "e1", counts as a plain name and is
  // shown unchanged.
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, "e1"), "e1");
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, "Plain name"), "Plain name");
  EXPECT_EQ(key_material::open_ws_name(*cache, server::WorkspaceId(13), name), "Locked workspace");
  // substr(5) cuts off "e1:1:", so the same sealed content now claims epoch 7, for which no key is
  // held. The next case names a held epoch with damaged content; both give the placeholder and not
  // the raw text.
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, "e1:7:" + name.substr(5)), "Locked workspace");
  EXPECT_EQ(key_material::open_ws_name(*cache, ws, "e1:1:garbage"), "Locked workspace");

  server::Doc doc;
  doc.id = "note:1";
  doc.scope = "library";
  doc.version = 3;
  // The document label is made from the workspace, id and scope, which ties the body to its place:
  // the fields set above have to match it for the body to open.
  doc.body =
      seal_ws_text(
          *cache, ws, "body text",
          key_material::as_bytes(key_material::labels::document_label(ws, "note:1", "library")))
          .text;
  // open_ws_doc changes the document it is given, so each case works on its own copy of the sealed
  // one.
  server::Doc opened = doc;
  key_material::open_ws_doc(*cache, ws, opened);
  EXPECT_EQ(opened.body, "body text");
  EXPECT_EQ(opened.version, 3);

  server::Doc moved = doc;  // the same body under another scope does not open
  moved.scope.reset();
  open_ws_doc(*cache, ws, moved);
  // A body that doesn't open becomes empty, whereas a name in the same situation gets a
  // placeholder text.
  EXPECT_EQ(moved.body, "");
  server::Doc plain = doc;  // a workspace with a key reads no plain body
  plain.body = "plain";
  open_ws_doc(*cache, ws, plain);
  EXPECT_EQ(plain.body, "");
  server::Doc no_epoch = doc;
  // Begins like sealed text but has no epoch number, so no key can be chosen for it.
  no_epoch.body = "e1:x";
  open_ws_doc(*cache, ws, no_epoch);
  EXPECT_EQ(no_epoch.body, "");
}

TEST_F(KeyStore, BlindNamesUseTheLowestEpoch) {
  const key_material::Secret user = key_material::testing::counting_secret(1);
  cache->set_user_key(user);
  const server::WorkspaceId ws(14);
  // Without a key for the workspace there is no blind name at all; a fallback to the plain value
  // would reveal it.
  EXPECT_FALSE(blind_name(*cache, ws, "transcript", "k"));
  import_ws_keys(*cache, nullptr, ws,
                 reply(2, {copy_for(user, ws, 2, key_material::testing::counting_secret(40))}));
  const auto before = blind_name(*cache, ws, "transcript", "k");
  ASSERT_TRUE(before);
  // An HMAC-SHA-256 value has 32 bytes, written as 64 hex digits.
  EXPECT_EQ(before->size(), 64u);
  import_ws_keys(*cache, nullptr, ws, reply(3, {copy_for(user, ws, 3, counting_secret(41))}));
  // Epoch 3 is now current, but the name is still made with the key of epoch 2, the lowest held.
  // Names already in use thus stay the same when a new key comes in.
  EXPECT_EQ(blind_name(*cache, ws, "transcript", "k"), before);
  EXPECT_NE(blind_name(*cache, ws, "review", "k"), before);
  EXPECT_NE(blind_name(*cache, ws, "transcript", "j"), before);
  // Spells out the layout of the message: label, kind, workspace number and value, joined by bars.
  // Changing any part of it would change the existing names.
  const std::string message = std::string(key_material::labels::blind_name) + "|transcript|14|k";
  EXPECT_EQ(*before, key_material::hex32(key_material::hmac_sha256(
                         counting_secret(40).bytes(), key_material::as_bytes(message))));
}

}  // namespace
}  // namespace montaro::core
