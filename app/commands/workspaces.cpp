// The signed-in user's workspaces as wholes: listing, creating, joining by invite, members.

#include <iostream>
#include <mutex>

#include "app/commands/arg_records.hpp"
#include "app/commands/command_error.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/decimal.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {

namespace {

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

// The sealed path, once this PC holds the user key: the workspace is made with a placeholder
// name, gets its first key, and then its real name sealed with it.
base::Result<server::Workspace> create_sealed(core::AppState& state, const CoreServices& services,
                                              const server::ApiClient& client,
                                              const std::string& name) {
  const KeyServices& keys = services.keys;
  if (!keys.user_public_key || !keys.new_ws_key || !keys.set_workspace_name) {
    return base::fail(std::string(k_not_built_keys));
  }
  // A key upkeep round listing the workspace now would key it and seal the placeholder name too.
  std::lock_guard keying(state.services().ws_key_making);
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

struct WorkspaceNameArgs {
  std::string name;
};
constexpr auto json_record(const WorkspaceNameArgs*) {
  return json::record<WorkspaceNameArgs>("WorkspaceNameArgs",
                                         json::field("name", &WorkspaceNameArgs::name));
}

base::Result<server::Workspace> create_workspace(Call& call, const CoreServices& services,
                                                 const WorkspaceNameArgs& args) {
  // Checked before anything exists on the service: a name that can't be stored must not leave a
  // workspace behind under the placeholder.
  MONTARO_TRY(auto name, structure::check_item_name(args.name));
  core::AppState& state = *call.state;
  auto client = server::session_client(state);
  auto holds = services.keys.ensure_user_key ? services.keys.ensure_user_key(client, state)
                                             : default_ensure_user_key(client);
  base::Result<server::Workspace> created = base::fail("");
  if (!holds) {
    bool ever_held = services.keys.ever_held_user_key ? services.keys.ever_held_user_key(state)
                                                      : default_ever_held_user_key(state);
    // A service without key endpoints gets a plain name, but only from a PC that never held a
    // user key: after that, such an answer is an error, never a quiet downgrade.
    if (holds.error().code() != server::RequestError::no_endpoint || ever_held) {
      return base::fail(std::move(holds).error());
    }
    created = server::post_workspace(client, name);
  } else if (!*holds) {
    return base::fail(std::string(k_cant_encrypt_yet));
  } else {
    created = create_sealed(state, services, client, name);
  }
  if (!created) return base::fail(std::move(created).error());
  if (services.keys.wake_key_upkeep) services.keys.wake_key_upkeep(state);
  return created;
}

base::Result<server::Workspace> join_workspace(Call& call, const CoreServices& services,
                                               const CodeArgs& args) {
  JoinCode cleaned = clean_join_code(args.code);
  auto client = server::session_client(*call.state);
  auto joined = server::post_code_accept(client, cleaned.service_code);
  if (!joined) {
    // The service's own words stay; the page tells an unknown or used code by its code.
    if (joined.error().code() == server::RequestError::not_found) {
      return base::fail(base::Error(joined.error().full_text(), CommandError::invite_not_valid));
    }
    return base::fail(std::move(joined).error());
  }
  base::Status proved =
      services.keys.join_ws_keys
          ? services.keys.join_ws_keys(client, *call.state, joined->id, cleaned.secret)
          : base::Status(base::fail(std::string(k_not_built_keys)));
  // The membership stands either way; the key arrives later or the owner's PC is asked again.
  if (!proved) std::cerr << "join proof: " << proved.error().full_text() << "\n";
  return joined;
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
