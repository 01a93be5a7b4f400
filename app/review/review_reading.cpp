/*
 * Reads the logs of the clip under review and splits them into this person's own and everyone
 * else's by comparing document ids. A full read also records the clip in a per-application list,
 * which the saving code consults through review_notes_loaded before it replaces the stored log.
 * The remaining functions read without touching that list or turn the results into JSON for the
 * page.
 */
#include "app/review/review_reading.hpp"

#include <algorithm>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/review/review_fetch.hpp"
#include "app/review/review_session.hpp"
#include "base/guarded.hpp"
#include "base/try.hpp"

namespace montaro::review {
namespace {

// The clips whose own notes this person read in this run; a clip listed twice is harmless.
struct LoadedReviewNotes {
  base::Guarded<std::vector<LoadedClip>> clips{"loaded review notes"};
};

base::Guarded<std::vector<LoadedClip>>& loaded_clips(core::AppState& state) {
  return state.services().layer_state.get<LoadedReviewNotes>().clips;
}

// The clip under review with this person's own document id on it.
struct OwnClip {
  ReviewSession session;
  std::string own_id;
};

// Both parts must succeed before any request is made: a missing clip, sign-in or workspace key
// ends the read here with its own message.
base::Result<OwnClip> own_clip(core::AppState& state) {
  MONTARO_TRY(auto session, current_review(state));
  MONTARO_TRY(auto own_id, own_review_doc_id(state, session));
  return OwnClip{std::move(session), std::move(own_id)};
}

base::Result<std::vector<Log>> clip_logs(core::AppState& state, const ReviewSession& session) {
  return fetch_clip_logs(state, server::WorkspaceId(session.workspace), session.doc, session.path);
}

}  // namespace

// The user id is checked before the key, so a signed-out person is told to sign in even when the
// key is missing too.
base::Result<std::string> own_review_doc_id(core::AppState& state, const ReviewSession& session) {
  const std::optional<std::string> user_id = core::get_setting(state, "user_id");
  if (!user_id) return base::fail(std::string(k_sign_in_first_text));
  const std::optional<std::string> blind =
      review_blind_name(state, server::WorkspaceId(session.workspace), session.doc, session.path);
  if (!blind) return base::fail(std::string(k_no_workspace_key));
  return review_doc_id(*blind, *user_id);
}

base::Result<ReviewNotes> read_review_notes(core::AppState& state) {
  MONTARO_TRY(auto clip, own_clip(state));
  const LoadedClip loaded{clip.session.doc, clip.session.workspace, clip.session.path};
  {
    // The clip is forgotten before the fetch, so a failed reread blocks saving even if an earlier
    // read had succeeded. The inner block releases the lock before the service requests, which may
    // take long.
    auto clips = loaded_clips(state).lock();
    std::erase(*clips, loaded);
  }
  MONTARO_TRY(auto logs, clip_logs(state, clip.session));

  ReviewNotes out;
  std::optional<Log> mine;
  for (Log& log : logs) {
    if (log.id == clip.own_id) {
      // Returning here leaves the clip out of the loaded list, so a later save is refused instead
      // of replacing notes that exist but couldn't be opened. Other people's unreadable logs are
      // merely left out, since a save doesn't write to them.
      if (log.unreadable) return base::fail(std::string(k_own_notes_unreadable));
      mine = std::move(log);
    } else if (!log.unreadable) {
      out.others.push_back(std::move(log));
    }
  }
  // Without a stored log the page still gets one with no notes, filled with the id and clip
  // details that its first save would use.
  if (mine) {
    out.mine = std::move(*mine);
  } else {
    out.mine.id = clip.own_id;
    out.mine.doc_id = clip.session.doc;
    out.mine.path = clip.session.path;
    out.mine.name = clip.session.name;
    out.mine.author = core::get_setting(state, "user_email").value_or("");
  }
  // Reached only when the own log was readable or not listed at all; these are the two cases in
  // which a save can't lose notes unseen.
  loaded_clips(state).lock()->push_back(loaded);
  return out;
}

base::Result<std::vector<Log>> read_review_others(core::AppState& state) {
  MONTARO_TRY(auto clip, own_clip(state));
  MONTARO_TRY(auto logs, clip_logs(state, clip.session));
  // The own log is dropped even when readable, and nothing is added to the loaded list, so this
  // call can be repeated without changing what may be saved.
  std::erase_if(logs, [&](const Log& log) { return log.unreadable || log.id == clip.own_id; });
  return logs;
}

base::Result<std::vector<std::pair<std::string, std::uint64_t>>> count_review_notes(
    core::AppState& state, server::WorkspaceId workspace, std::string_view doc,
    std::string_view path) {
  MONTARO_TRY(auto logs, fetch_clip_logs(state, workspace, doc, path));
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  // Each log gives its own pair, so two logs with the same author text stay two entries, and an
  // author may be empty.
  for (const Log& log : logs) {
    if (!log.notes.empty()) counts.emplace_back(log.author, log.notes.size());
  }
  return counts;
}

bool review_notes_loaded(core::AppState& state, const LoadedClip& clip) {
  auto clips = loaded_clips(state).lock();
  return std::ranges::find(*clips, clip) != clips->end();
}

std::string review_notes_json(const ReviewNotes& notes) {
  std::string out = "{\"mine\":";
  write_log(notes.mine, out);
  out += ",\"others\":";
  out += review_logs_json(notes.others);
  out += "}";
  return out;
}

std::string review_logs_json(const std::vector<Log>& logs) {
  std::string out = "[";
  for (const Log& log : logs) {
    // A size of 1 means only the opening bracket is there, so the first log gets no comma before
    // it.
    if (out.size() > 1) out += ",";
    write_log(log, out);
  }
  out += "]";
  return out;
}

}  // namespace montaro::review
