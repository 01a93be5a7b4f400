#pragma once
// The review preparation job: one clip turned into everything the review window needs, inside
// the clip's own cache folder, "ready.json" written last to mark the folder complete. It orders
// the steps (probe, sound, picture, thumbnails) and publishes them into the clip's status entry.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/probe.hpp"
#include "app/media/ready_record.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::media {

inline constexpr std::string_view k_no_ffmpeg_text =
    "FFmpeg isn't installed with this copy of Montaro.";
inline constexpr std::string_view k_step_remuxing = "Copying the picture into MP4";
inline constexpr std::string_view k_step_review_copy = "Making a review copy";
inline constexpr std::string_view k_picture_file = "picture.mp4";

// The job's own choice: with the player library every picture plays as it is (or is copied when
// asked); without it what the probe allows, "direct" turning "copy" when a copy is asked for.
Picture job_picture_kind(const Probe& probe, bool player, bool copy);

// The review copy's height: at most 1080 lines, and even.
std::uint32_t review_copy_height(std::uint32_t height);

// The encoder's arguments after its fixed head for a picture of kind "remux" or "copy".
std::vector<std::string> picture_args(Picture kind, const std::filesystem::path& clip,
                                      const std::filesystem::path& output, std::uint32_t height);

// Where the picture step's percent lies on the bar: the upper half when the sound work (which
// ran before it) took the lower.
struct ProgressWindow {
  std::uint32_t start = 0;
  std::uint32_t span = 100;
  std::uint32_t at(std::uint32_t p) const { return start + p * span / 100; }
};
ProgressWindow picture_window(const Probe& probe);

// The whole job for the clip `path` under `key`: the finished record, or the text for the user.
// Only the one task that holds the preparation lock runs it.
boost::asio::awaitable<base::Result<Ready>> prepare_review_files(core::App& app, std::string key,
                                                                 std::filesystem::path path,
                                                                 bool copy);

}  // namespace montaro::media
