#pragma once
// A workspace's stored access settings, read once for the list members fetch and for the
// permission checks on document writes.

#include "app/server/records.hpp"
#include "service/store.hpp"

namespace montaro::service::detail {

// Grants, parents, overrides and member roles in the order they were stored, roles by id, the
// creator as the owner; no downloaders.
server::AccessList stored_access(sqlite::Db& db, WorkspaceId workspace);

// The caller's permission bits at the scope, worked out from the stored settings the same way
// the application does; the creator holds every bit.
std::uint32_t stored_perms(sqlite::Db& db, WorkspaceId workspace, UserId user,
                           std::string_view scope);

}  // namespace montaro::service::detail
