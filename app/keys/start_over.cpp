/*
 * Replaces the account's user key in three steps: store a new secret as pending, upload it, then
 * swap this PC's keys for it in one transaction. `start_over` runs all three in the key-making
 * turn. `finish_pending_start_over` does just the last one, for a run that stopped after its
 * upload. The pending row links them: it is committed before the upload and disappears in the
 * transaction that stores the new user key, so a stopped run can be recognised and completed. The
 * in-memory key cache changes after that commit.
 */
#include "app/keys/start_over.hpp"

#include <sodium.h>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/keys/key_jobs.hpp"
#include "app/keys/recovery.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::keys {
namespace {

// The new secret of a start-over whose local steps haven't finished; the key store skips the kind.
constexpr std::string_view k_pending_user_kind = "user_next";

// Without a hook this is a plain success; calling an empty `std::function` would throw.
base::Status reach(const StartOverHooks& hooks, StartOverPoint point) {
  return hooks.at ? hooks.at(point) : base::Status();
}

// Local failures reach the page as their own outermost message.
base::Failure<base::Error> own_message(const base::Error& error) {
  return base::fail(error.message());
}

// What the upload needs once the database lock is gone. Both values are already committed as
// pending by then.
struct Prepared {
  key_material::Secret user;
  key_material::RecoveryKey recovery;
};

// One transaction: the new secret as the pending row and the recovery key waiting in
// `e2e_recovery_next`. A pending secret left by an earlier try is taken again, since its upload
// may have reached the service.
base::Result<Prepared> prepare(core::Database& connection) {
  auto transaction = sqlite::Transaction::begin(connection.db);
  if (!transaction) return own_message(transaction.error());
  auto pending = read_key(connection, k_pending_user_kind, 0, 0);
  if (!pending) return own_message(pending.error());
  // `*pending` is the optional inside the result, `**pending` the secret in it. Making a fresh
  // secret while one is pending could leave the service holding a key this PC no longer has.
  const key_material::Secret user = *pending ? **pending : key_material::Secret::random();
  auto recovery = pending_recovery_key(connection);
  if (!recovery) return own_message(recovery.error());
  if (!*pending) {
    if (auto stored = store_key(connection, k_pending_user_kind, 0, 0, user); !stored) {
      return own_message(stored.error());
    }
  }
  if (auto done = transaction->commit(); !done) return own_message(done.error());
  return Prepared{user, *recovery};
}

// The texts to write after the old keys are deleted. An empty one means its setting isn't written,
// not that it is cleared, so callers pass in whatever has to survive.
struct RecoveryTexts {
  std::optional<std::string> to_confirm;  // `e2e_recovery_next`
  std::optional<std::string> to_save;     // `e2e_recovery`
};

base::Status write_texts(core::Database& connection, const RecoveryTexts& texts) {
  if (texts.to_confirm) {
    if (auto written =
            write_recovery_setting(connection, k_pending_recovery_setting, *texts.to_confirm);
        !written) {
      return written;
    }
  }
  if (texts.to_save) return write_recovery_setting(connection, k_recovery_setting, *texts.to_save);
  return {};
}

// In one transaction every key but the device key (the pending row too) gives way to `user`;
// memory follows once it committed.
base::Status replace_keys(key_material::KeyCache& cache, core::Database& connection,
                          const key_material::Secret& user, const RecoveryTexts& texts,
                          const StartOverHooks& hooks) {
  {
    auto transaction = sqlite::Transaction::begin(connection.db);
    if (!transaction) return own_message(transaction.error());
    // Deleting comes first, because it would otherwise take the new user key with it. Returning
    // before the commit undoes both.
    if (auto done = forget_all_key_rows(connection); !done) return own_message(done.error());
    // Hook errors are passed on unchanged, without `own_message`.
    if (auto done = reach(hooks, StartOverPoint::old_forgotten); !done) return done;
    if (auto done = store_key(connection, "user", 0, 0, user); !done) {
      return own_message(done.error());
    }
    if (auto done = reach(hooks, StartOverPoint::new_stored); !done) return done;
    if (auto done = write_texts(connection, texts); !done) return own_message(done.error());
    if (auto done = reach(hooks, StartOverPoint::recovery_written); !done) return done;
    if (auto done = transaction->commit(); !done) return own_message(done.error());
  }
  if (auto done = reach(hooks, StartOverPoint::committed); !done) return done;
  // Had the cache changed before the commit, a failed commit would leave memory with a key the
  // database doesn't have.
  cache.clear();
  cache.set_user_key(user);
  return {};
}

// Zeroes the characters in place; the optional stays set and keeps its length, so the text must
// not be used afterwards. `sodium_memzero` isn't optimised away as a plain `memset` might be.
void wipe(std::optional<std::string>& text) {
  if (text) sodium_memzero(text->data(), text->size());
}

// In the key-making turn.
base::Status start_over_in_turn(core::AppState& state, const server::ApiClient& client,
                                const StartOverHooks& hooks) {
  auto device = device_secret(state);
  if (!device) return own_message(device.error());
  // The lambda limits the database lock to the preparation, so it isn't held during the upload.
  base::Result<Prepared> prepared = [&] {
    auto connection = state.lock_database();
    return prepare(*connection);
  }();
  if (!prepared) return base::fail(std::move(prepared).error());
  if (auto done = reach(hooks, StartOverPoint::pending_stored); !done) return done;

  // The same secret is uploaded in two sealed forms: this copy for the device key, and the backup
  // for the recovery key.
  auto own_key = key_material::parse_public_key(key_material::public_key_text(*device));
  if (!own_key) return own_message(own_key.error());
  auto copy =
      key_material::seal_to_key(*own_key, prepared->user.bytes(), key_material::labels::user_key);
  if (!copy) return own_message(copy.error());
  const server::MyKeysUpload upload{public_key_text(prepared->user),
                                    recovery_backup(prepared->recovery, prepared->user), *copy,
                                    true};
  // A failure here leaves the pending rows in place, so the next try sends the same secret and
  // recovery key.
  if (auto put = server::put_my_keys(client, upload); !put) return put;
  if (auto done = reach(hooks, StartOverPoint::uploaded); !done) return done;

  // The upload has succeeded, so the service holds a backup made with this key. It can skip
  // `e2e_recovery_next` and go straight to waiting for the user to save it.
  RecoveryTexts texts{std::nullopt, format_recovery_key(prepared->recovery)};
  auto connection = state.lock_database();
  auto replaced = replace_keys(state.services().keys, *connection, prepared->user, texts, hooks);
  wipe(texts.to_save);
  return replaced;
}

}  // namespace

