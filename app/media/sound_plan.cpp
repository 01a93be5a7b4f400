/*
 * Decides how a clip's sound is prepared and builds the FFmpeg arguments for it. `plan_sound`
 * settles whether track files are written and where; `combined_sound_args` turns that plan into a
 * single run that writes them and sends the PCM of all streams to standard output.
 * `track_pcm_args` does the PCM part for one track file, through the same mono filter.
 */
#include "app/media/sound_plan.hpp"

#include <algorithm>

#include "app/media/waveform.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

std::string mono_pcm_filter() {
  const std::string rate = std::to_string(k_pcm_rate);
  return "aresample=" + rate + ",aformat=sample_fmts=s16:sample_rates=" + rate +
         ":channel_layouts=mono";
}

// Numbers start at 1 while streams start at 0: stream 0 gets "track1.m4a".
std::vector<fs::path> numbered(std::size_t count, const fs::path& folder, const char* stem,
                               const char* ext) {
  std::vector<fs::path> paths;
  for (std::size_t n = 1; n <= count; ++n)
    paths.push_back(folder / (stem + std::to_string(n) + ext));
  return paths;
}

}  // namespace

SoundPlan plan_sound(const Probe& probe, Picture picture, const fs::path& cache_folder) {
  SoundPlan plan;
  plan.phase_count = picture_to_be_made(picture) ? 2 : 1;
  plan.copy_needed = needs_sound_tracks(probe) || picture_to_be_made(picture);
  // `tracks` stays empty here, and `combined_sound_args` reads it only when `copy_needed` is set.
  if (!plan.copy_needed) return plan;
  plan.tracks = numbered(probe.audio.size(), cache_folder, "track", ".m4a");
  plan.by_extractor = format_names_any(probe.format, {"mov", "mp4"}) &&
                      std::all_of(probe.audio.begin(), probe.audio.end(),
                                  [](const Audio& a) { return a.codec == "aac"; });
  return plan;
}

std::vector<fs::path> peaks_paths(std::size_t streams, const fs::path& cache_folder) {
  return numbered(streams, cache_folder, "peaks", ".bin");
}

// Two streams give "[0:a:0]...[l0];[0:a:1]...[l1];[l0][l1]amerge=inputs=2[lv]". `amerge` ends with
// its shortest input, so the streams are first padded to the clip's length; a single stream needs
// neither step.
std::string sound_graph(std::size_t streams, std::uint64_t duration_ms) {
  std::string graph;
  std::string labels;
  // Padding is counted in output samples, which are exact at this rate.
  const std::string pad = streams > 1 && duration_ms > 0
                              ? ",apad=whole_len=" + std::to_string(duration_ms * k_pcm_rate / 1000)
                              : "";
  for (std::size_t i = 0; i < streams; ++i) {
    const std::string label = "[l" + std::to_string(i) + "]";
    if (i > 0) graph += ';';
    graph += "[0:a:" + std::to_string(i) + "]" + mono_pcm_filter() + pad + label;
    labels += label;
  }
  if (streams > 1) graph += ";" + labels + "amerge=inputs=" + std::to_string(streams) + "[lv]";
  return graph;
}

std::vector<std::string> combined_sound_args(const fs::path& clip, const Probe& probe,
                                             const SoundPlan& plan) {
  const std::size_t streams = probe.audio.size();
  std::vector<std::string> args{"-discard:v",
                                "all",
                                "-i",
                                clip.string(),
                                "-filter_complex",
                                sound_graph(streams, probe.duration_ms)};
  if (plan.copy_needed) {
    for (std::size_t i = 0; i < streams; ++i) {
      // FFmpeg's output options hold only for the next output file, so each track repeats its own
      // map and codec.
      args.insert(args.end(), {"-map", "0:a:" + std::to_string(i)});
      if (probe.audio[i].codec == "aac") {
        args.insert(args.end(), {"-c:a", "copy"});
      } else {
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "160k"});
      }
      args.push_back(plan.tracks[i].string());
    }
  }
  // The label must be the one `sound_graph` left open. At least one stream is expected, as an
  // empty graph has no label to map.
  args.insert(args.end(), {"-map", streams == 1 ? "[l0]" : "[lv]", "-c:a", "pcm_s16le", "-f",
                           "s16le", "pipe:1"});
  return args;
}

std::vector<std::string> track_pcm_args(const fs::path& track) {
  return {"-i",        track.string(), "-af",   mono_pcm_filter(), "-c:a",
          "pcm_s16le", "-f",           "s16le", "pipe:1"};
}

}  // namespace montaro::media
