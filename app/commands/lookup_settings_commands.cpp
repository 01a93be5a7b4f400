// The transcripts section of the settings page: whether transcripts are on with the model and
// worker behind them, and the kept transcripts it counts and clears.

#include <cstdint>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/lookup_settings.hpp"

namespace montaro::commands::detail {
namespace {

// Answers the three transcript commands of the settings page by handing each to the transcripts
// code and shaping the reply. Asking for the settings or the cache totals changes nothing here,
// while clearing deletes kept transcripts and then tells the page. None of the commands takes
// arguments.
struct TranscriptCacheInfo {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
};
// The pointer has no name and is never read: its type alone selects this overload.
constexpr auto json_record(const TranscriptCacheInfo*) {
  return json::record<TranscriptCacheInfo>("TranscriptCacheInfo",
                                           json::field("count", &TranscriptCacheInfo::count),
                                           json::field("bytes", &TranscriptCacheInfo::bytes));
}

base::Result<transcripts::TranscriptSettings> transcript_settings_reply(Call& call, const NoArgs&) {
  return transcripts::transcript_settings(call.app, *call.state);
}

base::Result<TranscriptCacheInfo> transcript_cache_info_reply(Call& call, const NoArgs&) {
  TranscriptCacheInfo info;
  // One kept file of 13 bytes gives count 1 and bytes 13; with no files both stay 0.
  for (const auto& file : transcripts::kept_transcript_files(call.state->data_folder())) {
    ++info.count;
    info.bytes += file.size;
  }
  return info;
}

base::Result<std::uint64_t> transcript_clear_cache_reply(Call& call, const NoArgs&) {
  const std::uint64_t deleted = transcripts::clear_kept_transcripts(*call.state);
  // Sent after the deletion, so a page that asks again on this event gets the new totals. It goes
  // out even when nothing was deleted.
  transcripts::emit_transcripts_changed(call.state->events());
  return deleted;
}

}  // namespace

void add_lookup_settings_commands(Dispatcher& dispatcher) {
  dispatcher.add("transcript_settings", typed(transcript_settings_reply, ErrorReply::error_text));
  dispatcher.add("transcript_cache_info",
                 typed(transcript_cache_info_reply, ErrorReply::error_text));
  dispatcher.add("transcript_clear_cache",
                 typed(transcript_clear_cache_reply, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
