/*
 * Works out what a user may do at a scope. The access list is first indexed into a model;
 * effective_perms then starts from the user's role bits or, for someone without a role, from grant
 * entries, and lays the overrides over them from the workspace down to the scope. Grants are read
 * the other way, from the scope up through its parents to "ws", and the nearest entry decides. The
 * remaining functions check, list and convert the scope keys that all of this is keyed by.
 */
#include "app/access/perm_model.hpp"

#include <array>

#include "app/structure/structure_docs.hpp"

namespace montaro::access {
namespace {

using structure::k_project_prefix;
using structure::k_series_prefix;

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// An id has 1 to 100 characters; a colon is not among them, so "project:a:b" is no valid scope.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id)
    if (!is_id_char(c)) return false;
  return true;
}

// Deny is cleared before allow is set, so a bit in both ends up set: bits 1 with deny 3 and allow
// 2 give 2.
std::uint32_t apply(std::uint32_t bits, const server::Override& o) {
  return (bits & ~o.deny) | o.allow;
}

// Whether the grants hold "deny:" followed by the scope; `buffer` spares an allocation a call.
bool denied(const GrantSet& grants, std::string_view scope, std::string& buffer) {
  buffer.assign(k_deny_prefix);
  buffer.append(scope);
  return grants.contains(std::string_view(buffer));
}

}  // namespace

PermModel build_perm_model(server::UserId creator, std::span<const server::PermRole> roles,
                           std::span<const server::MemberRole> members,
                           std::span<const server::Override> overrides,
                           std::span<const server::ScopeParent> parents,
                           std::span<const server::Grant> grants) {
  PermModel model;
  model.creator = creator;
  // For a repeated role or member the last entry wins.
  for (const auto& role : roles) model.role_bits.insert_or_assign(role.id, role.perms);
  for (const auto& member : members)
    model.member_role.insert_or_assign(member.user_id, member.role_id);
  model.overrides.assign(overrides.begin(), overrides.end());
  model.parents = parent_map(parents);
  for (const auto& grant : grants) model.grants[grant.user_id].insert(grant.scope);
  return model;
}

PermModel build_perm_model(const server::AccessList& access) {
  return build_perm_model(access.owner_id, access.roles, access.members, access.overrides,
                          access.parents, access.grants);
}

ParentMap parent_map(std::span<const server::ScopeParent> parents) {
  ParentMap map;
  for (const auto& link : parents) map.insert_or_assign(link.scope, link.parent);
  return map;
}

GrantSet grant_set(const server::AccessList& access, server::UserId user) {
  GrantSet grants;
  for (const auto& grant : access.grants)
    if (grant.user_id == user) grants.insert(grant.scope);
  return grants;
}

// The creator gets every permission before any override is looked at. A member whose role is
// unknown starts from 0, yet overrides can still add bits; a user with neither role nor grants
// gets 0 whatever the overrides say.
std::uint32_t effective_perms(const PermModel& model, server::UserId user, std::string_view scope) {
  if (user == model.creator) return k_perm_all;
  std::optional<server::RoleId> role;
  std::uint32_t bits = 0;
  if (const auto member = model.member_role.find(user); member != model.member_role.end()) {
    role = member->second;
    const auto role_bits = model.role_bits.find(*role);
    bits = role_bits == model.role_bits.end() ? 0 : role_bits->second;
  } else if (const auto grants = model.grants.find(user); grants != model.grants.end()) {
    // Adding a role to the workspace must not take from the people who hold none.
    bits = scope_visible(grants->second, model.parents, scope) ? k_perm_no_role : 0;
  } else {
    return 0;
  }

  // "ws", then a project's series (one level only), then the scope itself.
  std::array<std::string_view, 3> chain{};
  std::size_t length = 0;
  chain[length++] = "ws";
  if (scope != "ws") {
    if (scope.starts_with(k_project_prefix)) {
      if (const auto parent = model.parents.find(scope); parent != model.parents.end())
        chain[length++] = parent->second;
    }
    chain[length++] = scope;
  }

  // Later overrides win, so a nearer scope beats a wider one and, at the same scope, the user's
  // own beats the role's: Upload denied to the user at "ws" but allowed to the role at the project
  // is allowed there. Two passes keep this true however the list is ordered. Someone without a
  // role skips the first pass but still gets personal overrides.
  for (std::size_t i = 0; i < length; ++i) {
    for (const auto& o : model.overrides)
      if (role && o.scope == chain[i] && o.role_id == role) bits = apply(bits, o);
    for (const auto& o : model.overrides)
      if (o.scope == chain[i] && o.user_id == user) bits = apply(bits, o);
  }
  // Without View nothing else counts: a role with Upload whose View is denied here ends with 0.
  return (bits & k_perm_view) != 0 ? bits & k_perm_all : 0;
}

