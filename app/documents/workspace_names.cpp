// Workspace names sealed with the workspace's key on the way out and opened on the way in.

#include "app/documents/workspace_names.hpp"
#include "app/core/app_services.hpp"
#include "app/documents/detail/seal_with_key.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "app/key_material/workspace_crypto.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::documents {

namespace {

key_material::SealOutcome seal_name(key_material::KeyCache& held, server::WorkspaceId workspace,
                            std::string_view plain_name) {
  // The label is built from the workspace alone, so renaming doesn't change it, and a name is
  // sealed under a different kind of label than a document.
  const std::string associated = key_material::labels::workspace_name_label(workspace);
  return key_material::seal_ws_text(held, workspace, plain_name, key_material::as_bytes(associated));
}

}  // namespace

base::Result<std::vector<server::Workspace>> workspaces_with_names(const server::ApiClient& client) {
  MONTARO_TRY(auto workspaces, get_workspaces(client));
  key_material::KeyCache& held = core::app_services(client).keys;
  for (server::Workspace& workspace : workspaces) {
    // Replaces the name in place, one workspace at a time, using only keys already held: listing
    // fetches no keys, so one unreadable name doesn't fail the list.
    workspace.name = key_material::open_ws_name(held, workspace.id, workspace.name);
  }
  return workspaces;
}

base::Result<server::Workspace> set_workspace_name(const server::ApiClient& client, server::WorkspaceId workspace,
                                           std::string_view plain_name, core::AppState* state) {
  key_material::KeyCache& held = core::app_services(client).keys;
  // The lambda may be called a second time after a key fetch, so it only reads the plain name.
  MONTARO_TRY(auto sealed, detail::seal_fetching_key(client, workspace, state, [&] {
                return seal_name(held, workspace, plain_name);
              }));
  const bool plain = sealed.kind == key_material::SealOutcome::Kind::unsealed;
  // `sealed.text` is used only when the name was really sealed; otherwise the plain name is sent.
  // Both are passed as views, so `sealed` has to outlive the call.
  MONTARO_TRY(auto stored, put_workspace(client, workspace, plain ? plain_name : sealed.text));
  stored.name = std::string(plain_name);
  return stored;
}

}  // namespace montaro::documents
