/*
 * Gathers everything that decides a workspace's permissions from SQLite into one access list, then
 * reduces it to the permission bits of a single user in a single scope. stored_access runs six
 * queries in turn, each filling its own part of the list, and stored_perms feeds the result to the
 * shared permission model. Nothing is cached: each stored_perms call reads the workspace's rows
 * again, so it reflects what the connection sees at that moment.
 */
#include "service/detail/access_rows.hpp"

#include "app/access/perm_model.hpp"

namespace montaro::service::detail {

namespace {

// SQLite hands integers back as signed 64-bit values, while masks are unsigned 32-bit. The cast
// keeps the low 32 bits, so a mask with every bit set, 4294967295, comes back whole.
std::uint32_t stored_bits(std::int64_t value) { return static_cast<std::uint32_t>(value); }

// A NULL column stays "no role" instead of turning into role 0, which keeps an override for a
// person distinct from one for a role.
std::optional<server::RoleId> optional_role(std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  return server::RoleId{*id};
}

std::optional<server::UserId> optional_user(std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  return server::UserId{*id};
}

}  // namespace

server::AccessList stored_access(sqlite::Db& db, WorkspaceId workspace) {
  server::AccessList access;
  auto grants = or_fault(db.query(
      "SELECT user_id, scope FROM grants WHERE workspace_id = ?1 ORDER BY rowid", workspace.value));
  while (or_fault(grants.step())) {
    access.grants.push_back(
        {server::UserId{or_fault(grants.column_int(0))}, or_fault(grants.column_text(1))});
  }
  auto parents = or_fault(
      db.query("SELECT scope, parent FROM scope_parents WHERE workspace_id = ?1 ORDER BY rowid",
               workspace.value));
  while (or_fault(parents.step())) {
    access.parents.push_back({or_fault(parents.column_text(0)), or_fault(parents.column_text(1))});
  }
  auto overrides = or_fault(
      db.query("SELECT scope, role_id, user_id, allow, deny FROM overrides WHERE workspace_id = ?1 "
               "ORDER BY rowid",
               workspace.value));
  while (or_fault(overrides.step())) {
    access.overrides.push_back({or_fault(overrides.column_text(0)),
                                optional_role(or_fault(overrides.column_optional_int(1))),
                                optional_user(or_fault(overrides.column_optional_int(2))),
                                stored_bits(or_fault(overrides.column_int(3))),
                                stored_bits(or_fault(overrides.column_int(4)))});
  }
  auto roles = or_fault(db.query(
      "SELECT id, name, perms FROM ws_roles WHERE workspace_id = ?1 ORDER BY id", workspace.value));
  while (or_fault(roles.step())) {
    access.roles.push_back({server::RoleId{or_fault(roles.column_int(0))},
                            or_fault(roles.column_text(1)),
                            stored_bits(or_fault(roles.column_int(2)))});
  }
  // Members without a role are left out, so this list can be shorter than the workspace's
  // membership, and empty while people belong to it.
  auto members = or_fault(db.query(
      "SELECT user_id, role_id FROM members WHERE workspace_id = ?1 AND role_id IS NOT NULL "
      "ORDER BY rowid",
      workspace.value));
  while (or_fault(members.step())) {
    access.members.push_back({server::UserId{or_fault(members.column_int(0))},
                              server::RoleId{or_fault(members.column_int(1))}});
  }
  auto creator =
      or_fault(db.query("SELECT creator_id FROM workspaces WHERE id = ?1", workspace.value));
  // When no workspace has this id the step yields no row, and owner_id keeps its default value.
  if (or_fault(creator.step())) access.owner_id = server::UserId{or_fault(creator.column_int(0))};
  return access;
}

std::uint32_t stored_perms(sqlite::Db& db, WorkspaceId workspace, UserId user,
                           std::string_view scope) {
  const access::PermModel model = access::build_perm_model(stored_access(db, workspace));
  return access::effective_perms(model, server::UserId{user.value}, scope);
}

}  // namespace montaro::service::detail
