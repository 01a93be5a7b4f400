#pragma once
// Thumbnail sheets: JPEG grids of 10 × 10 small frames of a clip, one frame every 10 seconds,
// all made by one encoder run into the clip's cache folder.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace montaro::runtime {
class Runtime;
}

namespace montaro::media {

inline constexpr std::uint32_t k_thumb_interval_seconds = 10;
inline constexpr std::uint32_t k_tile_width = 160;
inline constexpr std::uint32_t k_tile_height = 90;
inline constexpr std::uint32_t k_tiles_across = 10;
inline constexpr std::uint32_t k_tiles_down = 10;

struct ThumbnailRun {
  std::filesystem::path picture;  // the clip itself for "direct", its review copy otherwise
  std::filesystem::path tools;    // the encoder's folder
  std::filesystem::path output;   // the clip's cache folder
  std::uint64_t duration_ms = 0;  // the clip's length; 0 when unknown (no percent then)
  // The run's whole percent, 0 to 99; the job publishes it while its step makes thumbnails.
  std::function<void(std::uint32_t percent)> on_percent;
};

// The encoder's arguments after its fixed head.
std::vector<std::string> thumbnail_args(const std::filesystem::path& picture,
                                        const std::filesystem::path& output);

// The folder's entries whose names (read as text, bad bytes replaced) begin with "thumbs-", by
// full path, sorted; the system's error text when the folder can't be listed.
base::Result<std::vector<std::filesystem::path>> list_sheets(const std::filesystem::path& folder);

// Runs the encoder once and answers the sheets it left, or the run's failure text ("FFmpeg
// stopped: {}" and the like). Sheets written before a failure stay.
boost::asio::awaitable<base::Result<std::vector<std::filesystem::path>>> make_thumbnails(
    runtime::Runtime& runtime, ThumbnailRun run);

}  // namespace montaro::media
