/*
 * Turns a clip's sound streams into track files, peaks files and levels, along one of two paths.
 * When the plan asks for a copy and picks the extractor, the tracks are copied on the blocking
 * pool and then decoded by one FFmpeg run per track. Otherwise, or when the extractor returns an
 * error, a single FFmpeg run reads the clip, writes the planned tracks and sends the merged PCM to
 * standard output. Both paths fill the same Waveforms, and the peaks are written before the levels
 * enter the result.
 */
#include "app/media/sound_tracks.hpp"

#include <exception>
#include <iostream>
#include <memory>

#include "app/media/ffmpeg_run.hpp"
#include "app/media/file_write.hpp"
#include "app/media/mp4_extract.hpp"
#include "app/media/sound_decode.hpp"
#include "app/media/sound_plan.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

// Parallel lists: entry i of both belongs to sound stream i of the clip, the order in which the
// peaks paths are numbered.
struct Waveforms {
  std::vector<ByteList> peaks;
  std::vector<ByteList> levels;
};

// `channels` must match how the PCM was made: 1 for a decoded track file, or the stream count for
// the combined run, where each stream has become one interleaved channel.
Waveforms measure_pcm(std::string_view pcm, std::size_t channels) {
  const auto samples = pcm_samples(pcm);
  return {track_peaks(samples, channels), track_levels(samples, channels)};
}

// Created or replaced whole; the system's text when that fails.
base::Status write_all_peaks(const std::vector<fs::path>& paths,
                             const std::vector<ByteList>& peaks) {
  // Needs an entry in `peaks` for each path. The first failure ends the loop, so files already
  // written stay and later ones aren't attempted.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view bytes(reinterpret_cast<const char*>(peaks[i].data()), peaks[i].size());
    if (auto written = write_whole_file(paths[i], bytes); !written) return written;
  }
  return {};
}

// The extractor on the blocking pool: its own answer, or the failure of the task itself.
struct ExtractOutcome {
  base::Status extracted;
  std::optional<std::string> task_fault;
};

// The references must stay valid until the await ends; the caller's coroutine frame holds what
// they refer to.
boost::asio::awaitable<ExtractOutcome> extract_on_pool(runtime::Runtime& runtime,
                                                       const SoundInputs& in, const SoundPlan& plan,
                                                       const SoundReporter& report) {
  // The job takes its own copies because it runs on another thread.
  auto work = [clip = in.clip, tracks = plan.tracks, phases = plan.phase_count,
               percent = report.percent] {
    return extract_aac_tracks(clip, tracks, phases, percent);
  };
  try {
    auto extracted = co_await runtime::spawn_blocking(runtime, work);
    co_return ExtractOutcome{std::move(extracted), std::nullopt};
  } catch (const std::exception& fault) {
    // The empty status here reads as success, so the caller has to look at task_fault before it
    // looks at `extracted`.
    co_return ExtractOutcome{{},
                             std::string("The sound tracks couldn't be copied: ") + fault.what()};
  }
}

}  // namespace

FfmpegRun decode_pcm(const fs::path& track, const fs::path& encoder_folder,
                     const std::function<void(std::uint32_t)>& percent, std::size_t index,
                     std::uint32_t phase_count, std::uint64_t duration_ms) {
  FfmpegRun run{encoder_folder, track_pcm_args(track), duration_ms, true, {}};
  // Only the first decode moves the bar, over the half the extractor left.
  if (index == 0) {
    // `percent` is captured by value because the run is started after this function has returned.
    // With one phase, p from 0 to 99 becomes 50 to 99; with two phases it becomes 25 to 49, as 25
    // + 99 / 4 is 49 in whole numbers.
    run.on_progress = [percent, phase_count](std::uint32_t p) {
      percent(50 / phase_count + p / (2 * phase_count));
    };
  }
  return run;
}

void copy_sound_tracks(const SoundReporter& report) { report.step(k_step_copying_tracks); }

boost::asio::awaitable<base::Result<std::optional<ReviewSound>>> prepare_review_media(
    runtime::Runtime& runtime, SoundInputs in, SoundReporter report) {
  const std::size_t streams = in.probe.audio.size();
  if (streams == 0) co_return std::optional<ReviewSound>();
  report.step(k_step_reading_sound);
  const SoundPlan plan = plan_sound(in.probe, in.picture, in.cache_folder);
  const bool direct = in.picture == Picture::direct;
  ReviewSound sound{plan.tracks, {}, peaks_paths(streams, in.cache_folder)};

  bool copied_by_extractor = false;
  if (plan.copy_needed && plan.by_extractor) {
    copy_sound_tracks(report);
    auto extracting = extract_on_pool(runtime, in, plan, report);
    ExtractOutcome outcome = co_await std::move(extracting);
    // A fault of the task ends the whole step, whereas an error returned by the extractor only
    // moves the work to the encoder below.
    if (outcome.task_fault) co_return base::fail(std::move(*outcome.task_fault));
    if (outcome.extracted) {
      copied_by_extractor = true;
      // `sound` has no levels yet, but its track files are complete, so they can be offered before
      // the decodes finish.
      if (direct) report.patch_ready(ReadyChange::probe_and_tracks, in.probe, sound);
      report.step(k_step_reading_waveforms);
    } else {
      std::cerr << "review: copying the tracks of " << in.clip.string()
                << " by FFmpeg instead: " << outcome.extracted.error().full_text() << "\n";
    }
  }

  const std::uint32_t phases = plan.phase_count;
  Waveforms waves;
  if (copied_by_extractor) {
    std::vector<FfmpegRun> runs;
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
      runs.push_back(decode_pcm(plan.tracks[i], in.encoder_folder, report.percent, i, phases,
                                in.probe.duration_ms));
    }
    auto decoding = run_ffmpeg_together(runtime, std::move(runs));
    auto decoded = co_await std::move(decoding);
    if (!decoded) co_return base::fail(std::move(decoded.error()));
    // Results are matched to streams by position alone, so they must come in the order of `runs`.
    for (const std::string& pcm : *decoded) {
      Waveforms one = measure_pcm(pcm, 1);
      waves.peaks.push_back(std::move(one.peaks.front()));
      waves.levels.push_back(std::move(one.levels.front()));
    }
  } else {
    // This one run does the copying and the decoding together, so it covers the step's whole
    // share: with two phases, 99 becomes 49.
    FfmpegRun run{in.encoder_folder, combined_sound_args(in.clip, in.probe, plan),
                  in.probe.duration_ms, true,
                  [percent = report.percent, phases](std::uint32_t p) { percent(p / phases); }};
    auto running = run_ffmpeg(runtime, std::move(run));
    auto pcm = co_await std::move(running);
    if (!pcm) co_return base::fail(std::move(pcm.error()));
    waves = measure_pcm(*pcm, streams);
  }

  // The paths are copied because `sound` is still needed afterwards; the peaks are moved, as only
  // the levels are used from here on.
  auto write = [paths = sound.peaks, peaks = std::move(waves.peaks)] {
    return write_all_peaks(paths, peaks);
  };
  auto written = co_await runtime::spawn_blocking(runtime, write);
  if (!written) co_return base::fail(std::move(written.error()));
  sound.levels = std::move(waves.levels);
  if (direct) {
    report.patch_ready(ReadyChange::whole_sound, in.probe, sound);
    report.step(k_step_making_thumbnails);
  }
  co_return std::optional<ReviewSound>(std::move(sound));
}

}  // namespace montaro::media
