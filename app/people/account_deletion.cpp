// Deleting the account: what goes with it, the e-mailed confirmation code, and the deletion, after
// which this PC forgets the account's shares, its sign-in and identity, and every key but this
// PC's own device key. No file of the user is touched.

#include "app/people/account_deletion.hpp"

#include "app/commands/arg_records.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/share_table.hpp"
#include "app/core/transfer_engine.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "json/records.hpp"
#include "app/core/key_store.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/people/detail/commands.hpp"
#include "app/server/calls.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/thumbnails.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/publish.hpp"

namespace montaro::people {

base::Result<std::vector<std::int64_t>> account_share_ids(sqlite::Db& db,
                                                          std::string_view account) {
  return shares::share_ids_of_account(db, account);
}

// Runs in three stages: the ids are read, each share is taken down in turn, and the sign-in goes
// last. Each blocking piece is awaited before the next starts, which keeps the references held by
// the lambdas valid.
boost::asio::awaitable<void> forget_account_here(core::App& app, core::AppState& state,
                                                 const std::string& account, const LogActivity& log) {
  // A failed read counts as no shares, so the sign-out below still runs.
  auto read_ids = [&state, &account] {
    auto connection = state.lock_database();
    auto found = account_share_ids(connection->db, account);
    return found ? std::move(*found) : std::vector<std::int64_t>{};
  };
  const std::vector<std::int64_t> ids = co_await runtime::spawn_blocking(app.runtime(), read_ids);
  for (std::int64_t id : ids) {
    // The entry, and with it the watcher, ends out of the table's turn, with the rest.
    auto removed = co_await app.share_table().take(id);
    // The entry is moved in so that it ends on the blocking thread; mutable is what lets the
    // lambda reset it.
    auto forget = [&app, &state, id, removed = std::move(removed)]() mutable {
      // Ended first, so the share's watcher is gone before its tags, thumbnails and rows are
      // deleted.
      removed.reset();
      // The shared pointer keeps the engine alive for as long as the raw pointer below is used.
      // With no engine the tags and thumbnails are left, and the rows still go.
      std::shared_ptr<core::TransferEngine> running = state.engine_if_running();
      if (engine::TransferEngine* engine = running ? running->transfer() : nullptr) {
        (void)engine::forget_share(*engine, std::to_string(id));
        shares::forget_share_thumbs(app, *engine, id);
      }
      // Locked only now, so the database is not held during the engine's work.
      auto connection = state.lock_database();
      (void)shares::delete_share_rows(connection->db, id);
    };
    co_await runtime::spawn_blocking(app.runtime(), std::move(forget));
  }
  auto sign_out = [&state, &log] {
    // Sent once for all the shares, after the last of their rows is gone.
    shares::emit_shares_changed(state);
    {
      // The inner braces give the database back before log runs, which adds an activity row of its
      // own.
      auto connection = state.lock_database();
      for (std::string_view key : {"session_token", "user_email", "user_name", "server_device_id"}) {
        (void)core::delete_setting(*connection, key);
      }
      (void)core::forget_all_keys(state.services().keys, *connection);
    }
    log("account", "Account deleted");
    // Comes last, so whoever reads the settings on this event finds the sign-in already gone.
    commands::detail::emit_account_changed(state);
  };
  co_await runtime::spawn_blocking(app.runtime(), sign_out);
}

boost::asio::awaitable<base::Result<server::AccountDeleted>> delete_account_now(
    core::App& app, core::AppState& state, std::string code, std::optional<std::string> totp,
    LogActivity log) {
  // Read first: the clean-up below deletes it, and it names the shares that go.
  std::string account;
  // Runs on a blocking thread because it waits for the service. It fills account by reference,
  // which is read only after the await has finished.
  auto ask = [&]() -> base::Result<server::AccountDeleted> {
    account = core::get_setting(state, "user_email").value_or("");
    const server::ApiClient client = server::session_client(state);
    std::optional<std::string> second;
    // White space alone counts as no second code, but a real one goes out untouched: " 65 43 "
    // keeps its spaces, while a code of " 123456 " is sent as "123456".
    if (totp && !base::trim_white_space(*totp).empty()) second = totp;
    return server::post_delete_me(client, std::string(base::trim_white_space(code)), second);
  };
  // A failed request returns here, before anything on this PC is cleared. The order matters, as
  // the clean-up deletes the session token the request is made with.
  MONTARO_CO_TRY(auto deleted, co_await runtime::spawn_blocking(app.runtime(), ask));
  co_await forget_account_here(app, state, account, log);
  co_return deleted;
}

}  // namespace montaro::people

