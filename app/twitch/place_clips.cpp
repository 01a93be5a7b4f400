/*
 * Turns stored Twitch clips into notes on the recordings that hold their moments. `place_clip`
 * takes the placing lock, loads clips, stream runs and recordings together, and hands the clips
 * one by one to `place_one`. That works out the spot with `find_clip_placement`, finds the share
 * that holds the file, settles a note id, uploads the note and then saves the placement. The order
 * matters: the id is in the database before the upload, so an interrupted sweep can be repeated
 * under the same id. Database connections are held in short scopes that contain no `co_await`.
 */
#include "app/twitch/place_clips.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <variant>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/obs/share_for_file.hpp"
#include "app/review/workflow/item_ids.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/twitch/twitch_state.hpp"
#include "base/clock.hpp"
#include "base/utf8.hpp"

namespace montaro::twitch {

namespace {

// A clip belongs to a run from 10 s before its start to 120 s after its end, both limits included:
// a run from 1,000,000 to 2,000,000 ms takes clips created from 990,000 to 2,120,000.
constexpr std::int64_t k_slack_before_run_ms = 10'000;
constexpr std::int64_t k_slack_after_run_ms = 120'000;
// A recording may stop this much before the clip that begins before it ends.
constexpr std::int64_t k_recording_end_slack_ms = 1000;

// Clip times and lengths come from Twitch: sums saturate rather than overflow.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // The builtin returns true on overflow. A sum overflows only when both operands have the same
  // sign, so the sign of `b` alone tells which limit was passed.
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // A difference overflows only when the signs differ: taking away a negative `b` went past the
  // maximum, a positive one past the minimum.
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}
std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  // Neither factor is zero when a product overflows, so unlike signs mean it fell below the
  // minimum and like signs that it rose above the maximum.
  return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                            : std::numeric_limits<std::int64_t>::max();
}

// The run a clip was made in: the latest-starting one that matches (the later one on a tie).
const StreamRun* clip_run(const TwitchClip& clip, const std::vector<StreamRun>& runs) {
  // The result points into `runs`, so it is good only while that vector stays unchanged.
  const StreamRun* found = nullptr;
  for (const StreamRun& run : runs) {
    const bool matches = saturating_sub(run.wall_start, k_slack_before_run_ms) <= clip.created_ms &&
                         clip.created_ms <= saturating_add(run.wall_end, k_slack_after_run_ms);
    if (matches && (found == nullptr || run.wall_start >= found->wall_start)) found = &run;
  }
  return found;
}

std::string recording_name(std::string_view file) {
  std::string name = base::path_text(std::filesystem::path(file).filename().native());
  // A path that ends in a separator has no file name; the whole path is used then, so that notes
  // and reasons don't show a blank.
  return name.empty() ? base::path_text(file) : name;
}

std::string not_shared_reason(std::string_view file) {
  return recording_name(file) + " isn't in a folder you share yet.";
}

std::string count_phrase(std::size_t count) {
  if (count == 1) return "1 Twitch clip";
  return std::to_string(count) + " Twitch clips";
}

// What the workspace holds under a note id.
struct ListingFailed {};
// The document is listed but has no content. `place_one` treats this like a failed listing, not
// like a deleted note, and leaves the clip for a later sweep.
struct EmptyBody {};
struct NoUsableNote {};  // not there, or not readable as a note
using StoredNote = std::variant<ListingFailed, EmptyBody, NoUsableNote, review::Note>;

boost::asio::awaitable<StoredNote> stored_note(core::App& app, const server::ApiClient& client,
                                               std::int64_t workspace, std::string note_id) {
  // The lambda borrows `client` while this coroutine is suspended; `place_one` keeps the client in
  // its own frame until the answer is back.
  auto list = [&client, workspace] {
    return documents::workspace_docs(client, server::WorkspaceId(workspace));
  };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), std::move(list));
  if (!docs) co_return ListingFailed{};
  for (const server::Doc& doc : *docs) {
    if (doc.id != note_id) continue;
    if (doc.body.empty()) co_return EmptyBody{};
    auto note = review::parse_note(doc.body);
    if (!note) co_return NoUsableNote{};
    co_return std::move(*note);
  }
  co_return NoUsableNote{};
}

// What the clips of one sweep share. Runs and recordings are read once, so all clips are judged by
// the same snapshot, and `newly_placed` feeds the activity line at the end. `app` and `state` are
// borrowed from `place_clip`, which lasts as long as the sweep.
struct SweepContext {
  core::App& app;
  core::AppState& state;
  std::string device;
  std::vector<StreamRun> runs;
  std::vector<obs::RecFile> recordings;
  std::size_t newly_placed = 0;
};

// A failed write is ignored: a clip that is still unplaced has its reason worked out again by the
// next sweep.
void store_reason(core::AppState& state, std::string_view clip_id, std::string_view reason) {
  auto connection = state.lock_database();
  (void)save_clip_reason(*connection, clip_id, reason);
}

