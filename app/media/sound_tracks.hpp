#pragma once
// The sound step of preparing one clip for review: the track files (by the MP4 extractor when it
// can, else by the encoder), then the waveform bytes and levels of every sound stream.
//
// The clip's status entry is told through `SoundReporter`, which the preparation job fills; its
// calls may come from any thread, the percent from several at once.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/media/ffmpeg_run.hpp"
#include "app/media/picture_kind.hpp"
#include "app/media/probe.hpp"
#include "app/media/waveform.hpp"
#include "base/error.hpp"

namespace montaro::runtime {
class Runtime;
}

namespace montaro::media {

inline constexpr std::string_view k_step_reading_sound = "Reading the sound";
inline constexpr std::string_view k_step_copying_tracks = "Copying the sound tracks";
inline constexpr std::string_view k_step_reading_waveforms = "Reading the sound for the waveforms";
inline constexpr std::string_view k_step_making_thumbnails = "Making thumbnails";

// The sound step's result, copied into the clip's ready record.
struct ReviewSound {
  std::vector<std::filesystem::path> tracks;  // empty when the clip's own sound plays
  std::vector<ByteList> levels;               // one list per sound stream
  std::vector<std::filesystem::path> peaks;   // one file per sound stream
  bool operator==(const ReviewSound&) const = default;
};

// Which fields of the partial ready record a change replaces.
enum class ReadyChange {
  probe_and_tracks,  // the tracks are copied; no waveforms yet
  whole_sound,       // probe, tracks, levels and peaks
};

struct SoundReporter {
  std::function<void(std::string_view step)> step;
  std::function<void(std::uint32_t percent)> percent;
  // Only for a clip whose picture plays directly; the record, when there is one, takes copies.
  std::function<void(ReadyChange change, const Probe& probe, const ReviewSound& sound)> patch_ready;
};

struct SoundInputs {
  std::filesystem::path clip;
  Probe probe;
  std::filesystem::path cache_folder;  // exists already
  Picture picture = Picture::direct;
  std::filesystem::path encoder_folder;
};

// The run, not started, that decodes one track file's sound to PCM on standard output; only the
// first track's (index 0) tells `percent`, in the second half of this step's share of the bar.
FfmpegRun decode_pcm(const std::filesystem::path& track,
                     const std::filesystem::path& encoder_folder,
                     const std::function<void(std::uint32_t)>& percent, std::size_t index,
                     std::uint32_t phase_count, std::uint64_t duration_ms);

// Tells the status entry that the tracks are being copied.
void copy_sound_tracks(const SoundReporter& report);

// Nothing for a clip without sound (nothing written, nothing told); else the step's result or the
// failure text of the encoder run, the extractor's task, or the peaks file that can't be written.
// Files written before a failure stay.
boost::asio::awaitable<base::Result<std::optional<ReviewSound>>> prepare_review_media(
    runtime::Runtime& runtime, SoundInputs in, SoundReporter report);

}  // namespace montaro::media
