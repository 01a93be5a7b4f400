#pragma once
// The workspace's notes on shared files, and people's review notes on them, as putting notes on
// a project's clips reads them. Notes are the "note:" documents of the workspace; review notes
// have no store in this program yet, so fetching them answers that nobody left any.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

inline constexpr std::string_view k_note_doc_prefix = "note:";

// A workspace note on a file of a shared folder, optionally at one moment of its media.
struct Note {
  std::string id;                      // the document's id, never read from a body
  std::optional<std::string> project;  // none: the workspace's library
  std::string doc_id;                  // the share document of the file's folder
  std::string path;                    // the file's path in that folder
  std::string name;
  std::string blake3;
  std::optional<std::uint64_t> at_ms;  // none: a note on the whole file
  std::string text;
  std::string color;
  std::string kind;  // "note", "flag" or "clip"
  bool done = false;
  std::optional<std::string> done_by;
  std::string author;
  std::int64_t created_ms = 0;
  std::optional<std::string> url;
};
// Every key may be missing; the array form lists the values in this order.
constexpr auto json_record(const Note*) {
  return json::record<Note>(
      "Note", json::field("project", &Note::project).defaulted(),
      json::field("docId", &Note::doc_id).defaulted(), json::field("path", &Note::path).defaulted(),
      json::field("name", &Note::name).defaulted(),
      json::field("blake3", &Note::blake3).defaulted(),
      json::field("atMs", &Note::at_ms).defaulted(), json::field("text", &Note::text).defaulted(),
      json::field("color", &Note::color).defaulted(), json::field("kind", &Note::kind).defaulted(),
      json::field("done", &Note::done).defaulted(),
      json::field("doneBy", &Note::done_by).defaulted(),
      json::field("author", &Note::author).defaulted(),
      json::field("createdMs", &Note::created_ms).defaulted(),
      json::field("url", &Note::url).defaulted());
}

// One review note of one person on one clip.
struct Entry {
  std::string id;
  std::uint64_t at_ms = 0;
  std::string text;
  bool marked = false;
  std::optional<std::string> shown;  // the workspace note that shows it, if any
  std::int64_t created_ms = 0;
};

// One person's review notes on one clip.
struct Log {
  std::string name;    // the clip's name as shown to people
  std::string author;  // the person's e-mail address
  std::vector<Entry> notes;
  bool unreadable = false;  // the person's document exists but this PC can't open it
};

// A clip as the review notes name it: its share document and its path in that share.
struct ReviewClip {
  std::string doc_id;
  std::string path;
};

// The notes among `docs` (ids beginning "note:", bodies that read as a note) whose project is
// `project` (both none counts as equal), each with its document's id, sorted by name, then time
// (none as 0), then creation time, stably.
std::vector<Note> collect_notes(const std::vector<server::Doc>& docs,
                                const std::optional<std::string>& project);

// Every person's review notes on each clip, in the clips' order. This program keeps no review
// notes yet, so every clip has none; nothing is asked of the service.
boost::asio::awaitable<base::Result<std::vector<std::vector<Log>>>> fetch_review_log(
    std::vector<ReviewClip> clips, std::int64_t workspace, core::App& app, core::AppState& state);

// The marked review notes not shown among the workspace's notes, as red flags of their author.
std::vector<Note> collect_review_entries(const std::vector<Log>& logs);

}  // namespace montaro::checkout
