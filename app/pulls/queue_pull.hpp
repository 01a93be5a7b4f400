#pragma once
// Turning a request to download another PC's shared folder, or some of its files, into a queued
// row of `pulls` that the download worker takes up.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::pulls {

struct PullRequest {
  std::optional<std::string> ticket;  // used only when no shared folder is named
  std::string dest;
  std::optional<std::vector<std::string>> paths;  // none: every file
  std::optional<std::int64_t> workspace;          // with `doc_id`: a workspace's shared folder
  std::optional<std::string> doc_id;
};
constexpr auto json_record(const PullRequest*) {
  return json::record<PullRequest>("PullRequest", json::field("ticket", &PullRequest::ticket),
                                   json::field("dest", &PullRequest::dest),
                                   json::field("paths", &PullRequest::paths),
                                   json::field("workspace", &PullRequest::workspace),
                                   json::field("docId", &PullRequest::doc_id));
}

// Writes an activity entry (kind, text, workspace, project). Empty: core::log_activity.
using ActivityLog =
    std::function<void(core::AppState&, const std::string& kind, const std::string& text,
                       std::optional<std::int64_t> workspace, std::optional<std::string> project)>;

// The new download's id, or why not: a refusal in the user's words, a failed request or database
// step as it failed. A whole shared folder already queued,
// running or waiting answers that download's id and adds nothing. Blocking: it reads the shared
// folder's announcement from the service, so it runs on the blocking pool.
base::Result<std::int64_t> queue_pull(core::AppState& state, const PullRequest& request,
                                      const ActivityLog& log = {});

// The `label` of a download: what it fetches, in words.
std::string pull_label_text(const std::optional<std::string>& folder_name, std::uint64_t files,
                            const std::optional<std::vector<std::string>>& paths);

}  // namespace montaro::pulls
