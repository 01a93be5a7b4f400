#pragma once
// Everyone's review notes logs on clips of a workspace: one listing of the review documents per
// call, then each clip's documents by its prefix, read from the cache while the service lists the
// same positive version.

#include <string>
#include <utility>
#include <vector>

#include "app/review/review_log.hpp"
#include "base/error.hpp"

namespace montaro::review {

// A clip as (doc, path).
using ClipRef = std::pair<std::string, std::string>;

// One list of logs per clip, in the given order; a log that can't be opened or read is an
// `unreadable` placeholder with the listed id. Blocks on service requests.
base::Result<std::vector<std::vector<Log>>> fetch_review_log(core::AppState& state,
                                                             server::WorkspaceId workspace,
                                                             const std::vector<ClipRef>& clips);
base::Result<std::vector<Log>> fetch_clip_logs(core::AppState& state,
                                               server::WorkspaceId workspace, std::string_view doc,
                                               std::string_view path);

}  // namespace montaro::review
