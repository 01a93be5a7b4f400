#include "app/review/review_fetch.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/guarded.hpp"
#include "base/try.hpp"

namespace montaro::review {
namespace {

constexpr std::string_view k_server_too_old =
    "The server is older than review notes: it needs updating first.";

struct CachedLog {
  std::int64_t version = 0;
  Log log;
};

// Logs read in this run by document id, each trusted only while the service lists its version.
struct ReviewLogCache {
  base::Guarded<std::map<std::string, CachedLog, std::less<>>> logs{"review log cache"};
};

std::optional<Log> cached_log(core::AppState& state, const server::HeavyDoc& listed) {
  if (listed.version <= 0) return std::nullopt;
  auto logs = state.services().layer_state.get<ReviewLogCache>().logs.lock();
  const auto found = logs->find(listed.id);
  if (found == logs->end() || found->second.version != listed.version) return std::nullopt;
  return found->second.log;
}

void remember_log(core::AppState& state, const std::string& id, std::int64_t version,
                  const Log& log) {
  auto logs = state.services().layer_state.get<ReviewLogCache>().logs.lock();
  (*logs)[id] = CachedLog{version, log};
}

Log unreadable_log(const std::string& id) {
  Log placeholder;
  placeholder.id = id;
  placeholder.unreadable = true;
  return placeholder;
}

// Each member's PCs and account by user id as the document ids spell it, asked once per call and
// only when some clip has a log: anyone can write a document under another person's id, so a log
// counts as theirs only when one of their own PCs wrote it.
class WritersCheck {
 public:
  WritersCheck(core::AppState& state, const server::ApiClient& client,
               server::WorkspaceId workspace)
      : state_(state), client_(client), workspace_(workspace) {}

  base::Result<bool> written_by_owner(std::string_view user_id, server::DeviceId device) {
    if (!writers_) {
      auto members = server::get_members(client_, workspace_);
      if (!members) return base::fail(core::user_failure(state_, std::move(members).error()));
      writers_.emplace();
      for (const server::Member& member : *members) {
        Writer& writer = (*writers_)[std::to_string(member.user.id.value)];
        writer.email = member.user.email;
        for (const server::Device& pc : member.devices) writer.devices.push_back(pc.id);
      }
    }
    const auto found = writers_->find(std::string(user_id));
    if (found == writers_->end()) return false;
    return std::ranges::find(found->second.devices, device) != found->second.devices.end();
  }

  // The account of a writer written_by_owner vouched for.
  const std::string& email_of(std::string_view user_id) const {
    return writers_->find(std::string(user_id))->second.email;
  }

 private:
  struct Writer {
    std::vector<server::DeviceId> devices;
    std::string email;
  };
  core::AppState& state_;
  const server::ApiClient& client_;
  server::WorkspaceId workspace_;
  std::optional<std::unordered_map<std::string, Writer>> writers_;
};

// One listed log of the clip: from the cache while its version holds, else fetched and read.
base::Result<Log> read_listed_log(core::AppState& state, const server::ApiClient& client,
                                  server::WorkspaceId workspace, const server::HeavyDoc& listed,
                                  std::string_view user_id, WritersCheck& writers) {
  MONTARO_TRY(bool listed_owner, writers.written_by_owner(user_id, listed.device_id));
  if (!listed_owner) return unreadable_log(listed.id);
  if (std::optional<Log> cached = cached_log(state, listed)) return std::move(*cached);

  auto fetched = documents::get_workspace_doc(client, workspace, listed.id);
  if (!fetched) return base::fail(core::user_failure(state, std::move(fetched).error()));
  server::Doc* doc = std::get_if<server::Doc>(&*fetched);
  if (doc == nullptr || doc->body.size() > documents::k_max_listed_doc_bytes) {
    return unreadable_log(listed.id);
  }
  // It may have been written again since the listing: the body read must be the owner's too.
  if (doc->device_id != listed.device_id) {
    MONTARO_TRY(bool fetched_owner, writers.written_by_owner(user_id, doc->device_id));
    if (!fetched_owner) return unreadable_log(listed.id);
  }
  auto read = parse_log(doc->body);
  if (!read) return unreadable_log(listed.id);
  Log log = std::move(read).value();
  log.id = doc->id;
  log.unreadable = false;
  // The body's author is the writer's own word: a member could name someone else in it. An empty
  // one stays empty, as a PC that knew no address wrote it.
  if (!log.author.empty()) log.author = writers.email_of(user_id);
  remember_log(state, listed.id, doc->version, log);
  return log;
}

}  // namespace

base::Result<std::vector<std::vector<Log>>> fetch_review_log(core::AppState& state,
                                                             server::WorkspaceId workspace,
                                                             const std::vector<ClipRef>& clips) {
  const server::ApiClient client = server::session_client(state);
  auto listed = documents::list_review_docs(client, workspace);
  if (!listed) {
    if (listed.error().code() == server::RequestError::no_endpoint) {
      return base::fail(std::string(k_server_too_old));
    }
    return base::fail(core::user_failure(state, std::move(listed).error()));
  }

  WritersCheck writers(state, client, workspace);
  std::vector<std::vector<Log>> out;
  out.reserve(clips.size());
  for (const auto& [doc, path] : clips) {
    const std::optional<std::string> blind = review_blind_name(state, workspace, doc, path);
    if (!blind) return base::fail(std::string(k_no_workspace_key));
    const std::string prefix = review_clip_prefix(*blind);
    std::vector<Log>& logs = out.emplace_back();
    for (const server::HeavyDoc& head : *listed) {
      if (!head.id.starts_with(prefix)) continue;
      const std::string_view user_id = std::string_view(head.id).substr(prefix.size());
      MONTARO_TRY(auto log, read_listed_log(state, client, workspace, head, user_id, writers));
      logs.push_back(std::move(log));
    }
  }
  return out;
}

base::Result<std::vector<Log>> fetch_clip_logs(core::AppState& state, server::WorkspaceId workspace,
                                               std::string_view doc, std::string_view path) {
  MONTARO_TRY(auto lists,
              fetch_review_log(state, workspace, {{std::string(doc), std::string(path)}}));
  if (lists.empty()) return std::vector<Log>{};
  return std::move(lists.front());
}

}  // namespace montaro::review
