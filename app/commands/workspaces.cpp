// The signed-in user's workspaces as wholes: listing, creating, joining by invite, members.

#include <iostream>

#include "app/commands/arg_records.hpp"
#include "app/commands/command_error.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/keys/key_jobs.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/decimal.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {

namespace {

namespace asio = boost::asio;

constexpr std::string_view k_cant_encrypt_yet =
    "This PC can't encrypt yet: unlock Montaro on it first (Account › Encryption).";
constexpr std::string_view k_not_built_keys =
    "This part of Montaro isn't built yet (end-to-end keys).";
constexpr std::string_view k_placeholder_name = "Workspace";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Where the needle (lower case) first occurs, ASCII letters compared without case.
std::size_t find_nocase(std::string_view text, std::string_view needle) {
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < needle.size() && same; ++i)
      same = ascii_lower(text[at + i]) == needle[i];
    if (same) return at;
  }
  return std::string_view::npos;
}

// The page's shape of a workspace is its record's: id, name, role, owner_email.
base::Result<std::vector<server::Workspace>> list_workspaces(Call& call, const NoArgs&) {
  return documents::workspaces_with_names(server::session_client(*call.state));
}

// The record's own field order is the page's: user, role, devices, role_id, creator.
base::Result<std::vector<server::Member>> list_members(Call& call, const WorkspaceArgs& args) {
  return server::get_members(server::session_client(*call.state),
                             server::WorkspaceId(args.workspace));
}

base::Result<bool> default_ensure_user_key(const server::ApiClient& client) {
  // Only whether the service has the key endpoints is asked; this build makes no keys.
  MONTARO_TRY_VOID(server::get_my_keys(client));
  return base::fail(std::string(k_not_built_keys));
}

bool default_ever_held_user_key(core::AppState& state) {
  auto connection = state.lock_database();
  auto held = core::has_user_key_row(*connection);
  return !held || *held;  // unknown counts as held: no plain name on a guess
}

// In the key-making turn: the workspace is made with a placeholder name, gets its first key, and
// then its real name sealed with it.
base::Result<server::Workspace> make_sealed(core::AppState& state, const KeyServices& keys,
                                            const server::ApiClient& client,
                                            const std::string& name) {
  MONTARO_TRY(auto created, server::post_workspace(client, k_placeholder_name));
  if (keys.forget_ws_keys) {
    auto connection = state.lock_database();
    (void)keys.forget_ws_keys(state, *connection, created.id);  // stale rows of a reused id
  }
  auto public_key = keys.user_public_key(state);
  if (!public_key) return base::fail(std::string(k_cant_encrypt_yet));
  auto user_text = core::get_setting(state, "user_id");
  std::optional<std::int64_t> user_id = user_text ? base::parse_decimal(*user_text) : std::nullopt;
  if (!user_id)
    return base::fail(base::Error("not signed in", server::RequestError::not_signed_in));
  std::vector<TrustedMember> members{{server::UserId(*user_id), *public_key}};
  MONTARO_TRY_VOID(keys.new_ws_key(state, client, created.id, members));
  MONTARO_TRY_VOID(keys.set_workspace_name(client, created.id, name));
  created.name = name;
  return created;
}

// The sealed path, once this PC holds the user key.
asio::awaitable<base::Result<server::Workspace>> create_sealed(core::App& app,
                                                               core::AppState& state,
                                                               const CoreServices& services,
                                                               const server::ApiClient& client,
                                                               const std::string& name) {
  const KeyServices& hooks = services.keys;
  if (!hooks.user_public_key || !hooks.new_ws_key || !hooks.set_workspace_name) {
    co_return base::fail(std::string(k_not_built_keys));
  }
  // A key upkeep round listing the workspace meanwhile would key it and seal the placeholder name
  // too: the round's visit runs in the same turn.
  auto make = [&state, &hooks, &client, &name] { return make_sealed(state, hooks, client, name); };
  co_return co_await keys::in_key_turn(app, state, std::move(make));
}

// Blocking: the plain path, for a service without key endpoints.
base::Result<server::Workspace> create_plain(core::AppState& state, const CoreServices& services,
                                             const server::ApiClient& client,
                                             const std::string& name, base::Error no_keys) {
  bool ever_held = services.keys.ever_held_user_key ? services.keys.ever_held_user_key(state)
                                                    : default_ever_held_user_key(state);
  // A service without key endpoints gets a plain name, but only from a PC that never held a
  // user key: after that, such an answer is an error, never a quiet downgrade.
  if (no_keys.code() != server::RequestError::no_endpoint || ever_held) {
    return base::fail(std::move(no_keys));
  }
  return server::post_workspace(client, name);
}

