/*
 * Plain functions over the json templates for workspaces, roles and users. They add no rules of
 * their own: field order, defaults and refusals come from the declarations in records.hpp.
 */
#include "app/server/records.hpp"

namespace montaro::server {

json::ReadResult<Workspace> parse_workspace(std::string_view text) {
  return json::read_text<Workspace>(text);
}

void write_workspace_rows(json::Writer& w, const Workspace& workspace) {
  json::write(w, workspace);
}

void write_workspace_rows(json::Writer& w, const std::vector<Workspace>& workspaces) {
  json::write(w, workspaces);
}

void write_role_field(json::Writer& w, WorkspaceRole role) {
  // The key must come right before its value, inside an object the caller has opened.
  w.key("role");
  json::write(w, role);
}

void write_user(json::Writer& w, const User& user) { json::write(w, user); }

void write_perm_role(json::Writer& w, const PermRole& role) { json::write(w, role); }

}  // namespace montaro::server
