// Review preparation against plain ffmpeg/ffprobe on the same clips, each case printing its
// ratio:
// - `review_prepare` of an H.264 MOV with two AAC tracks until "done", against the same prober
//   and encoder lines run one after another (the tracks copied by `ffmpeg -c copy` where the
//   program uses its extractor); goal <= 1.10.
// - the review copy of an HEVC clip against `ffmpeg -c:v libx264` with the same preset; goal
//   <= 1.05.
//
// REVIEW_BENCH_SECONDS (20) seconds of REVIEW_BENCH_SIZE (1280x720) at 25 fps, made once by
// ffmpeg; REVIEW_BENCH_HEVC_SECONDS (10) of HEVC; REVIEW_BENCH_RUNS (3) runs of each, the median
// counted. The figures: 600 s of 1920x1080, 60 s of HEVC.

#include <algorithm>
#include <iostream>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/media/ffmpeg_run.hpp"
#include "app/media/ffprobe.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/media/prepare_clip.hpp"
#include "app/media/prepare_job.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/review_cache.hpp"
#include "app/media/sound_tracks.hpp"
#include "app/media/testing/media_run.hpp"
#include "app/media/thumb_sheet.hpp"
#include "app/media/tool_table.hpp"
#include "app/media/tools.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "bench/bench_state.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

// One encoder line as the program runs it: the fixed head, the allow lists before each input.
std::vector<std::string> encoder_line(std::vector<std::string> args) {
  std::vector<std::string> line = media::ffmpeg_head();
  const auto guarded = media::guard_inputs(std::move(args));
  if (!guarded) die(guarded.error().full_text());
  line.insert(line.end(), guarded->begin(), guarded->end());
  return line;
}

void run_line(const std::string& program, std::vector<std::string> args) {
  if (!media::testing::run_tool(program, std::move(args))) die(program + " failed in the script");
}

