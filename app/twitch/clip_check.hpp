#pragma once
// Collecting the linked account's clips: the reader of one page of Twitch's clip list, the check
// that asks for the clips of the streams of the last 6 hours and stores them, and the service
// that checks every minute or when woken.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/twitch/twitch_clips.hpp"
#include "base/error.hpp"
#include "json/value.hpp"

namespace montaro::base {
class Timers;
}
namespace montaro::core {
class App;
}

namespace montaro::twitch {

// RFC 3339 `created_at` to Unix ms by the clip-time rule; 0 when the rule fails.
std::int64_t clip_time_ms(std::string_view text);
// Unix ms, floored to the second, as UTC "YYYY-MM-DDTHH:MM:SSZ".
std::string clip_query_time(std::int64_t unix_ms);

struct ClipPage {
  std::vector<TwitchClip> clips;  // only those to store: an id and a `created_ms` of at least 1
  std::optional<std::string> cursor;  // present and not empty: there is a next page
};
// One reply of "/helix/clips"; a reply of the wrong shape gives no clips and no cursor.
ClipPage read_clip_page(const json::Value& reply);

// The path of one page's query.
std::string clip_query_path(std::string_view user_id, std::int64_t start_ms,
                            const std::optional<std::string>& cursor);

// One check: asks for the clips made since a minute before the earliest stream run that ended
// less than 6 h ago (none: nothing is asked), stores them, notes the check's time and runs a
// placing sweep.
boost::asio::awaitable<base::Status> check_twitch_clips(core::App& app);

// Started once at start-up: a check each minute or when `twitch_wake` is raised, while Twitch is
// set up and an account linked; keeps each outcome in the state and tells the windows. Ends only
// when the runtime stops.
boost::asio::awaitable<void> twitch_service(core::App& app, base::Timers& timers);

}  // namespace montaro::twitch
