#pragma once
// The permission model: how one fetched access list is read. Five permission bits, roles,
// overrides per scope for a role or a person, per-person grants of scopes, and the scope tree.
// Everything is pure: nothing is kept, nothing waits, any thread may call it. Build a model once
// per access list and evaluate it many times.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/server/records.hpp"
#include "base/text_hash.hpp"

namespace montaro::access {

// Permission bits; only the low five have meaning, and bits without View count as none.
inline constexpr std::uint32_t k_perm_view = 1;
inline constexpr std::uint32_t k_perm_download = 2;
inline constexpr std::uint32_t k_perm_upload = 4;
inline constexpr std::uint32_t k_perm_notes = 8;
inline constexpr std::uint32_t k_perm_check_out = 16;
inline constexpr std::uint32_t k_perm_all = 31;  // the creator's bits everywhere

// Grant entries naming a scope the person is denied start with this.
inline constexpr std::string_view k_deny_prefix = "deny:";

// Scope key to its parent's scope key (a project's series).
using ParentMap = std::unordered_map<std::string, std::string, base::TextHash, std::equal_to<>>;

// One person's grant entries in one workspace: scope keys and "deny:" scope keys.
using GrantSet = std::unordered_set<std::string, base::TextHash, std::equal_to<>>;

// What a member who holds no role may do wherever their grants reach: see it and download it.
// A workspace's roles leave such members alone until one is given to them.
inline constexpr std::uint32_t k_perm_no_role = k_perm_view | k_perm_download;

struct PermModel {
  std::unordered_map<server::RoleId, std::uint32_t> role_bits;
  std::unordered_map<server::UserId, server::RoleId> member_role;
  // The grant entries of each person who has any; a person with neither a role nor a grant is
  // no member as far as the access list tells.
  std::unordered_map<server::UserId, GrantSet> grants;
  std::vector<server::Override> overrides;  // all kept, in the service's order
  ParentMap parents;
  server::UserId creator;
};

// A later entry with the same key replaces an earlier one in every map; overrides are all kept.
PermModel build_perm_model(server::UserId creator, std::span<const server::PermRole> roles,
                           std::span<const server::MemberRole> members,
                           std::span<const server::Override> overrides,
                           std::span<const server::ScopeParent> parents,
                           std::span<const server::Grant> grants = {});
// The same from the matching parts of one access list.
PermModel build_perm_model(const server::AccessList& access);

ParentMap parent_map(std::span<const server::ScopeParent> parents);
// The scope of every grant of `user`, duplicates collapsed.
GrantSet grant_set(const server::AccessList& access, server::UserId user);

// One person's bits at one scope: 0, or 1 to 31 with View set. Any text is taken as the scope.
// A member with a role starts from its bits; one without starts from `k_perm_no_role` where
// their grants make the scope visible and from 0 elsewhere. Their own overrides apply to both.
std::uint32_t effective_perms(const PermModel& model, server::UserId user, std::string_view scope);

// Whether the grants reach the scope, through its ancestors and finally "ws". A parent chain
// that comes back on itself answers false.
bool scope_granted(const GrantSet& grants, const ParentMap& parents, std::string_view scope);
// Granted, or a series one of whose projects is granted explicitly.
bool scope_visible(const GrantSet& grants, const ParentMap& parents, std::string_view scope);
// Whether the item is the container, lies directly in it, or the container is "ws".
bool scope_within(std::string_view container, std::optional<std::string_view> item,
                  const ParentMap& parents);

// "ws", "library", "artifacts", or "series:"/"project:" followed by 1 to 100 id characters
// (ASCII letters, digits, "-", "." and "_"); nothing else, and case counts.
bool valid_scope(std::string_view key);

// "ws", "library", "artifacts", then the id of every series and project document in list order.
std::vector<std::string> base_scope_keys(std::span<const server::Doc> docs);

// The place an activity entry about the scope names: the id after "project:", a series key
// whole, "artifacts"; none for the rest.
std::optional<std::string> scope_key_id(std::string_view key);

}  // namespace montaro::access
