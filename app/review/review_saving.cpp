/*
 * Replaces this person's stored log on a clip with the list the page sends. A save passes its
 * checks in order: the clip is among the recent ones, its notes were read in this run, the
 * person's document id can be made, the list is within its limits and the Notes permission allows
 * it. Only then is the document put, and only a successful put counts towards the activity. An
 * empty list is stored as a log without notes.
 */
#include "app/review/review_saving.hpp"

#include <algorithm>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/review/review_activity.hpp"
#include "app/review/review_error.hpp"
#include "app/review/review_reading.hpp"
#include "app/review/review_session.hpp"
#include "app/review/workflow/notes_right.hpp"
#include "base/fill.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::review {
namespace {

std::string limit_text(std::string_view pattern, std::size_t limit) {
  const std::string number = std::to_string(limit);
  return base::fill(pattern, {number});
}

}  // namespace

base::Result<std::vector<Entry>> clean_review_notes(std::vector<Entry> notes) {
  std::vector<Entry> kept;
  kept.reserve(notes.size());
  for (Entry& note : notes) {
    const std::string_view trimmed = base::trim_white_space(note.text);
    // Dropping comes before measuring, so a note with a bad id can't fail the list however long
    // its text is.
    if (trimmed.empty() || note.id.empty() || note.id.size() > k_max_review_note_id_bytes) continue;
    // The length is counted in code points, not bytes: 2000 two-byte letters take 4000 bytes and
    // still pass, while one more letter fails the whole list.
    if (base::to_utf32(trimmed).size() > k_max_review_note_chars) {
      return base::fail(limit_text("Keep each note under {} characters.", k_max_review_note_chars));
    }
    // `trimmed` views the text being replaced, so a separate string is built first; the view must
    // not be used after this line.
    note.text = std::string(trimmed);
    kept.push_back(std::move(note));
  }
  // Stable, so notes equal in both times keep the order in which they were sent.
  std::ranges::stable_sort(kept, [](const Entry& a, const Entry& b) {
    if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms;
    return a.created_ms < b.created_ms;
  });
  return kept;
}

base::Result<std::uint64_t> save_review_notes(core::AppState& state, std::string_view doc,
                                              std::string_view path, std::vector<Entry> notes,
                                              std::uint64_t added) {
  // The recent clips are searched, not just the open one, so notes can still be saved after the
  // page has moved on to another clip.
  const std::optional<ReviewSession> session = recent_review(state, doc, path);
  if (!session) {
    return base::fail(base::Error(std::string(k_clip_not_open), ReviewError::clip_not_open));
  }
  if (!review_notes_loaded(state, LoadedClip{session->doc, session->workspace, session->path})) {
    return base::fail(std::string(k_notes_not_loaded));
  }
  MONTARO_TRY(auto own_id, own_review_doc_id(state, *session));
  const server::WorkspaceId workspace(session->workspace);
  // Counted before cleaning: 10001 notes are refused even if one of them is blank and would be
  // dropped.
  if (notes.size() > k_max_review_notes) {
    return base::fail(
        limit_text("A clip can have at most {} notes per person.", k_max_review_notes));
  }
  MONTARO_TRY(auto kept, clean_review_notes(std::move(notes)));

  // The id stays empty here; the document's id is given to the put on its own.
  Log log;
  log.doc_id = session->doc;
  log.path = session->path;
  log.name = session->name;
  log.author = core::get_setting(state, "user_email").value_or("");
  log.notes = std::move(kept);
  std::string body;
  write_log(log, body);

  // Review notes are notes: the Notes permission of the clip's place decides, not the page.
  MONTARO_TRY_VOID(require_notes_right(state, workspace, session->project));
  // A view into the session's project, which lives until the function returns and so outlasts the
  // put.
  const std::optional<std::string_view> place =
      session->project ? std::optional<std::string_view>(*session->project) : std::nullopt;
  auto stored = documents::put_workspace_doc(server::session_client(state), workspace, own_id,
                                             core::scope_key(place), body);
  if (!stored) return base::fail(core::user_failure(state, std::move(stored).error()));

  count_review_activity(state, added, session->name, session->workspace, session->project);
  // The number kept, which can be lower than the number sent: three notes with one blank among
  // them answer 2.
  return static_cast<std::uint64_t>(log.notes.size());
}

}  // namespace montaro::review
