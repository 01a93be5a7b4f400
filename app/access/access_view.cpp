/*
 * Gathers a workspace's access list, members and documents from the service and turns them into a
 * list of places and a table of each editor's permission bits at each place. Documents and parent
 * links decide the places; a model built from the access list then gives the bits for each pair of
 * editor and place. A failed read ends the call with its error, so no partial view is returned.
 */
#include "app/access/access_view.hpp"

#include "app/access/perm_model.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/try.hpp"
#include "json/parse.hpp"

namespace montaro::access {
using structure::k_project_prefix;
using structure::k_series_prefix;

std::vector<AccessLevel> access_levels(std::span<const server::Doc> docs,
                                       const ParentMap& parents) {
  std::vector<AccessLevel> levels{{"ws", "The whole workspace", 0},
                                  {"library", "Asset library", 1},
                                  {"artifacts", "Artifacts", 1}};
  auto level = [&](const std::string& label, std::int64_t depth) {
    levels.push_back({label, json_name_field(docs, label), depth});
  };
  auto parent_of = [&](const std::string& key) -> const std::string* {
    const auto found = parents.find(key);
    return found == parents.end() ? nullptr : &found->second;
  };
  for (const auto& series : docs) {
    if (!series.id.starts_with(k_series_prefix)) continue;
    level(series.id, 1);
    // Scanning all documents again for each series finds a project whether it is listed before or
    // after its series.
    for (const auto& project : docs) {
      if (!project.id.starts_with(k_project_prefix)) continue;
      if (const std::string* parent = parent_of(project.id); parent && *parent == series.id)
        level(project.id, 2);
    }
  }
  for (const auto& project : docs) {
    if (!project.id.starts_with(k_project_prefix)) continue;
    // The parent's prefix decides, not whether its series was listed above; a project whose parent
    // is "library" still lands here at depth 1.
    if (const std::string* parent = parent_of(project.id);
        parent && parent->starts_with(k_series_prefix))
      continue;
    level(project.id, 1);
  }
  return levels;
}

std::string json_name_field(std::span<const server::Doc> docs, std::string_view key) {
  for (const auto& doc : docs) {
    if (doc.id != key) continue;
    // A body that doesn't parse, is no object or has no text name falls through to the key, while
    // an empty name is returned as it is.
    if (auto body = json::parse(doc.body); body && body->is_object()) {
      if (const json::Value* name = body->find("name"); name && name->is_string())
        return name->as_string();
    }
    break;  // only the first document with the id counts
  }
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  const std::string_view rest = key.substr(colon + 1);
  // "activity:1:ws" gives "1"; without a second colon the whole rest is taken.
  return std::string(rest.substr(0, rest.find(':')));
}

base::Result<AccessView> access_view(core::AppState& state, server::WorkspaceId workspace) {
  const server::ApiClient client = server::session_client(state);
  MONTARO_TRY(auto access, server::get_access(client, workspace));
  MONTARO_TRY(auto members, server::get_members(client, workspace));
  MONTARO_TRY(auto docs, documents::workspace_docs(client, workspace));

  AccessView view;
  view.levels = access_levels(docs, parent_map(access.parents));
  for (const auto& member : members) {
    if (member.role != server::WorkspaceRole::editor) continue;
    view.people.push_back({member.user.id, member.user.email, member.role_id, member.creator});
  }
  const PermModel model = build_perm_model(access);
  for (const auto& person : view.people) {
    // The keys are text, so user 10 sorts before user 2.
    auto& row = view.effective[std::to_string(person.user_id.value)];
    for (const auto& level : view.levels)
      row[level.label] = effective_perms(model, person.user_id, level.label);
  }
  // Roles and overrides are moved out only now because the model above is built from them.
  view.roles = std::move(access.roles);
  view.overrides = std::move(access.overrides);
  return view;
}

}  // namespace montaro::access
