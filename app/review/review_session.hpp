#pragma once
// The clip under review and the few clips reviewed shortly before. The review window's page, the
// readers and writers of review notes and the media of the review all start from here. Nothing is
// stored: a new run starts with no clip.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::review {

inline constexpr std::size_t k_recent_reviews = 8;
inline constexpr std::string_view k_no_clip_open = "No clip is open for review.";
inline constexpr std::string_view k_not_in_review = "That file isn't part of this review.";

struct ReviewSession {
  std::string name;  // the part of `path` after its last "/"
  std::string file;  // this PC's copy, as it was found
  std::string sha256;
  std::int64_t workspace = 0;
  std::string doc;   // the share's announcement
  std::string path;  // inside the share, exactly as its catalog lists it
  std::optional<std::string> project;
  std::string blake3;
  bool operator==(const ReviewSession&) const = default;
};
constexpr auto json_record(const ReviewSession*) {
  using S = ReviewSession;
  return json::record<S>("ReviewSession", json::field("name", &S::name),
                         json::field("file", &S::file), json::field("sha256", &S::sha256),
                         json::field("workspace", &S::workspace), json::field("doc", &S::doc),
                         json::field("path", &S::path), json::field("project", &S::project),
                         json::field("blake3", &S::blake3));
}

// One application's sessions, each behind its own lock, held only to copy, compare or replace.
struct ReviewSessions {
  base::Guarded<std::optional<ReviewSession>> open{"open review"};
  base::Guarded<std::vector<ReviewSession>> recent{"recent reviews"};  // oldest first
};
ReviewSessions& review_sessions(core::AppState& state);

// The part of a "/"-separated path after its last "/": the whole path without one.
std::string_view clip_name(std::string_view path);

// Whether `inner` is `outer` or lies below it, compared by whole components as written.
bool within_folder(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Makes it the clip under review and the newest of the recent clips, each clip listed once.
void begin_review(core::AppState& state, ReviewSession session);
// The clip under review, or "No clip is open for review.".
base::Result<ReviewSession> current_review(core::AppState& state);
// The oldest recent clip with exactly this doc and path, whatever its workspace.
std::optional<ReviewSession> recent_review(core::AppState& state, std::string_view doc,
                                           std::string_view path);
// The page's view of the session: the record, or null before any clip was opened.
std::string review_session_json(core::AppState& state);

// `file` when the review window may read it: the clip itself, or a file inside the review cache
// (`data_folder`/review), both compared by their canonical paths with links followed. Anything
// else, a folder or a path that doesn't resolve: "That file isn't part of this review.".
base::Result<std::filesystem::path> review_clip_check(core::AppState& state,
                                                      const std::filesystem::path& data_folder,
                                                      const std::string& file);

}  // namespace montaro::review
