#pragma once
// The `twitch_clips` table: its rows as read, the stream runs the clips are matched with, and
// the statements that store clips and their placements.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/database.hpp"
#include "base/error.hpp"

namespace montaro::twitch {

struct TwitchClip {
  std::string id;
  std::string title;
  std::string creator;
  std::string url;
  std::int64_t duration_ms = 0;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> vod_offset;  // whole seconds into the stream's video
  std::optional<std::string> note_id;      // present: placed
  std::optional<std::int64_t> note_ws;
  bool note_exact = false;
  std::optional<std::string> note_file;
  std::optional<std::int64_t> note_at;
  std::optional<std::string> reason;
  // The note id a sweep chose for the clip's first note, kept from before the note is stored
  // until its placement is, so that a sweep after a lost placement stores the same note again
  // rather than a second one.
  std::optional<std::string> chosen_note_id;
  bool operator==(const TwitchClip&) const = default;
};

struct StreamRun {
  std::int64_t wall_start = 0;
  std::int64_t wall_end = 0;
  bool open = false;
  bool operator==(const StreamRun&) const = default;
};

// Every clip by ascending `created_ms`, whole or not at all.
base::Result<std::vector<TwitchClip>> load_twitch_clips(core::Database& db);
// Every stream run by ascending `wall_start`.
base::Result<std::vector<StreamRun>> load_stream_runs(core::Database& db);

// A clip as a check read it: stored new, or its title and a newly known `vod_offset` updated.
base::Status upsert_twitch_clip(core::Database& db, const TwitchClip& clip);
base::Status save_clip_placement(core::Database& db, std::string_view clip_id,
                                 std::string_view note_id, std::int64_t workspace, bool exact,
                                 std::string_view file, std::int64_t offset_ms);
// Keeps the note id chosen for a clip's first note, before that note is stored.
base::Status save_chosen_note_id(core::Database& db, std::string_view clip_id,
                                 std::string_view note_id);
// An id without a row changes nothing.
base::Status save_clip_reason(core::Database& db, std::string_view clip_id,
                              std::string_view reason);

}  // namespace montaro::twitch
