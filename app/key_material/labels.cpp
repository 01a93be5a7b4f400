/*
 * Joins a fixed purpose text and the ids with newlines, so that something sealed for one
 * workspace, epoch or document does not open as another.
 */
#include "app/key_material/labels.hpp"

namespace montaro::key_material::labels {

std::string workspace_key_label(server::WorkspaceId workspace, std::int64_t epoch) {
  return std::string(workspace_key) + '\n' + std::to_string(workspace.value) + '\n' +
         std::to_string(epoch);
}

std::string workspace_name_label(server::WorkspaceId workspace) {
  return std::string(workspace_name) + '\n' + std::to_string(workspace.value);
}

// An empty scope still leaves its newline: workspace 5 and document "a" give
// "montaro/doc/v1\n5\na\n".
std::string document_label(server::WorkspaceId workspace, std::string_view doc_id,
                           std::string_view scope) {
  std::string label(document);
  label += '\n' + std::to_string(workspace.value) + '\n';
  label += doc_id;
  label += '\n';
  label += scope;
  return label;
}

std::string user_document_label(std::string_view name) {
  std::string label(user_document);
  label += '\n';
  label += name;
  return label;
}

}  // namespace montaro::key_material::labels
