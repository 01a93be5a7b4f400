/*
 * Keeps the clip under review and a short list of recent ones in the application's layer state.
 * begin_review fills both, and the other functions hand out copies, so no caller holds a lock
 * while it works. The file check at the end decides which paths the review window may read, from
 * the open clip's file and the review cache folder.
 */
#include "app/review/review_session.hpp"

#include <algorithm>
#include <system_error>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/media/review_cache.hpp"

namespace montaro::review {
namespace {

namespace fs = std::filesystem;

// Resolves links and dot parts; a path that doesn't exist gives none instead of an exception.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

bool same_clip(const ReviewSession& a, const ReviewSession& b) {
  return a.workspace == b.workspace && a.doc == b.doc && a.path == b.path;
}

}  // namespace

ReviewSessions& review_sessions(core::AppState& state) {
  return state.services().layer_state.get<ReviewSessions>();
}

std::string_view clip_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool within_folder(const fs::path& inner, const fs::path& outer) {
  // Walks both paths component by component and asks whether `outer` ran out first. "/a/review2/x"
  // is not within "/a/review", because "review2" and "review" differ as whole components. Dot
  // parts aren't resolved here, so callers pass canonical paths.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

void begin_review(core::AppState& state, ReviewSession session) {
  ReviewSessions& sessions = review_sessions(state);
  {
    auto recent = sessions.recent.lock();
    // Removing the clip first moves a reopened one to the newest place instead of listing it
    // twice, and keeps it from pushing another clip out.
    std::erase_if(*recent, [&](const ReviewSession& s) { return same_clip(s, session); });
    recent->push_back(session);
    // Each call adds one entry at most, so dropping a single one is enough: the ninth clip pushes
    // out the oldest of eight.
    if (recent->size() > k_recent_reviews) recent->erase(recent->begin());
  }
  *sessions.open.lock() = std::move(session);
}

base::Result<ReviewSession> current_review(core::AppState& state) {
  // Copied under a lock that ends with this statement; the move below takes from the copy, so the
  // stored session stays.
  std::optional<ReviewSession> open = *review_sessions(state).open.lock();
  if (!open) return base::fail(std::string(k_no_clip_open));
  return std::move(*open);
}

std::optional<ReviewSession> recent_review(core::AppState& state, std::string_view doc,
                                           std::string_view path) {
  auto recent = review_sessions(state).recent.lock();
  for (const ReviewSession& s : *recent)
    if (s.doc == doc && s.path == path) return s;
  return std::nullopt;
}

std::string review_session_json(core::AppState& state) {
  std::optional<ReviewSession> open = *review_sessions(state).open.lock();
  return open ? json::to_json(*open) : std::string("null");
}

base::Result<fs::path> review_clip_check(core::AppState& state, const fs::path& data_folder,
                                         const std::string& file) {
  const auto refused = [] { return base::fail(std::string(k_not_in_review)); };
  const std::optional<fs::path> asked = canonical_or_none(file);
  if (!asked) return refused();
  std::optional<ReviewSession> open = *review_sessions(state).open.lock();
  bool admitted = false;
  if (open) {
    // Resolved again on each call; if the clip's file is gone this gives none, and only the cache
    // can still admit the path.
    const std::optional<fs::path> clip_path = canonical_or_none(open->file);
    admitted = clip_path && *clip_path == *asked;
  }
  if (!admitted) {
    // Resolved like the asked path, so a link inside the cache that leads elsewhere is compared by
    // its target and refused.
    const std::optional<fs::path> cache = canonical_or_none(media::review_cache_root(data_folder));
    admitted = cache && within_folder(*asked, *cache);
  }
  std::error_code error;
  // Being inside isn't enough: the cache folder itself and its subfolders pass the test above and
  // are turned away here. With the error argument, a failed lookup counts as not a regular file
  // instead of throwing.
  if (!admitted || !fs::is_regular_file(*asked, error)) return refused();
  return fs::path(file);
}

}  // namespace montaro::review
