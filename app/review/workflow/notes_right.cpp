/*
 * Looks up the person's permission bits at a scope and fails without the Notes bit; the project
 * form only builds the scope key first.
 */
#include "app/review/workflow/notes_right.hpp"

#include "app/access/perm_model.hpp"
#include "app/access/perm_queries.hpp"
#include "app/core/helpers.hpp"
#include "base/try.hpp"

namespace montaro::review {

base::Status require_notes_right(core::AppState& state, server::WorkspaceId workspace,
                                 const std::optional<std::string>& project) {
  const std::optional<std::string_view> place =
      project ? std::optional<std::string_view>(*project) : std::nullopt;
  return require_notes_right_at(state, workspace, core::scope_key(place));
}

base::Status require_notes_right_at(core::AppState& state, server::WorkspaceId workspace,
                                    std::string_view scope) {
  // A failed lookup returns from here with its own error, so it is not reported as a missing
  // permission.
  MONTARO_TRY(auto bits, access::my_permissions(state, workspace, scope));
  if ((bits & access::k_perm_notes) == 0) return base::fail(std::string(k_no_notes_right));
  return {};
}

}  // namespace montaro::review
