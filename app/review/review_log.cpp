/*
 * Builds the id of a review document in steps: a keyed name from the clip's doc and path, a prefix
 * around that name, then the user id at the end.
 */
#include "app/review/review_log.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/key_material/workspace_crypto.hpp"

namespace montaro::review {

std::optional<std::string> review_blind_name(core::AppState& state, server::WorkspaceId workspace,
                                             std::string_view doc, std::string_view path) {
  std::string value;
  value.reserve(doc.size() + 1 + path.size());
  // The doc "share:42:9" with the path "Day 1/A001.mov" is named from "share:42:9|Day 1/A001.mov".
  value.append(doc).append("|").append(path);
  return key_material::blind_name(state.services().keys, workspace, k_review_label, value);
}

std::string review_clip_prefix(std::string_view blind) {
  std::string prefix(k_review_doc_prefix);
  prefix.append(blind).append(":");
  return prefix;
}

std::string review_doc_id(std::string_view blind, std::string_view user_id) {
  return review_clip_prefix(blind).append(user_id);
}

}  // namespace montaro::review
