#pragma once
// Notes on shared files and board cards, each one workspace document: "note:<id>" holds a
// `Note`, "task:<id>" a `Task`. Bodies are compact JSON with every key in a fixed order; readers
// are strict (a wrong type or a key given twice refuses the whole body) but skip unknown keys and
// default missing ones. A body never gives the id: the document's name on the service is the id.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/records.hpp"

namespace montaro::review {

inline constexpr std::string_view k_note_prefix = "note:";
inline constexpr std::string_view k_task_prefix = "task:";

struct Note {
  std::string id;                      // "note:…"; empty in a stored body
  std::optional<std::string> project;  // none: the library; "artifacts", or a project id
  std::string doc_id;                  // the "share:…" document of the folder holding the file
  std::string path;
  std::string name;
  std::string blake3;                  // hex, or empty when the writer didn't know it
  std::optional<std::uint64_t> at_ms;  // none: a note on the whole file
  std::string text;
  std::string color;
  std::string kind;
  bool done = false;
  std::optional<std::string> done_by;
  std::string author;
  std::int64_t created_ms = 0;
  std::optional<std::string> url;
  bool operator==(const Note&) const = default;
};
constexpr auto json_record(const Note*) {
  return json::record<Note>(
             "Note", json::field("id", &Note::id).write_only(),
             json::field("project", &Note::project).defaulted(),
             json::field("docId", &Note::doc_id).defaulted(),
             json::field("path", &Note::path).defaulted(),
             json::field("name", &Note::name).defaulted(),
             json::field("blake3", &Note::blake3).defaulted(),
             json::field("atMs", &Note::at_ms).defaulted(),
             json::field("text", &Note::text).defaulted(),
             json::field("color", &Note::color).defaulted(),
             json::field("kind", &Note::kind).defaulted(),
             json::field("done", &Note::done).defaulted(),
             json::field("doneBy", &Note::done_by).defaulted(),
             json::field("author", &Note::author).defaulted(),
             json::field("createdMs", &Note::created_ms).defaulted(),
             json::field("url", &Note::url).defaulted())
      .unique_keys();
}

// A card of a board: the workspace's own (no project) or a project's.
struct Task {
  std::string id;  // "task:…"; empty in a stored body
  std::optional<std::string> project;
  std::string title;
  std::string status;  // the column
  std::optional<std::string> assignee;
  std::optional<std::string> note;  // the "note:…" the card was made from
  double order = 0.0;               // smaller first within a column
  std::string author;
  std::int64_t created_ms = 0;
  bool operator==(const Task&) const = default;
};
constexpr auto json_record(const Task*) {
  return json::record<Task>(
             "Task", json::field("id", &Task::id).write_only(),
             json::field("project", &Task::project).defaulted(),
             json::field("title", &Task::title).defaulted(),
             json::field("status", &Task::status).defaulted(),
             json::field("assignee", &Task::assignee).defaulted(),
             json::field("note", &Task::note).defaulted(),
             json::field("order", &Task::order).defaulted(),
             json::field("author", &Task::author).defaulted(),
             json::field("createdMs", &Task::created_ms).defaulted())
      .unique_keys();
}

// Append the compact JSON of one note or card: every key, in the declared order, none as null.
void write_note(const Note& note, std::string& out);
void write_task(const Task& task, std::string& out);
std::string note_to_json(const Note& note);

// The opened text of one document, as an object or as an array of the values in declared order
// without `id`. The result's `id` is always empty: callers set the document's id.
json::ReadResult<Note> parse_note(std::string_view body);
json::ReadResult<Task> parse_task(std::string_view body);

}  // namespace montaro::review