boost::asio::awaitable<base::Status> start_over(core::App& app, core::AppState& state,
                                                const server::ApiClient& client,
                                                const StartOverHooks& hooks) {
  auto begin_again = [&state, &client, &hooks] { return start_over_in_turn(state, client, hooks); };
  // Prepare, upload and replace run as one turn, so no other job in that turn can change keys
  // between them.
  co_return co_await in_key_turn(app, state, std::move(begin_again));
}

base::Result<bool> finish_pending_start_over(core::AppState& state, std::string_view account_key,
                                             const std::optional<std::string>& backup) {
  auto connection = state.lock_database();
  MONTARO_TRY(auto pending, read_key(*connection, k_pending_user_kind, 0, 0));
  // A different account key means the upload didn't arrive or another key has replaced it since.
  // The pending row stays, for `start_over` to take up again.
  if (!pending || key_material::public_key_text(*pending) != account_key) return false;

  RecoveryTexts texts;
  MONTARO_TRY(auto to_confirm, read_recovery_setting(*connection, k_pending_recovery_setting));
  texts.to_confirm = std::move(to_confirm);
  MONTARO_TRY(auto to_save, read_recovery_setting(*connection, k_recovery_setting));
  // A key of the old user key is of no use any more: only one that opens the backup is kept.
  if (to_save && backup) {
    // After a stop at `uploaded`, for example, `e2e_recovery` holds the old key, which fails here
    // and is dropped. The new one is in `e2e_recovery_next` and is carried over unchecked. With no
    // backup to try, the waiting key is dropped too.
    if (auto key = parse_recovery_key(*to_save); key && open_recovery_backup(*key, *backup)) {
      texts.to_save = std::move(to_save);
    }
  }
  // Matters when the key was not kept: its text is still here.
  wipe(to_save);
  auto replaced = replace_keys(state.services().keys, *connection, *pending, texts, {});
  wipe(texts.to_confirm);
  wipe(texts.to_save);
  if (!replaced) return base::fail(std::move(replaced).error());
  return true;
}

}  // namespace montaro::keys
