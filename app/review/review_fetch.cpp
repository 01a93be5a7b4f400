#include "app/review/review_fetch.hpp"

#include "base/try.hpp"

namespace montaro::review {

base::Result<std::vector<std::vector<Log>>> fetch_review_log(core::AppState&, server::WorkspaceId,
                                                             const std::vector<ClipRef>&) {
  return base::fail("This part of Montaro isn't built yet (review notes).");
}

base::Result<std::vector<Log>> fetch_clip_logs(core::AppState& state,
                                               server::WorkspaceId workspace, std::string_view doc,
                                               std::string_view path) {
  MONTARO_TRY(auto lists, fetch_review_log(state, workspace, {{std::string(doc), std::string(path)}}));
  if (lists.empty()) return std::vector<Log>{};
  return std::move(lists.front());
}

}  // namespace montaro::review
