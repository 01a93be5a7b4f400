// The recent streams of the settings page, and choosing a finished stream's downloaded video.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/obs/stream_list.hpp"
#include "app/obs/stream_video.hpp"
#include "app/twitch/place_clips.hpp"

namespace montaro::obs {

constexpr auto json_record(const StreamRunSummary*) {
  using R = StreamRunSummary;
  return json::record<R>(
      "StreamRunSummary", json::field("startMs", &R::start_ms), json::field("endMs", &R::end_ms),
      json::field("live", &R::live), json::field("flags", &R::flags),
      json::field("flagsWaiting", &R::flags_waiting), json::field("video", &R::video),
      json::field("videoShared", &R::video_shared));
}

}  // namespace montaro::obs

namespace montaro::commands::detail {
namespace {

struct SetStreamVideoArgs {
  std::int64_t start = 0;
  std::optional<std::string> file;
};
constexpr auto json_record(const SetStreamVideoArgs*) {
  using R = SetStreamVideoArgs;
  return json::record<R>("SetStreamVideoArgs", json::field("start", &R::start),
                         json::field("file", &R::file));
}

base::Result<std::vector<obs::StreamRunSummary>> obs_streams_reply(Call& call, const NoArgs&) {
  return obs::listed_streams(*call.state);
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> set_stream_video_reply(
    Call& call, const SetStreamVideoArgs& args) {
  auto answer = co_await obs::set_stream_video(call.app, args.start, args.file);
  if (!answer) co_return base::fail(base::Error(std::move(answer).error()));
  // Clips waiting for a recording of this stream can go on the video now.
  if (*answer) co_await twitch::place_clip(call.app);
  co_return std::move(*answer);
}

}  // namespace

void add_obs_stream_commands(Dispatcher& dispatcher) {
  // Their sentences reach the page as they are.
  dispatcher.add("obs_streams", typed(obs_streams_reply, ErrorReply::error_text));
  dispatcher.add("set_stream_video", typed(set_stream_video_reply, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
