#pragma once
// The page's view of a workspace's roles, editors, overrides and places, with what each editor
// may do at each place. Built afresh on every call from three service reads; blocks on them.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/access/perm_model.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::access {

struct AccessPerson {
  server::UserId user_id;
  std::string email;
  std::optional<server::RoleId> role_id;
  bool creator = false;
};
constexpr auto json_record(const AccessPerson*) {
  return json::record<AccessPerson>("AccessPerson", json::field("userId", &AccessPerson::user_id),
                                    json::field("email", &AccessPerson::email),
                                    json::field("roleId", &AccessPerson::role_id),
                                    json::field("creator", &AccessPerson::creator));
}

// A place a permission can apply to: 0 the whole workspace, 1 the library, the artifacts, a
// series or a project without one, 2 a project beneath its series.
struct AccessLevel {
  std::string label;  // the scope key
  std::string name;
  std::int64_t depth = 0;
};
constexpr auto json_record(const AccessLevel*) {
  return json::record<AccessLevel>("AccessLevel", json::field("label", &AccessLevel::label),
                                   json::field("name", &AccessLevel::name),
                                   json::field("depth", &AccessLevel::depth));
}

struct AccessView {
  std::vector<server::PermRole> roles;
  std::vector<AccessPerson> people;  // editors only
  std::vector<server::Override> overrides;
  std::vector<AccessLevel> levels;
  // User id in decimal, then label, to the person's bits there.
  std::map<std::string, std::map<std::string, std::uint32_t>> effective;
};
constexpr auto json_record(const AccessView*) {
  return json::record<AccessView>(
      "AccessView", json::field("roles", &AccessView::roles),
      json::field("people", &AccessView::people), json::field("overrides", &AccessView::overrides),
      json::field("levels", &AccessView::levels), json::field("effective", &AccessView::effective));
}

// The places of a workspace: the three fixed ones, each series followed by its projects, then the
// projects under no series. A project whose series has no document is in none.
std::vector<AccessLevel> access_levels(std::span<const server::Doc> docs, const ParentMap& parents);

// The text shown for a key: the "name" of the first document with that id when it is a text,
// else the part of the key after its first colon (up to a second one), else the key.
std::string json_name_field(std::span<const server::Doc> docs, std::string_view key);

// Reads the access list, the members and the documents, in that order.
base::Result<AccessView> access_view(core::AppState& state, server::WorkspaceId workspace);

}  // namespace montaro::access
