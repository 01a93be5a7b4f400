// The review window's review notes: reading this person's and everyone else's on the clip under
// review, counting them on any clip, and saving this person's list.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/review/review_reading.hpp"
#include "app/review/review_saving.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

// The caller names the workspace here, because counting needs no clip open for review.
struct ReviewCountArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
};
// The pointer is unnamed and unread: its type alone picks this overload.
constexpr auto json_record(const ReviewCountArgs*) {
  using A = ReviewCountArgs;
  return json::record<A>("ReviewCountArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path));
}

// Carries no workspace: the save gets just the document and path, which have to match the clip
// that is open.
struct ReviewSaveArgs {
  std::string doc;
  std::string path;
  std::vector<review::Entry> notes;
  // How many of the notes are new. It feeds the activity entry and doesn't limit the list; a
  // fraction such as 1.5 is refused while the arguments are read.
  Usize added;
};
constexpr auto json_record(const ReviewSaveArgs*) {
  using A = ReviewSaveArgs;
  return json::record<A>("ReviewSaveArgs", json::field("doc", &A::doc),
                         json::field("path", &A::path), json::field("notes", &A::notes),
                         json::field("added", &A::added));
}

// A failed read returns its error from the first line. The log writer has already made JSON text,
// so it is passed on raw.
base::Result<RawJson> review_notes(Call& call, const NoArgs&) {
  MONTARO_TRY(auto notes, review::read_review_notes(*call.state));
  return RawJson{review::review_notes_json(notes)};
}

base::Result<RawJson> review_others(Call& call, const NoArgs&) {
  MONTARO_TRY(auto logs, review::read_review_others(*call.state));
  return RawJson{review::review_logs_json(logs)};
}

base::Result<std::vector<std::pair<std::string, std::uint64_t>>> review_note_count(
    Call& call, const ReviewCountArgs& args) {
  return review::count_review_notes(*call.state, server::WorkspaceId(args.workspace), args.doc,
                                    args.path);
}

// Answers with the number of notes kept, which can be lower than the number sent, since blank
// notes and notes with bad ids are dropped.
base::Result<std::uint64_t> review_save_notes(Call& call, const ReviewSaveArgs& args) {
  return review::save_review_notes(*call.state, args.doc, args.path, args.notes, args.added.value);
}

}  // namespace

void add_review_note_commands(Dispatcher& dispatcher) {
  dispatcher.add("review_notes", typed(review_notes));
  dispatcher.add("review_others", typed(review_others));
  dispatcher.add("review_note_count", typed(review_note_count));
  dispatcher.add("review_save_notes", typed(review_save_notes));
}

}  // namespace montaro::commands::detail