// Fills in what a first note needs except its moment and text, which `place_one` sets for new and
// existing notes alike.
review::Note new_clip_note(SweepContext& sweep, const TwitchClip& clip, const obs::ShareFile& share,
                           const ClipPlacement& placement) {
  review::Note note;
  note.project = share.project;
  // Device `d1` and share 7 give `share:d1:7`.
  note.doc_id = "share:" + sweep.device + ":" + std::to_string(share.share);
  note.path = share.path;
  note.name = recording_name(placement.file);
  note.author = core::get_setting(sweep.state, "user_email").value_or("");
  // The time of the sweep, not of the clip; a clock set before 1970 gives 0 instead of a negative
  // time.
  note.created_ms = std::max<std::int64_t>(0, base::unix_ms(sweep.state.services().clock));
  note.color = "Purple";
  note.kind = "clip";
  note.url = clip.url;
  return note;
}

// `on` moves to the next clip, whether or not this one was placed; `stops` ends the sweep, which
// happens only when no new note id can be made.
enum class SweepGoes { on, stops };

boost::asio::awaitable<SweepGoes> place_one(SweepContext& sweep, const TwitchClip& clip) {
  // A placed clip is finished once its place is exact, or while there is no VOD offset to improve
  // it with. A clip placed by approximate time passes this check when its offset arrives, and its
  // note is then moved.
  if (clip.note_id && (!clip.vod_offset || clip.note_exact)) co_return SweepGoes::on;
  auto placement = find_clip_placement(clip, sweep.runs, sweep.recordings);
  if (!placement) {
    store_reason(sweep.state, clip.id, placement.error());
    co_return SweepGoes::on;
  }
  auto share = obs::share_for_file(sweep.state, placement->file);
  if (!share) {
    store_reason(sweep.state, clip.id, not_shared_reason(placement->file));
    co_return SweepGoes::on;
  }
  const server::ApiClient client = server::session_client(sweep.state);
  const std::string scope = core::scope_key(share->project);

  std::string note_id;
  review::Note note;
  if (clip.note_id) {
    note_id = *clip.note_id;
    // Looks in the workspace saved with the placement, or in the share's own if none was saved.
    auto stored =
        co_await stored_note(sweep.app, client, clip.note_ws.value_or(share->workspace), note_id);
    if (std::holds_alternative<ListingFailed>(stored) || std::holds_alternative<EmptyBody>(stored))
      co_return SweepGoes::on;
    // The placement is saved as exact whatever was worked out, so the check at the top skips this
    // clip from then on and a late VOD offset can't bring the note back.
    if (std::holds_alternative<NoUsableNote>(stored)) {
      // Deleted by the user: it stays deleted, and the clip counts as placed where it belongs.
      auto connection = sweep.state.lock_database();
      (void)save_clip_placement(*connection, clip.id, note_id, share->workspace, true,
                                placement->file, placement->offset_ms);
      co_return SweepGoes::on;
    }
    note = std::get<review::Note>(std::move(stored));
  } else if (clip.chosen_note_id) {
    // An earlier sweep chose this id and may have stored the note before losing its placement:
    // the same id again, over what the workspace holds, so the clip never gets a second note.
    note_id = *clip.chosen_note_id;
    auto stored = co_await stored_note(sweep.app, client, share->workspace, note_id);
    // Without a sure answer, a fresh note could overwrite one that is already stored, along with
    // changes made to it, so the clip waits.
    if (std::holds_alternative<ListingFailed>(stored) || std::holds_alternative<EmptyBody>(stored))
      co_return SweepGoes::on;
    if (auto* kept = std::get_if<review::Note>(&stored)) {
      note = std::move(*kept);
    } else {
      // A missing note isn't taken as deleted here, because no placement was saved for it: it is
      // built anew under the kept id.
      note = new_clip_note(sweep, clip, *share, *placement);
    }
  } else {
    auto made = review::new_item_id(sweep.state, review::ItemKind::note);
    if (!made) co_return SweepGoes::stops;
    note_id = std::move(*made);
    {
      auto connection = sweep.state.lock_database();
      // Without the id kept, a placement lost after the note is stored would make a second one.
      if (!save_chosen_note_id(*connection, clip.id, note_id)) co_return SweepGoes::on;
    }
    note = new_clip_note(sweep, clip, *share, *placement);
  }

  // New and stored notes are treated alike from here. Only the moment and text are overwritten, so
  // other details of a stored note are kept. The id travels as the document id, so it is cleared
  // from the body.
  note.id.clear();
  // The clamp comes before the cast, because a negative offset would become a huge unsigned
  // moment.
  note.at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, placement->offset_ms));
  note.text = clip_note_text(clip, *placement);
  auto put = [&client, workspace = share->workspace, &note_id, &scope,
              body = review::note_to_json(note)] {
    return documents::put_workspace_doc(client, server::WorkspaceId(workspace), note_id, scope,
                                        body);
  };
  auto stored = co_await runtime::spawn_blocking(sweep.app.runtime(), std::move(put));
  // No placement is saved after a failed upload, so the next sweep tries again under the same id.
  if (!stored) co_return SweepGoes::on;
  // A clip that already had a note is only moved, so it doesn't add to the count of new ones.
  base::Status saved;
  {
    auto connection = sweep.state.lock_database();
    saved = save_clip_placement(*connection, clip.id, note_id, share->workspace, placement->exact,
                                placement->file, placement->offset_ms);
  }
  // A lost placement is placed, and counted, by the next sweep under the same note id.
  if (saved && !clip.note_id) ++sweep.newly_placed;
  co_return SweepGoes::on;
}

}  // namespace

