#pragma once
// Putting the workspace's notes and people's review notes on a library project's clips, as
// Resolve clip markers inside the project: a marked copy of the project replaces it when any
// clip's markers change, and the project's `Local` record follows so that the markers alone
// never count as a change made on this PC. The caller holds `library_lock`.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/checkout/clip_markers.hpp"
#include "app/media/ffprobe.hpp"
#include "app/resolve_files/share_places.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

// The clip's frame rate (above 0), from the system's media reader, else from the external
// prober of find_ffmpeg_dir; none when neither gives one.
boost::asio::awaitable<std::optional<double>> probe_frame_rate(core::App& app,
                                                               std::filesystem::path path);

// Answers the number of markers placed (0 when the project was left as it was), or the error's
// text as the activity shows it. `places` are the workspace's share places; `project` is the
// workspace project whose notes go on the clips and whose `Local` record follows the copy, which
// a read-only opening leaves alone.
boost::asio::awaitable<base::Result<std::uint64_t>> put_notes_on_clips(
    std::filesystem::path project_folder, const std::vector<resolve_files::SharePlace>& places,
    std::string project, std::filesystem::path library_root, core::AppState& state,
    std::int64_t workspace, core::App& app, bool read_only);

}  // namespace montaro::checkout
