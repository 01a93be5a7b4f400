/*
 * Picks the notes and logs that go into an export and turns them into one plan: rows sorted by
 * frame, names and a title. Callers first narrow the workspace notes with notes_of_file and the
 * logs with logs_to_export, then hand both to plan_markers, which does no such filtering itself.
 * Nothing is kept between calls. Marker text stays raw in the rows, and the title is already made
 * safe for the file.
 */
#include "app/review/markers/marker_export.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "app/core/helpers.hpp"
#include "app/review/markers/edl_text.hpp"
#include "app/review/review_session.hpp"

namespace montaro::review {
namespace {

std::string clip_name_of(std::span<const Note> notes, std::span<const Log> logs,
                         std::string_view path) {
  if (!notes.empty()) return notes.front().name;
  if (!logs.empty()) return logs.front().name;
  return std::string(clip_name(path));
}

}  // namespace

ReviewChoice review_choice(const std::optional<std::string>& review) {
  // An empty optional equals no string, so a missing choice falls through to none.
  if (review == "all") return ReviewChoice::all;
  if (review == "marked") return ReviewChoice::marked;
  return ReviewChoice::none;
}

std::vector<Note> notes_of_file(std::span<const Note> notes, std::string_view doc,
                                std::string_view path, bool include_done) {
  std::vector<Note> out;
  for (const Note& note : notes) {
    // A note at moment 0 is kept: what counts is that a moment is there, not its value.
    if (note.doc_id == doc && note.path == path && note.at_ms && (include_done || !note.done))
      out.push_back(note);
  }
  return out;
}

std::vector<Log> logs_to_export(std::vector<Log> logs, ReviewChoice choice) {
  if (choice == ReviewChoice::none) return {};
  std::erase_if(logs, [](const Log& log) { return log.unreadable; });
  if (choice == ReviewChoice::marked) {
    // A log that loses all its entries here stays in the list, name included.
    for (Log& log : logs) std::erase_if(log.notes, [](const Entry& e) { return !e.marked; });
  }
  return logs;
}

base::Result<MarkerPlan> plan_markers(std::vector<Note> notes, std::span<const Log> logs,
                                      std::string_view path, const FrameRate& rate) {
  std::vector<Note> flags = collect_review_entries(logs);
  // Flags from the logs join the workspace notes before the markers are named, so both kinds share
  // one run of numbers: Flag 01 may be a workspace flag and Flag 02 a review one.
  notes.insert(notes.end(), std::make_move_iterator(flags.begin()),
               std::make_move_iterator(flags.end()));
  MONTARO_TRY(auto rows, note_markers(notes, rate.numerator, rate.denominator));
  MONTARO_TRY(auto reviews, review_markers(logs, rate.numerator, rate.denominator));
  // Review rows go in after the note rows; the stable sort below keeps that order on a shared
  // frame, so notes come first there.
  rows.insert(rows.end(), std::make_move_iterator(reviews.begin()),
              std::make_move_iterator(reviews.end()));
  if (rows.empty()) return base::fail(std::string(k_nothing_to_export));
  std::stable_sort(rows.begin(), rows.end(),
                   [](const MarkerRow& a, const MarkerRow& b) { return a.frame < b.frame; });

  MarkerPlan plan;
  plan.rows = std::move(rows);
  // By now notes also holds the flags from the logs, so with no workspace notes the first flag
  // gives the name.
  plan.clip_name = clip_name_of(notes, logs, path);
  plan.file_name = fmt::format("{} markers.edl", core::safe_file_name(clip_stem(plan.clip_name)));
  // The cleaning runs over the joined text, so an empty clip name gives "notes" without a leading
  // space. The plan's clip_name itself stays as it was.
  plan.title = edl_text(fmt::format("{} notes", plan.clip_name));
  return plan;
}

std::string clip_stem(std::string_view name) {
  const std::string_view last = clip_name(name);
  const std::size_t dot = last.rfind('.');
  // ".." needs its own test because its last dot is at 1, not 0; without it the stem would be ".".
  if (dot == std::string_view::npos || dot == 0 || last == "..") return std::string(last);
  return std::string(last.substr(0, dot));
}

std::string export_activity_text(std::size_t markers, std::string_view clip_name,
                                 std::string_view rate_label) {
  const std::string count =
      markers == 1 ? std::string("1 marker") : fmt::format("{} markers", markers);
  return fmt::format("Exported {} for {} ({} fps)", count, clip_name, rate_label);
}

}  // namespace montaro::review
