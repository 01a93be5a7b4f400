#pragma once
// The downloaded video of a finished stream: asked for with the open-file dialog unless given,
// recorded as the run's video file over the run's span, and given the run's waiting flags.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "base/result.hpp"

namespace montaro::core {
class App;
}

namespace montaro::obs {

// The sentence for the page, none when the user dismissed the dialog; a failure is one sentence.
// Without `file` the dialog is shown, owned by the main window. Placing the stream's Twitch
// clips on the video is left to the caller, the layer above.
boost::asio::awaitable<base::Expected<std::optional<std::string>, std::string>> set_stream_video(
    core::App& app, std::int64_t start, std::optional<std::string> file);

// The answer once `moved` flags went onto the video `file`; `shared` when a shared folder holds it.
std::string stream_video_answer(std::string_view file, std::uint32_t moved, bool shared);

}  // namespace montaro::obs
