// The MP4 sound-track extractor against `ffmpeg -map 0:a:N -c copy` writing the same two tracks of
// the same clip in one run; it aims to take no longer (ratio ≤ 1.0). Both read a warm file.
//
// MP4_BENCH_SECONDS (60) seconds of MP4_BENCH_SIZE (1920x1080) 25 fps H.264 with two AAC tracks,
// made once by ffmpeg; MP4_BENCH_RUNS (5) runs of each, the median counted.

#include <algorithm>
#include <iostream>
#include <vector>

#include "app/media/mp4_extract.hpp"
#include "app/media/testing/media_run.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

int run() {
  const std::uint64_t seconds = env_number("MP4_BENCH_SECONDS", 60);
  const std::uint64_t runs = std::max<std::uint64_t>(1, env_number("MP4_BENCH_RUNS", 5));
  const char* size_env = std::getenv("MP4_BENCH_SIZE");
  const std::string size = size_env != nullptr && *size_env != '\0' ? size_env : "1920x1080";
  BenchDir dir("mp4-extract");
  const fs::path clip = dir.path() / "clip.mov";
  auto made = Clock::now();
  if (!media::testing::make_clip(clip.string(), static_cast<double>(seconds), {440, 660}, {},
                                 size)) {
    die("ffmpeg couldn't make the clip");
  }
  std::cout << "clip: " << seconds << " s of " << size << ", " << fs::file_size(clip) / (1 << 20)
            << " MiB, made in " << seconds_since(made) << " s\n";

  const std::vector<fs::path> ours{dir.path() / "track1.m4a", dir.path() / "track2.m4a"};
  const std::vector<fs::path> theirs{dir.path() / "copy1.m4a", dir.path() / "copy2.m4a"};
  const std::vector<std::string> copy_args{"-i",   clip.string(),      "-map", "0:a:0", "-c",
                                           "copy", theirs[0].string(), "-map", "0:a:1", "-c",
                                           "copy", theirs[1].string()};
  // Once each before timing, so both read the clip from the cache, and the tracks are checked.
  must(media::extract_aac_tracks(clip, ours, 1, {}), "extracting");
  if (!media::testing::run_ffmpeg(copy_args)) die("ffmpeg's copy failed");
  for (int i = 0; i < 2; ++i) {
    if (media::testing::packet_hashes(ours[i].string(), 0) !=
        media::testing::packet_hashes(theirs[i].string(), 0)) {
      die("track " + std::to_string(i + 1) + " differs from ffmpeg's copy");
    }
  }

  std::vector<double> extract_times, ffmpeg_times;
  for (std::uint64_t r = 0; r < runs; ++r) {
    auto start = Clock::now();
    must(media::extract_aac_tracks(clip, ours, 1, {}), "extracting");
    extract_times.push_back(seconds_since(start));
    start = Clock::now();
    if (!media::testing::run_ffmpeg(copy_args)) die("ffmpeg's copy failed");
    ffmpeg_times.push_back(seconds_since(start));
  }
  const double extract = median_of(extract_times);
  const double ffmpeg = median_of(ffmpeg_times);
  std::cout << "extract_aac_tracks, two tracks: " << extract << " s\n"
            << "ffmpeg -map 0:a:N -c copy, two tracks in one run: " << ffmpeg << " s\n"
            << "ratio: " << extract / ffmpeg << " (goal <= 1.0)\n";
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
