// The review window's commands: opening a shared sound or video file for review, the session the
// window's page starts from, and the files the page reads through the window (waveforms and the
// transcripts of the clip's sound tracks).

#include <string>
#include <utility>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/detail/shared_file.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/review/review_session.hpp"
#include "app/review/review_window.hpp"
#include "app/transcripts/transcript_lookups.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

constexpr std::string_view k_only_reviewable = "Only sound and video files can be reviewed.";

struct ReviewTranscriptArgs {
  std::string file;
  std::uint32_t track = 0;
  std::optional<bool> again;
};
constexpr auto json_record(const ReviewTranscriptArgs*) {
  using A = ReviewTranscriptArgs;
  return json::record<A>("ReviewTranscriptArgs", json::field("file", &A::file),
                         json::field("track", &A::track), json::field("again", &A::again));
}

base::Result<Done> open_for_review(Call& call, const SharedFileArgs& args) {
  // Decided on the name alone: nothing is asked of the service for a picture.
  if (!sound_or_video(args.path)) return base::fail(std::string(k_only_reviewable));
  MONTARO_TRY(auto found, shared_file_here(*call.state, args));
  review::ReviewSession session;
  session.name = std::string(review::clip_name(args.path));
  session.file = found.file.string();
  session.sha256 = found.item.sha256;
  session.workspace = args.workspace;
  session.doc = args.doc;
  session.path = args.path;
  session.project = found.announcement.project;
  session.blake3 = found.item.blake3;
  review::open_review(call.app, *call.state, std::move(session));
  return Done{};
}

base::Result<RawJson> review_session_reply(Call& call, const NoArgs&) {
  return RawJson{review::review_session_json(*call.state)};
}

base::Result<RawBytes> review_peaks_reply(Call& call, const ReviewFileArgs& args) {
  MONTARO_TRY(auto bytes,
              review::read_review_file(*call.state, call.state->data_folder(), args.file));
  return RawBytes{std::move(bytes)};
}

base::Result<RawJson> review_transcript_reply(Call& call, const ReviewTranscriptArgs& args) {
  MONTARO_TRY(auto file,
              review::review_clip_check(*call.state, call.state->data_folder(), args.file));
  MONTARO_TRY(auto clip, review::current_review(*call.state));
  // Keyed by the clip, not by `file`: the first track shares the clip's own transcript.
  const std::string key = review::review_transcript_key(clip, args.track);
  // Any `again`, true or false, asks for the track to be made afresh; false only lets the new
  // request look for another PC's result first.
  if (args.again) MONTARO_TRY_VOID(transcripts::forget_transcript(*call.state, key));
  transcripts::TranscriptShare share{server::WorkspaceId{clip.workspace}, clip.project};
  return RawJson{transcripts::transcript_to_json(transcripts::transcript_state(
      call.app, file, key, std::move(share), args.again.value_or(false)))};
}

}  // namespace

void add_review_window_commands(Dispatcher& dispatcher) {
  dispatcher.add("review_open", typed(open_for_review));
  // The window's own commands answer their texts unchanged.
  dispatcher.add("review_session", typed(review_session_reply, ErrorReply::error_text));
  dispatcher.add("review_peaks", typed(review_peaks_reply, ErrorReply::error_text));
  dispatcher.add("review_transcript", typed(review_transcript_reply, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
