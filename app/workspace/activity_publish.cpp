/*
 * Reads a workspace's newest local rows, groups them by place and writes each group as one
 * document under this device's id. The rows are copied out under the database lock, which is
 * released before the first request.
 */
#include "app/workspace/activity_publish.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/server/request_error.hpp"
#include "app/workspace/activity_docs.hpp"

namespace montaro::workspace {

namespace {

constexpr std::int64_t k_published_rows = 100;

}  // namespace

void publish_activity(core::AppState& state, std::int64_t workspace) {
  const auto device = core::get_setting(state, "server_device_id");
  if (!device || !core::get_setting(state, "session_token")) return;

  std::vector<core::Activity> rows;
  {
    auto connection = state.lock_database();
    auto read = core::recent_activity(*connection, workspace, k_published_rows);
    if (read) rows = std::move(*read);
  }
  std::unordered_map<std::string, std::vector<ActivityDocEntry>> groups;
  for (core::Activity& row : rows) {
    // Rows arrive newest first and appending keeps that order within each place. The key is
    // computed before the project is moved from, as C++17 evaluates the called object ahead of the
    // arguments.
    groups[activity_scope_key(row.project)].push_back(
        {row.at, std::move(row.kind), std::move(row.text), row.workspace, std::move(row.project),
         std::nullopt});
  }

  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId id{workspace};
  for (const auto& [scope, entries] : groups) {
    auto put = documents::put_workspace_doc(client, id, activity_doc_id(*device, scope), scope,
                                            write_activity_doc(entries));
    // Other failures cost only that place's document and the loop goes on; after a signed-out
    // answer the remaining requests would fail too.
    if (!put && put.error().code() == server::RequestError::signed_out) {
      (void)core::user_error(state, std::move(put).error());
      return;
    }
  }
  (void)documents::delete_workspace_doc(client, id, legacy_activity_doc_id(*device));
}

}  // namespace montaro::workspace