struct WorkspaceNameArgs {
  std::string name;
};
constexpr auto json_record(const WorkspaceNameArgs*) {
  return json::record<WorkspaceNameArgs>("WorkspaceNameArgs",
                                         json::field("name", &WorkspaceNameArgs::name));
}

asio::awaitable<base::Result<server::Workspace>> create_workspace(Call& call,
                                                                  const CoreServices& services,
                                                                  const WorkspaceNameArgs& args) {
  // Checked before anything exists on the service: a name that can't be stored must not leave a
  // workspace behind under the placeholder.
  MONTARO_CO_TRY(auto name, structure::check_item_name(args.name));
  core::AppState& state = *call.state;
  runtime::Runtime& runtime = call.app.runtime();
  auto connect = [&state] { return server::session_client(state); };
  const server::ApiClient client = co_await runtime::spawn_blocking(runtime, std::move(connect));
  base::Result<bool> holds = base::fail("");
  if (services.keys.ensure_user_key) {
    holds = co_await services.keys.ensure_user_key(call.app, state, client);
  } else {
    auto ask = [&client] { return default_ensure_user_key(client); };
    holds = co_await runtime::spawn_blocking(runtime, std::move(ask));
  }
  base::Result<server::Workspace> created = base::fail("");
  if (!holds) {
    auto plain = [&state, &services, &client, &name, &holds] {
      return create_plain(state, services, client, name, std::move(holds).error());
    };
    created = co_await runtime::spawn_blocking(runtime, std::move(plain));
  } else if (!*holds) {
    co_return base::fail(std::string(k_cant_encrypt_yet));
  } else {
    created = co_await create_sealed(call.app, state, services, client, name);
  }
  if (!created) co_return base::fail(std::move(created).error());
  if (services.keys.wake_key_upkeep) services.keys.wake_key_upkeep(state);
  co_return created;
}

asio::awaitable<base::Result<server::Workspace>> join_workspace(Call& call,
                                                                const CoreServices& services,
                                                                const CodeArgs& args) {
  const JoinCode cleaned = clean_join_code(args.code);
  core::AppState& state = *call.state;
  server::ApiClient client;
  auto accept = [&state, &client, &cleaned] {
    client = server::session_client(state);
    return server::post_code_accept(client, cleaned.service_code);
  };
  auto joined = co_await runtime::spawn_blocking(call.app.runtime(), std::move(accept));
  if (!joined) {
    // The service's own words stay; the page tells an unknown or used code by its code.
    if (joined.error().code() == server::RequestError::not_found) {
      co_return base::fail(base::Error(joined.error().full_text(), CommandError::invite_not_valid));
    }
    co_return base::fail(std::move(joined).error());
  }
  base::Status proved = base::fail(std::string(k_not_built_keys));
  if (services.keys.join_ws_keys) {
    proved =
        co_await services.keys.join_ws_keys(call.app, state, client, joined->id, cleaned.secret);
  }
  // The membership stands either way; the key arrives later or the owner's PC is asked again.
  if (!proved) std::cerr << "join proof: " << proved.error().full_text() << "\n";
  co_return joined;
}

}  // namespace

JoinCode clean_join_code(std::string_view typed) {
  std::string_view text = base::trim_white_space(typed);
  constexpr std::string_view marker = "://join/";
  if (auto at = find_nocase(text, marker); at != std::string_view::npos) {
    text = text.substr(at + marker.size());
  }
  JoinCode out;
  std::string_view service = text;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    service = text.substr(0, dot);
    std::string secret;
    for (char c : text.substr(dot + 1)) {
      if (is_ascii_alnum(c)) secret += ascii_upper(c);
    }
    if (!secret.empty()) out.secret = std::move(secret);
  }
  for (char c : service) {
    if (is_ascii_alnum(c) || c == '/' || c == ':') out.service_code += c;
  }
  constexpr std::string_view prefix = "montaro://join/";
  while (std::string_view(out.service_code).starts_with(prefix)) {
    out.service_code.erase(0, prefix.size());
  }
  return out;
}

void add_workspace_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("list_workspaces", typed(list_workspaces));
  dispatcher.add("create_workspace", typed([services](Call& call, const WorkspaceNameArgs& args) {
                   return create_workspace(call, *services, args);
                 }));
  dispatcher.add("join_workspace", typed([services](Call& call, const CodeArgs& args) {
                   return join_workspace(call, *services, args);
                 }));
  dispatcher.add("list_members", typed(list_members));
}

}  // namespace montaro::commands::detail