int run() {
  const std::uint64_t seconds = env_number("REVIEW_BENCH_SECONDS", 20);
  const std::uint64_t hevc_seconds = env_number("REVIEW_BENCH_HEVC_SECONDS", 10);
  const std::uint64_t runs = std::max<std::uint64_t>(1, env_number("REVIEW_BENCH_RUNS", 3));
  const char* size_env = std::getenv("REVIEW_BENCH_SIZE");
  const std::string size = size_env != nullptr && *size_env != '\0' ? size_env : "1280x720";
  BenchDir dir("review-prepare");
  const fs::path tools = "/usr/bin";
  const fs::path clip = dir.path() / "clip.mov";
  auto made = Clock::now();
  if (!media::testing::make_clip(clip.string(), static_cast<double>(seconds), {440, 660}, {},
                                 size)) {
    die("ffmpeg couldn't make the clip");
  }
  std::cout << "clip: " << seconds << " s of " << size << " H.264 with two AAC tracks, "
            << fs::file_size(clip) / (1 << 20) << " MiB, made in " << seconds_since(made) << " s\n";

  runtime::Runtime runtime;
  core::App app(runtime);
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  app.install_state(bench_state(data));
  const fs::path cache_root = media::review_cache_root(data);

  auto prepare_once = [&] {
    media::PrepareRequest request{clip, std::nullopt, false, false};
    auto first =
        runtime::wait_for_coroutine(runtime, media::prepare_review_clip(app, std::move(request)));
    if (!first) die(first.error().full_text());
    (void)base::lock_blocking(media::prepare_lock());
    const auto done =
        media::prepare_status_map().lookup(media::media_cache_key(clip, std::nullopt));
    if (!done || done->status != "done")
      die("the preparation ended " + (done ? done->error.value_or(done->status) : "unseen"));
  };
  auto forget = [&] {
    if (!media::prepare_status_map().clear_unless_working()) die("a job still works");
    must(media::delete_review_cache(cache_root), "emptying the cache");
  };

  // The same lines one after another, into a folder of the script's own.
  const fs::path script = dir.path() / "script";
  const std::string duration_probe =
      media::testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                           "csv=p=0", clip.string()})
          .value_or("0");
  const auto duration_ms = static_cast<std::uint64_t>(std::stod(duration_probe) * 1000);
  const std::vector<fs::path> tracks{script / "track1.m4a", script / "track2.m4a"};
  auto script_once = [&] {
    fs::remove_all(script);
    fs::create_directories(script);
    run_line(std::string(media::k_system_prober), media::ffprobe_arguments(clip));
    run_line(media::ffprobe_program(tools).string(), media::ffprobe_arguments(clip));
    run_line(media::ffmpeg_program(tools).string(),
             encoder_line({"-i", clip.string(), "-map", "0:a:0", "-c:a", "copy", tracks[0].string(),
                           "-map", "0:a:1", "-c:a", "copy", tracks[1].string()}));
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      run_line(media::ffmpeg_program(tools).string(),
               encoder_line(media::decode_pcm(tracks[i], tools, {}, i, 1, duration_ms).args));
    }
    run_line(media::ffmpeg_program(tools).string(),
             encoder_line(media::thumbnail_args(clip, script)));
  };

  prepare_once();
  forget();
  script_once();
  std::vector<double> ours, theirs;
  for (std::uint64_t r = 0; r < runs; ++r) {
    auto start = Clock::now();
    prepare_once();
    ours.push_back(seconds_since(start));
    forget();
    start = Clock::now();
    script_once();
    theirs.push_back(seconds_since(start));
  }
  const double prepared = median_of(ours);
  const double scripted = median_of(theirs);
  std::cout << "review_prepare to done: " << prepared << " s\n"
            << "the same lines one after another: " << scripted << " s\n"
            << "ratio: " << prepared / scripted << " (goal <= 1.10)\n";

  const fs::path hevc = dir.path() / "hevc.mov";
  made = Clock::now();
  if (!media::testing::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-t",
                                   std::to_string(hevc_seconds), "-c:v", "libx265", "-preset",
                                   "ultrafast", "-x265-params", "log-level=error", "-pix_fmt",
                                   "yuv420p", hevc.string()})) {
    die("ffmpeg couldn't make the HEVC clip");
  }
  std::cout << "HEVC clip: " << hevc_seconds << " s of " << size << ", made in "
            << seconds_since(made) << " s\n";
  const std::uint32_t height =
      static_cast<std::uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
  const fs::path copy = dir.path() / "picture.mp4";
  const fs::path plain = dir.path() / "plain.mp4";
  auto copy_once = [&] {
    media::FfmpegRun run{tools,
                         media::picture_args(media::Picture::copy, hevc, copy, height),
                         hevc_seconds * 1000,
                         false,
                         {}};
    must(runtime::wait_for_coroutine(runtime, media::run_ffmpeg(runtime, std::move(run))),
         "the review copy");
  };
  const std::vector<std::string> plain_args{
      "-i",          hevc.string(), "-map",
      "0:v:0",       "-an",         "-c:v",
      "libx264",     "-preset",     std::string(media::k_review_copy_preset),
      plain.string()};
  // The same line by hand, to tell the runner's share from the review copy's own arguments (its
  // rate, scale, pixel format and index at the front).
  const std::vector<std::string> same_line = encoder_line(
      media::picture_args(media::Picture::copy, hevc, dir.path() / "same.mp4", height));
  std::vector<double> copies, plains, same;
  for (std::uint64_t r = 0; r < runs; ++r) {
    auto start = Clock::now();
    copy_once();
    copies.push_back(seconds_since(start));
    start = Clock::now();
    run_line(media::ffmpeg_program(tools).string(), same_line);
    same.push_back(seconds_since(start));
    start = Clock::now();
    if (!media::testing::run_ffmpeg(plain_args)) die("ffmpeg's encode failed");
    plains.push_back(seconds_since(start));
  }
  const double ours_copy = median_of(copies);
  const double plain_copy = median_of(plains);
  const double by_hand = median_of(same);
  std::cout << "review copy of HEVC: " << ours_copy << " s\n"
            << "the same line by hand: " << by_hand << " s\n"
            << "ffmpeg -c:v libx264 -preset " << media::k_review_copy_preset << ": " << plain_copy
            << " s\n"
            << "ratio: " << ours_copy / plain_copy
            << " (goal <= 1.05)\n"
            // The review copy's fixed arguments (8 Mb/s instead of the default quality, the
            // pixel-format conversion, the index moved to the front) cost ffmpeg itself this much;
            // the rest is the program's.
            << "of which the review copy's arguments: " << by_hand / plain_copy
            << ", the program's running of them: " << ours_copy / by_hand << "\n";
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
