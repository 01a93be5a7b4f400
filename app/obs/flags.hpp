#pragma once
// Flags: a moment of what OBS records or streams, saved as a row of `obs_flags` (and, in a
// recording, a chapter of it), taken back within 15 minutes, and the flag buttons that do either.
// Every answer is one sentence for the user.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "app/review/workflow/offset_text.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

// Where a flag falls: an offset into a recording file, or from the start of a live stream run.
struct Moment {
  std::optional<std::string> file;
  std::uint64_t at_ms = 0;
  std::optional<std::int64_t> stream_start;  // present for a stream moment
  bool operator==(const Moment&) const = default;
};
constexpr auto json_record(const Moment*) {
  return json::record<Moment>("Moment", json::field("file", &Moment::file),
                              json::field("atMs", &Moment::at_ms),
                              json::field("streamStart", &Moment::stream_start));
}

using Sentence = base::Expected<std::string, std::string>;  // Ok or Err, both for the user

// "12:03.4", "1:02:07", as review notes show a moment.
using review::format_offset;

// Asks OBS where "now" falls; a "Not saved: ..." sentence when it can't.
boost::asio::awaitable<base::Expected<Moment, std::string>> flag_position(core::App& app);
// Saves one flag at `moment`, or at flag_position's answer when none is given.
boost::asio::awaitable<Sentence> add_flag(core::App& app, std::string label, std::string color,
                                          std::optional<Moment> moment);
// Takes back the newest flag of the last 15 minutes (its note first, when it has one).
boost::asio::awaitable<Sentence> undo_flag(core::App& app);
// Runs the button at `index` (0-based) of the saved buttons.
boost::asio::awaitable<Sentence> run_binding(core::App& app, std::uint32_t index);
// A key press: runs the button and logs a failure as activity.
boost::asio::awaitable<void> on_hotkey(core::App& app, std::uint32_t index);

}  // namespace montaro::obs
