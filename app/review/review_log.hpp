#pragma once
// One person's time-coded notes on one clip: the document "review:k<blind>:<user id>", where the
// blind name is made with the workspace key from the clip's doc and path, so the id names neither.
// Bodies follow the notes' rules: compact JSON, every key in a fixed order, strict readers that
// skip unknown keys, and an `id` that is never read from a body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::review {

inline constexpr std::string_view k_review_doc_prefix = "review:k";
inline constexpr std::string_view k_review_label = "review";
inline constexpr std::string_view k_no_workspace_key =
    "This PC doesn't have the workspace's key yet.";

// One note on the clip.
struct Entry {
  std::string id;  // the page's, 1 to 64 bytes in every stored log
  std::uint64_t at_ms = 0;
  std::string text;
  bool marked = false;               // flagged as important
  std::optional<std::string> shown;  // the workspace note that shows it
  std::int64_t created_ms = 0;
  bool operator==(const Entry&) const = default;
};
constexpr auto json_record(const Entry*) {
  return json::record<Entry>("Entry", json::field("id", &Entry::id).defaulted(),
                             json::field("atMs", &Entry::at_ms).defaulted(),
                             json::field("text", &Entry::text).defaulted(),
                             json::field("marked", &Entry::marked).defaulted(),
                             json::field("shown", &Entry::shown).defaulted(),
                             json::field("createdMs", &Entry::created_ms).defaulted())
      .unique_keys();
}

struct Log {
  std::string id;  // the document's; empty in a stored body
  std::string doc_id;
  std::string path;
  std::string name;
  std::string author;  // the e-mail of whoever saved it; empty when that PC knew none
  std::vector<Entry> notes;  // by atMs, then createdMs
  // A placeholder for a document that exists but can't be opened or read; never written.
  bool unreadable = false;
  bool operator==(const Log&) const = default;
};
constexpr auto json_record(const Log*) {
  return json::record<Log>("Log", json::field("id", &Log::id).write_only(),
                           json::field("docId", &Log::doc_id).defaulted(),
                           json::field("path", &Log::path).defaulted(),
                           json::field("name", &Log::name).defaulted(),
                           json::field("author", &Log::author).defaulted(),
                           json::field("notes", &Log::notes).defaulted())
      .unique_keys();
}

void write_log(const Log& log, std::string& out);
// The opened text of one document; the result's `id` is empty and it is not unreadable.
json::ReadResult<Log> parse_log(std::string_view body);

// The clip's blind name: 64 hex digits made with the workspace key, or none without a key.
std::optional<std::string> review_blind_name(core::AppState& state, server::WorkspaceId workspace,
                                             std::string_view doc, std::string_view path);
// "review:k<blind>:", the same length for every clip, so one clip's prefix never takes another's.
std::string review_clip_prefix(std::string_view blind);
// The log of the person with this user id on the clip.
std::string review_doc_id(std::string_view blind, std::string_view user_id);

}  // namespace montaro::review
