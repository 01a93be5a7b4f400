#pragma once
// The Notes permission, checked before anything of notes, cards or review notes is written or
// deleted: hiding the page's buttons is not a permission.

#include <optional>
#include <string_view>

#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::review {

inline constexpr std::string_view k_no_notes_right =
    "You don't have the Notes permission here, so nothing was changed.";

// Fails with that sentence when this PC's person lacks the Notes bit at the place (no project:
// the library; "artifacts"; or a project id); a failure to read the access comes back as it came.
// Blocks on service requests.
base::Status require_notes_right(core::AppState& state, server::WorkspaceId workspace,
                                 const std::optional<std::string>& project);
// The same at a scope text as documents carry it ("library", "artifacts", "project:<id>", "ws").
base::Status require_notes_right_at(core::AppState& state, server::WorkspaceId workspace,
                                    std::string_view scope);

}  // namespace montaro::review