namespace montaro::people::detail {

namespace {

// Names and ids are two lists matched by position, and each name is replaced in place by its
// opened form.
base::Result<server::DeletePreview> account_delete_preview(Call& call, const commands::NoArgs&) {
  MONTARO_TRY(auto preview, server::get_delete_preview(server::session_client(*call.state)));
  key_material::KeyCache& keys = call.state->services().keys;
  // The lists may differ in length. With three names and two ids only the first two are opened,
  // and the third is returned as it came.
  const std::size_t opened = std::min(preview.workspaces.size(), preview.workspace_ids.size());
  for (std::size_t i = 0; i < opened; ++i) {
    std::string& name = preview.workspaces[i].first;
    name = key_material::open_ws_name(keys, preview.workspace_ids[i], name);
  }
  return preview;
}

// The code goes to the stored address, never to one given by the page; without a stored address
// nothing is sent.
base::Result<std::uint64_t> delete_send_code(Call& call, const commands::NoArgs&) {
  const std::optional<std::string> email = core::get_setting(*call.state, "user_email");
  if (!email) return base::fail("Sign in first.");
  return server::auth_start(server::session_client(*call.state), *email);
}

// The e-mailed code, and the authenticator's when the account has two-factor sign-in.
struct DeleteAccountArgs {
  std::string code;
  std::optional<std::string> totp;
};
// A totp that is null or left out gives an empty optional.
constexpr auto json_record(const DeleteAccountArgs*) {
  return json::record<DeleteAccountArgs>("DeleteAccountArgs",
                                         json::field("code", &DeleteAccountArgs::code),
                                         json::field("totp", &DeleteAccountArgs::totp));
}

boost::asio::awaitable<base::Result<server::AccountDeleted>> delete_account(
    Call& call, const Services& services, const DeleteAccountArgs& args) {
  core::AppState& state = *call.state;
  // Holds its own copy of services, but state only by reference.
  LogActivity log = [&state, services](const std::string& kind, const std::string& text) {
    commands::detail::log_activity(*services, state, kind, text);
  };
  auto deleted = co_await delete_account_now(call.app, state, args.code, args.totp, std::move(log));
  // The service's sentence alone, as the page has always been shown it.
  if (!deleted) co_return base::fail(deleted.error().message());
  co_return std::move(*deleted);
}

}  // namespace

void add_account_deletion_commands(Dispatcher& dispatcher, Services services) {
  using commands::typed;
  // Keeps the default error reply, unlike the two commands below, so a "signed out" answer here
  // does drop the stored session token.
  dispatcher.add("account_delete_preview", typed(account_delete_preview));
  // The sign-in's own code: a "signed out" reply forgets no stored session.
  dispatcher.add("delete_send_code", typed(delete_send_code, commands::ErrorReply::error_text));
  // The handler is called long after this function has returned, so it captures services by value;
  // the coroutine it starts refers to that copy.
  dispatcher.add("delete_account", typed(
                                       [services](Call& call, const DeleteAccountArgs& args) {
                                         return delete_account(call, services, args);
                                       },
                                       commands::ErrorReply::error_text));
}

}  // namespace montaro::people::detail