// Prefers a recording that was running when the clip starts, then one that began during the clip.
// With a run starting at 1,000,000 ms and a VOD offset of 90 s, the moment is 1,090,000; a
// recording started at 1,030,000 gets the note at 60,000.
base::Expected<ClipPlacement, std::string> find_clip_placement(
    const TwitchClip& clip, const std::vector<StreamRun>& runs,
    const std::vector<obs::RecFile>& recordings) {
  const StreamRun* run = clip_run(clip, runs);
  if (run == nullptr) return base::Failure<std::string>{std::string(k_no_stream_reason)};
  const bool exact = clip.vod_offset.has_value();
  // Without an offset the clip is taken to end when it was created: created at 2,000,000 and
  // 30,000 long, it starts at 1,970,000.
  const std::int64_t moment =
      exact ? saturating_add(run->wall_start, saturating_mul(*clip.vod_offset, 1000))
            : saturating_sub(clip.created_ms, clip.duration_ms);
  const std::int64_t end = saturating_add(moment, clip.duration_ms);

  const obs::RecFile* covering = nullptr;
  for (const obs::RecFile& file : recordings) {
    // Only the clip's start has to lie within the recording, limits included. Where recordings
    // overlap, the latest-starting one wins, and the later in the list on a tie.
    if (file.wall_start <= moment && moment <= file.wall_end &&
        (covering == nullptr || file.wall_start >= covering->wall_start))
      covering = &file;
  }
  if (covering != nullptr) {
    return ClipPlacement{covering->file, moment - covering->wall_start, exact, false};
  }
  const obs::RecFile* inside = nullptr;
  for (const obs::RecFile& file : recordings) {
    // For a clip from 100,000 to 130,000, a recording that starts at 110,000 must run to at least
    // 129,000. The earliest start wins because it loses the least of the clip; on a tie the first
    // in the list stays.
    if (moment < file.wall_start && file.wall_start < end &&
        end <= saturating_add(file.wall_end, k_recording_end_slack_ms) &&
        (inside == nullptr || file.wall_start < inside->wall_start))
      inside = &file;
  }
  if (inside != nullptr) return ClipPlacement{inside->file, 0, exact, true};
  return base::Failure<std::string>{std::string(k_no_recording_reason)};
}

std::string clip_note_text(const TwitchClip& clip, const ClipPlacement& placement) {
  // Whole seconds, halves to the even neighbour.
  std::int64_t seconds = clip.duration_ms / 1000;
  // Division rounds toward zero, so a negative length leaves a negative rest: -1,200 gives -1 and
  // -200, changed to -2 and 800, which then rounds to -1.
  std::int64_t rest = clip.duration_ms % 1000;
  if (rest < 0) {
    --seconds;
    rest += 1000;
  }
  // 1,500 ms becomes 2 s, 2,500 stays 2 and 2,501 becomes 3.
  if (rest > 500 || (rest == 500 && seconds % 2 != 0)) ++seconds;
  std::string text = "Twitch clip \"" + clip.title + "\" by " + clip.creator + " (" +
                     std::to_string(seconds) + " s)";
  if (placement.starts_before) text += ". It starts before the recording; placed at its start";
  if (!placement.exact) {
    text += ". Approximate time: Twitch gives the exact place a few minutes after the clip is made";
  }
  return text;
}

boost::asio::awaitable<void> place_clip(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  auto device = core::get_setting(*state, "server_device_id");
  if (!device) co_return;
  base::AsyncMutex& lock = twitch_tables(*state).clip_placing_lock;
  // Taken before the clips are read, so a sweep that had to wait sees the placements and chosen
  // ids the one before it saved.
  co_await lock.async_lock(boost::asio::use_awaitable);
  base::AsyncMutex::Guard held(lock);

  SweepContext sweep{app, *state, std::move(*device), {}, {}, 0};
  std::vector<TwitchClip> clips;
  {
    auto connection = state->lock_database();
    // A list that can't be loaded counts as empty.
    clips = load_twitch_clips(*connection).value_or(std::vector<TwitchClip>());
    sweep.runs = load_stream_runs(*connection).value_or(std::vector<StreamRun>());
    sweep.recordings = obs::load_rec_files(connection->db).value_or(std::vector<obs::RecFile>());
  }
  for (const TwitchClip& clip : clips) {
    if (co_await place_one(sweep, clip) == SweepGoes::stops) co_return;
  }
  if (sweep.newly_placed > 0) {
    core::log_activity(*state, "clip",
                       count_phrase(sweep.newly_placed) + " added to the recording's notes",
                       std::nullopt, std::nullopt);
  }
  // Sent even when nothing was newly placed, since the sweep may have stored reasons or moved a
  // note.
  emit_twitch_changed(state->events());
}

}  // namespace montaro::twitch