bool scope_granted(const GrantSet& grants, const ParentMap& parents, std::string_view scope) {
  // The service is trusted to send a tree, but a cycle must not hang the caller.
  std::unordered_set<std::string_view> visited;
  std::string buffer;
  std::string_view at = scope;
  for (;;) {
    // Denial is tested first, so it beats a grant of the same scope. With "ws", "deny:series:s"
    // and "project:a" held, project:a is granted by its own entry, but another project of that
    // series is stopped at the series.
    if (denied(grants, at, buffer)) return false;
    if (grants.contains(at)) return true;
    if (at == "ws") return false;
    if (!visited.insert(at).second) return false;
    const auto parent = parents.find(at);
    // A scope without a parent link counts as lying directly under "ws".
    at = parent != parents.end() ? std::string_view(parent->second) : std::string_view("ws");
  }
}

// A series also shows when one of its projects is granted by its own entry, even if the series
// itself is denied; holding project:a alone is enough to see series:s.
bool scope_visible(const GrantSet& grants, const ParentMap& parents, std::string_view scope) {
  if (scope_granted(grants, parents, scope)) return true;
  if (!scope.starts_with(k_series_prefix)) return false;
  std::string buffer;
  for (const auto& [child, parent] : parents) {
    if (parent == scope && grants.contains(child) && !denied(grants, child, buffer)) return true;
  }
  return false;
}

// Looks one parent up and no further. Without an item the answer is false even for "ws", which
// otherwise contains everything.
bool scope_within(std::string_view container, std::optional<std::string_view> item,
                  const ParentMap& parents) {
  if (!item) return false;
  if (container == "ws") return true;
  if (container == *item) return true;
  if (const auto parent = parents.find(*item); parent != parents.end())
    return parent->second == container;
  return false;
}

bool valid_scope(std::string_view key) {
  if (key == "ws" || key == "library" || key == "artifacts") return true;
  for (std::string_view prefix : {k_series_prefix, k_project_prefix}) {
    if (key.starts_with(prefix)) return valid_id(key.substr(prefix.size()));
  }
  return false;
}

// The keys keep the documents' order, and a repeated id is listed twice.
std::vector<std::string> base_scope_keys(std::span<const server::Doc> docs) {
  std::vector<std::string> keys{"ws", "library", "artifacts"};
  for (const auto& doc : docs) {
    if (doc.id.starts_with(k_series_prefix) || doc.id.starts_with(k_project_prefix))
      keys.push_back(doc.id);
  }
  return keys;
}

// A project loses its prefix while a series keeps it: "project:a" gives "a", "series:s" stays
// whole. "ws" and "library" have no id, and the key is not validated here.
std::optional<std::string> scope_key_id(std::string_view key) {
  if (key.starts_with(k_project_prefix)) return std::string(key.substr(k_project_prefix.size()));
  if (key.starts_with(k_series_prefix)) return std::string(key);
  if (key == "artifacts") return std::string(key);
  return std::nullopt;
}

}  // namespace montaro::access
