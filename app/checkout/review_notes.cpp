/*
 * Turns stored documents and review logs into one common form, `Note`, for putting on clips.
 * Workspace notes are parsed, filtered by project and sorted; review entries are converted one by
 * one in the order of their logs. Fetching the logs yields an empty list for each clip.
 */
#include "app/checkout/review_notes.hpp"

#include <algorithm>

namespace montaro::checkout {

std::vector<Note> collect_notes(const std::vector<server::Doc>& docs,
                                const std::optional<std::string>& project) {
  std::vector<Note> notes;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(k_note_doc_prefix)) continue;
    // A body that doesn't parse is skipped silently, so one bad document doesn't hide the other
    // notes.
    auto read = json::read_text<Note>(doc.body);
    if (!read || read->project != project) continue;
    read->id = doc.id;
    notes.push_back(std::move(*read));
  }
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.name != b.name) return a.name < b.name;
    const std::uint64_t at_a = a.at_ms.value_or(0);
    const std::uint64_t at_b = b.at_ms.value_or(0);
    if (at_a != at_b) return at_a < at_b;
    return a.created_ms < b.created_ms;
  });
  return notes;
}

boost::asio::awaitable<base::Result<std::vector<std::vector<Log>>>> fetch_review_log(
    std::vector<ReviewClip> clips, std::int64_t /*workspace*/, core::App& /*app*/,
    core::AppState& /*state*/) {
  // One element per clip, so callers can match results to clips by index.
  co_return std::vector<std::vector<Log>>(clips.size());
}

std::vector<Note> collect_review_entries(const std::vector<Log>& logs) {
  std::vector<Note> flags;
  for (const Log& log : logs) {
    for (const Entry& entry : log.notes) {
      if (!entry.marked || entry.shown) continue;
      // Project, document and path stay empty, because a log carries only the clip's name.
      Note flag;
      flag.at_ms = entry.at_ms;
      flag.text = entry.text;
      flag.created_ms = entry.created_ms;
      flag.name = log.name;
      flag.author = log.author;
      flag.kind = "flag";
      flag.color = "Red";
      flags.push_back(std::move(flag));
    }
  }
  return flags;
}

}  // namespace montaro::checkout
