// The page's questions about one clip's transcript: what it is now, and forgetting it so it is
// made again. Both answer at once; the work runs in the background and is announced through
// "transcript-changed".

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/detail/shared_file.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/transcripts/transcript_lookups.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

// Answers what is known of one clip's transcript, or forgets it and asks anew. Both commands turn
// their arguments into a cache key and an optional share, then get the reply from the same lookup,
// transcript_state. They differ in what comes first: a question is refused unless the path is a
// sound or video file on this PC, while forgetting skips that check and stops only if the
// transcript can't be forgotten.
constexpr std::string_view k_no_transcript_here =
    "Only a sound or video file on this PC has a transcript.";

struct TranscriptForArgs {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};
constexpr auto json_record(const TranscriptForArgs*) {
  using A = TranscriptForArgs;
  return json::record<A>("TranscriptForArgs", json::field("path", &A::path),
                         json::field("sha256", &A::sha256), json::field("workspace", &A::workspace),
                         json::field("project", &A::project));
}

struct TranscriptForgetArgs {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
  // Missing and null both count as true.
  std::optional<bool> again;
};
constexpr auto json_record(const TranscriptForgetArgs*) {
  using A = TranscriptForgetArgs;
  return json::record<A>("TranscriptForgetArgs", json::field("path", &A::path),
                         json::field("sha256", &A::sha256), json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("again", &A::again));
}

// A project without a workspace says nothing about where to share.
template <class Args>
std::optional<transcripts::TranscriptShare> transcript_share_of(const Args& args) {
  if (!args.workspace) return std::nullopt;
  return transcripts::TranscriptShare{server::WorkspaceId{*args.workspace}, args.project};
}

template <class Args>
std::string transcript_key_of(const Args& args) {
  std::optional<std::string_view> sha256;
  // The view points into the arguments, which outlive the call below. Without a digest it stays
  // empty and the key has to come from the path.
  if (args.sha256) sha256 = *args.sha256;
  return media::media_cache_key(args.path, sha256);
}

bool lookup_regular_file_here(const std::string& path) {
  std::error_code ignored;
  // With an error code a path that can't be read gives false instead of an exception.
  return std::filesystem::is_regular_file(path, ignored);
}

base::Result<RawJson> transcript_for_reply(Call& call, const TranscriptForArgs& args) {
  // Decided on the name and one metadata read: the media file itself is never opened here.
  if (!sound_or_video(args.path) || !lookup_regular_file_here(args.path)) {
    return base::fail(std::string(k_no_transcript_here));
  }
  return RawJson{transcripts::transcript_to_json(transcripts::transcript_state(
      call.app, args.path, transcript_key_of(args), transcript_share_of(args), false))};
}

base::Result<RawJson> transcript_forget_reply(Call& call, const TranscriptForgetArgs& args) {
  const std::string key = transcript_key_of(args);
  // Must come before the lookup: a busy request ends the command here with its error and stays as
  // it was. The other way round, the lookup would still find the old transcript.
  MONTARO_TRY_VOID(transcripts::forget_transcript(*call.state, key));
  // Uses the key computed above, so what was forgotten and what is asked for again are the same
  // transcript.
  return RawJson{transcripts::transcript_to_json(transcripts::transcript_state(
      call.app, args.path, key, transcript_share_of(args), args.again.value_or(true)))};
}

}  // namespace

void add_lookup_transcript_commands(Dispatcher& dispatcher) {
  dispatcher.add("transcript_for", typed(transcript_for_reply, ErrorReply::error_text));
  dispatcher.add("transcript_forget", typed(transcript_forget_reply, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
