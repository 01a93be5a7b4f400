/*
 * Builds notes, review entries and a log from short argument lists, and names the golden file to
 * compare with. `marker_note` and `review_entry` set the fields; `golden_notes` and `golden_log`
 * use them to make one fixed set of data about the same clip. A change to a text, moment or
 * creation time there can change what the goldens must hold.
 */
#pragma once
// The notes and one review log behind the marker-file goldens in app/review/markers/testdata:
// every kind, a done note, notes of another file and without a moment, a colour that tries to
// start a line, and review notes marked, unmarked and already shown.

#include <filesystem>
#include <string>
#include <vector>

#include "app/review/review_log.hpp"
#include "app/review/workflow/note_docs.hpp"

namespace montaro::review::testing {

inline const std::string k_marker_doc = "share:7:abc";
inline const std::string k_marker_path = "Day 1/A001_C002.mov";
inline const std::string k_marker_clip = "A001_C002.mov";

// Document and clip name are the same for every note, so a note of another file differs only in
// `path`. A done note also gets a fixed `done_by`.
inline Note marker_note(std::string kind, std::optional<std::uint64_t> at, std::string text,
                        std::string color, std::string author, std::int64_t created,
                        bool done = false, std::string path = k_marker_path) {
  Note note;
  note.doc_id = k_marker_doc;
  note.path = std::move(path);
  note.name = k_marker_clip;
  note.at_ms = at;
  note.text = std::move(text);
  note.color = std::move(color);
  note.kind = std::move(kind);
  note.done = done;
  if (done) note.done_by = "ann@example.com";
  note.author = std::move(author);
  note.created_ms = created;
  return note;
}

// The list is out of time order on purpose of sorting: the flag at 1234 ms comes last but was
// created at 9, before the note at 1234 created at 10, so it sorts first. Line breaks and "|" in
// the texts, and a break in one colour, are what a writer must not pass through as they are.
inline std::vector<Note> golden_notes() {
  return {
      marker_note("note", 1234, "Too dark | fix", "Blue", "ann@example.com", 10),
      marker_note("flag", 0, "Start", "Red", "bob@example.com", 11),
      marker_note("clip", 60000, "Clip: the jump", "Purple", "", 12),
      marker_note("note", 3600000, "Fixed\r\nline two", "Green", "ann", 13, true),
      marker_note("note", std::nullopt, "Whole file", "Blue", "ann@example.com", 14),
      marker_note("note", 500, "Other file", "Blue", "ann@example.com", 15, false,
                  "Day 1/A001_C003.mov"),
      marker_note("note", 90000, "Colour\r\n002  001      V     C        ", "Red\r\n002",
                  "ann@example.com", 16),
      marker_note("flag", 1234, "Flag on the note's moment", "Lemon", "bob@example.com", 9),
  };
}

// The id comes from the creation time, so entries created at the same time share one: 20 gives
// "e20".
inline Entry review_entry(std::uint64_t at, std::string text, bool marked,
                          std::optional<std::string> shown, std::int64_t created) {
  return Entry{
      "e" + std::to_string(created), at, std::move(text), marked, std::move(shown), created};
}

// Two entries, at 20 and 40000 ms, are marked and become flags; those at 1234 and 7777 ms become
// review rows. The one at 5000 ms already has a note and gives neither.
inline Log golden_log() {
  Log log;
  log.id = "review:kx:3";
  log.doc_id = k_marker_doc;
  log.path = k_marker_path;
  log.name = k_marker_clip;
  log.author = "cat@example.com";
  log.notes = {
      review_entry(1234, "Same moment as the note", false, std::nullopt, 20),
      review_entry(20, "Boom", true, std::nullopt, 21),
      review_entry(5000, "Shown elsewhere", false, "note:1", 22),
      review_entry(7777, "Last | one", false, std::nullopt, 23),
      review_entry(40000, "Marked later", true, std::nullopt, 24),
  };
  return log;
}

// "plain": without done notes and review notes; "done": with done notes; "full": with both.
inline std::filesystem::path marker_golden(const std::filesystem::path& source_dir,
                                           std::string_view label, std::string_view variant) {
  // Label "25" and variant "done" give "markers_25_done.edl".
  return source_dir / "app/review/markers/testdata" /
         ("markers_" + std::string(label) + "_" + std::string(variant) + ".edl");
}

}  // namespace montaro::review::testing
