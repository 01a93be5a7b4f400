#pragma once
// What the sound step of a review preparation will do for one clip, worked out before anything
// runs: its share of the bar, whether the tracks are copied and by whom, and the encoder's
// command lines. Pure, so every choice can be checked without a child.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/media/picture_kind.hpp"
#include "app/media/probe.hpp"

namespace montaro::media {

struct SoundPlan {
  std::uint32_t phase_count = 1;  // 2 when a picture file is made after this step
  bool copy_needed = false;
  std::vector<std::filesystem::path> tracks;  // "track1.m4a" …, empty when no copy is needed
  bool by_extractor = false;                  // the copy is tried with the MP4 extractor first
};

// For a probe that has at least one sound stream.
SoundPlan plan_sound(const Probe& probe, Picture picture,
                     const std::filesystem::path& cache_folder);

// "peaks{n}.bin" for every sound stream, n from 1.
std::vector<std::filesystem::path> peaks_paths(std::size_t streams,
                                               const std::filesystem::path& cache_folder);

// The filter graph that turns every sound stream into 2000 Hz mono, merged into one output of
// `streams` channels when there are several. With several, each chain is padded with silence to
// `duration_ms` first (when known), since the merge ends with its shortest input.
std::string sound_graph(std::size_t streams, std::uint64_t duration_ms);

// The job arguments of the one encoder run that reads the clip once: the track copies (when
// planned) and the PCM of every stream on standard output.
std::vector<std::string> combined_sound_args(const std::filesystem::path& clip, const Probe& probe,
                                             const SoundPlan& plan);

// The job arguments that decode one track file's default sound stream to PCM on standard output.
std::vector<std::string> track_pcm_args(const std::filesystem::path& track);

}  // namespace montaro::media
