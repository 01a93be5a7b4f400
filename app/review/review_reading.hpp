#pragma once
// The review window's reading of review notes on the clip under review: this person's own log
// and everyone else's, and, for any clip, how many notes each person left. A clip whose own
// notes were read (readable or absent) is remembered, so a save never replaces notes this PC
// failed to read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/review_log.hpp"
#include "app/review/review_session.hpp"
#include "base/error.hpp"

namespace montaro::review {

inline constexpr std::string_view k_sign_in_first_text = "Sign in first.";
inline constexpr std::string_view k_own_notes_unreadable =
    "Your notes on this clip are on the server but this PC can't open them (it may not have the "
    "workspace's current key yet). Nothing will be saved over them.";

struct ReviewNotes {
  Log mine;
  std::vector<Log> others;
};

// One clip as the saving guard compares it.
struct LoadedClip {
  std::string doc;
  std::int64_t workspace = 0;
  std::string path;
  bool operator==(const LoadedClip&) const = default;
};

// This person's document on the clip: "Sign in first." without a user id, or the text of a PC
// without the workspace's key.
base::Result<std::string> own_review_doc_id(core::AppState& state, const ReviewSession& session);

// Own and others' logs of the clip under review; on success the clip may be saved. Blocks on
// service requests.
base::Result<ReviewNotes> read_review_notes(core::AppState& state);
// The others' readable logs only; the saving guard is left as it is.
base::Result<std::vector<Log>> read_review_others(core::AppState& state);
// (author, notes) of each log with notes, own log included, in the listing's order.
base::Result<std::vector<std::pair<std::string, std::uint64_t>>> count_review_notes(
    core::AppState& state, server::WorkspaceId workspace, std::string_view doc,
    std::string_view path);

// Whether this person's notes on the clip were read in this run.
bool review_notes_loaded(core::AppState& state, const LoadedClip& clip);

// The page's forms: {"mine":…,"others":[…]} and […], logs by the Log writer.
std::string review_notes_json(const ReviewNotes& notes);
std::string review_logs_json(const std::vector<Log>& logs);

}  // namespace montaro::review
