/*
 * Runs one clip's preparation from start to finish: it finds FFmpeg, remakes the cache folder,
 * probes the clip and picks a picture kind, and that kind decides the route. A direct picture has
 * its sound and thumbnails made at the same time, joined through a shared state; the other kinds
 * go in order, sound, then the picture, then thumbnails of the file just made. Progress goes into
 * the status map under the clip's key, while the record is built locally, written to the folder at
 * the end and returned. A failed step ends the job with its error.
 */
#include "app/media/prepare_job.hpp"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/core/app.hpp"
#include "app/media/ffmpeg_run.hpp"
#include "app/media/ffprobe.hpp"
#include "app/media/file_write.hpp"
#include "app/media/picture_kind.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/review_cache.hpp"
#include "app/media/sound_tracks.hpp"
#include "app/media/thumb_sheet.hpp"
#include "app/media/tool_table.hpp"
#include "app/media/tools.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/remove_tree.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

using SoundResult = base::Result<std::optional<ReviewSound>>;
using SheetsResult = base::Result<std::vector<fs::path>>;

// The sound work and the thumbnails of a clip that plays directly, run side by side; both run
// to their end, whatever the other gives.
struct SideBySide {
  // Guards running, waiter and fault. The two results are set without it: each is written by one
  // coroutine before that side's end_one(), and read only after both sides have ended.
  std::mutex mutex;
  std::optional<SoundResult> sound;
  std::optional<SheetsResult> sheets;
  std::exception_ptr fault;
  int running = 2;
  std::optional<base::Resume<>> waiter;

  // Counts one side as ended; the second call takes the waiter out, so it can be resumed only
  // once. If the parent has not parked yet there is no waiter, and the parent sees the zero count
  // itself.
  void end_one() {
    std::optional<base::Resume<>> resume;
    {
      const std::lock_guard lock(mutex);
      if (--running == 0) resume = std::exchange(waiter, std::nullopt);
    }
    // Called after the lock is released, so whatever the resumption runs into can't meet a mutex
    // still held here.
    if (resume) (*resume)();
  }
};

boost::asio::awaitable<void> keep_sound(std::shared_ptr<SideBySide> joined,
                                        boost::asio::awaitable<SoundResult> work) {
  // If the work throws, sound stays empty and the exception goes to the completion handler in
  // side_by_side().
  SoundResult result = co_await std::move(work);
  joined->sound.emplace(std::move(result));
}

boost::asio::awaitable<void> keep_sheets(std::shared_ptr<SideBySide> joined,
                                         boost::asio::awaitable<SheetsResult> work) {
  SheetsResult result = co_await std::move(work);
  joined->sheets.emplace(std::move(result));
}

// Starts both works on the caller's executor and suspends until both have ended. A normal return
// means neither threw, so both optionals hold a result, though either result may still be an
// error.
boost::asio::awaitable<std::shared_ptr<SideBySide>> side_by_side(
    boost::asio::awaitable<SoundResult> sound, boost::asio::awaitable<SheetsResult> sheets) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto joined = std::make_shared<SideBySide>();
  auto ended = [joined](std::exception_ptr fault) {
    // When both sides throw, the later exception replaces the earlier one, and that one is
    // rethrown to the caller.
    if (fault) {
      const std::lock_guard lock(joined->mutex);
      joined->fault = fault;
    }
    joined->end_one();
  };
  boost::asio::co_spawn(executor, keep_sound(joined, std::move(sound)), ended);
  boost::asio::co_spawn(executor, keep_sheets(joined, std::move(sheets)), ended);
  auto park = [joined](base::Resume<> resume) {
    {
      // Testing the count and storing the waiter under one lock leaves no gap in which the last
      // side could end and find nobody to wake.
      const std::lock_guard lock(joined->mutex);
      if (joined->running > 0) {
        joined->waiter.emplace(std::move(resume));
        return;
      }
    }
    resume();
  };
  co_await base::async_park<>(boost::asio::use_awaitable, park);
  if (joined->fault) std::rethrow_exception(joined->fault);
  co_return joined;
}

std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) texts.push_back(path.string());
  return texts;
}

// The clip's status entry as the sound step tells it; calls may come from any thread.
SoundReporter entry_reporter(const std::string& key) {
  // The key is captured by value, so the callbacks don't depend on the caller's string staying
  // alive.
  return {[key](std::string_view step) { prepare_status_map().set_step(key, step); },
          [key](std::uint32_t percent) { prepare_status_map().set_percent(key, percent); },
          [key](ReadyChange change, const Probe& probe, const ReviewSound& sound) {
            prepare_status_map().change(key, [&](PrepareStatus& entry) {
              // An entry without a preliminary record has nothing to update. Otherwise the probe
              // and tracks are refreshed on each change, but levels and peaks only once the whole
              // sound is there.
              if (!entry.ready) return;
              entry.ready->probe = probe;
              entry.ready->tracks = path_texts(sound.tracks);
              if (change == ReadyChange::whole_sound) {
                entry.ready->levels = sound.levels;
                entry.ready->peaks = path_texts(sound.peaks);
              }
            });
          }};
}

// The thumbnails' percent, shown only while the entry's step is theirs: for a clip that plays
// directly the sound work's percent stands until it hands the step over.
std::function<void(std::uint32_t)> thumbnail_percent(const std::string& key) {
  return [key](std::uint32_t percent) {
    prepare_status_map().change(key, [percent](PrepareStatus& entry) {
      if (entry.step == k_step_making_thumbnails) entry.percent = percent;
    });
  };
}

base::Error system_error(const std::error_code& code) { return base::Error(code.message(), code); }

// Empties the clip's folder (a failure to delete is no failure) and makes it again.
base::Status fresh_folder(const fs::path& folder) {
  (void)base::remove_tree_no_follow_reason(folder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The error code is tested, not the returned bool, which is also false when the folder already
  // exists, as it may after a failed delete.
  if (ec) return base::fail(system_error(ec));
  return {};
}

}  // namespace

// With the player the probe matters only for whether there is a picture, so remux never comes up.
// Without it a copy request changes direct alone: a remux stays a remux.
Picture job_picture_kind(const Probe& probe, bool player, bool copy) {
  if (player) {
    if (!probe.video) return Picture::none;
    return copy ? Picture::copy : Picture::direct;
  }
  const Picture kind = picture_kind_of(probe);
  return kind == Picture::direct && copy ? Picture::copy : kind;
}

std::uint32_t review_copy_height(std::uint32_t height) {
  const std::uint32_t capped = height > 1080 ? 1080 : height;
  return capped - capped % 2;
}

// The height counts only for a re-encode: 719 gives "scale=-2:718", where -2 keeps the aspect
// ratio with an even width. The output path must stay last, since FFmpeg applies options to the
// file named after them.
std::vector<std::string> picture_args(Picture kind, const fs::path& clip, const fs::path& output,
                                      std::uint32_t height) {
  std::vector<std::string> args{"-i", clip.string(), "-map", "0:v:0", "-an", "-sn", "-dn"};
  if (kind == Picture::remux) {
    args.insert(args.end(), {"-c:v", "copy"});
  } else {
    args.insert(args.end(), {"-vf", "scale=-2:" + std::to_string(review_copy_height(height))});
    const std::vector<std::string> encoder = h264_encoder_args();
    args.insert(args.end(), encoder.begin(), encoder.end());
    args.insert(args.end(), {"-preset", std::string(k_review_copy_preset)});
  }
  args.insert(args.end(), {"-movflags", "+faststart", output.string()});
  return args;
}

// With sound, 40 percent of the picture work shows as 50 + 40 * 50 / 100 = 70; without sound it
// shows as 40.
ProgressWindow picture_window(const Probe& probe) {
  return probe.audio.empty() ? ProgressWindow{0, 100} : ProgressWindow{50, 50};
}

// The key and path are taken by value because the coroutine uses them after suspending; app is a
// reference and must outlive the job.
boost::asio::awaitable<base::Result<Ready>> prepare_review_files(core::App& app, std::string key,
                                                                 fs::path path, bool copy) {
  runtime::Runtime& runtime = app.runtime();
  auto find_tools = [] { return find_ffmpeg_dir(); };
  const std::optional<fs::path> tools = co_await runtime::spawn_blocking(runtime, find_tools);
  if (!tools) co_return base::fail(std::string(k_no_ffmpeg_text));

  const fs::path folder = review_cache_dir(*app.state(), key);
  auto make_folder = [folder] { return fresh_folder(folder); };
  if (auto made = co_await runtime::spawn_blocking(runtime, make_folder); !made) {
    co_return base::fail(std::move(made.error()));
  }

  auto probing = run_ffprobe(app, *tools, path);
  base::Result<Probe> probed = co_await std::move(probing);
  if (!probed) co_return base::fail(std::move(probed.error()));
  const Probe& probe = *probed;

  auto find_player = [] { return find_mpv_dir().has_value(); };
  const bool player = co_await runtime::spawn_blocking(runtime, find_player);
  const Picture kind = job_picture_kind(probe, player, copy);

  Ready record;
  record.probe = probe;
  record.picture = kind;
  // A direct picture is played from the clip itself. For the other kinds video stays empty until a
  // picture file has been made.
  if (kind == Picture::direct) record.video = path.string();

  SoundInputs sound_in{path, probe, folder, kind, *tools};
  std::optional<ReviewSound> sound;
  std::vector<fs::path> sheets;
  // Nothing has to be encoded first here, so the thumbnails can read the original clip while the
  // sound work runs.
  if (kind == Picture::direct) {
    ThumbnailRun thumbs{path, *tools, folder, probe.duration_ms, thumbnail_percent(key)};
    auto both = side_by_side(prepare_review_media(runtime, std::move(sound_in), entry_reporter(key)),
                             make_thumbnails(runtime, std::move(thumbs)));
    std::shared_ptr<SideBySide> joined = co_await std::move(both);
    // Both works have ended by now; if both failed, the sound's error is the one reported.
    if (!*joined->sound) co_return base::fail(std::move(joined->sound->error()));
    if (!*joined->sheets) co_return base::fail(std::move(joined->sheets->error()));
    // The first star opens the optional in the shared state, the second the result, leaving the
    // optional sound.
    sound = std::move(**joined->sound);
    sheets = std::move(**joined->sheets);
  } else {
    auto sounding = prepare_review_media(runtime, std::move(sound_in), entry_reporter(key));
    SoundResult sounded = co_await std::move(sounding);
    if (!sounded) co_return base::fail(std::move(sounded.error()));
    sound = std::move(*sounded);

    // The height is read from probe.video unchecked below, so a kind that enters this branch must
    // come from a probe with a picture.
    if (picture_to_be_made(kind)) {
      prepare_status_map().set_step(key, kind == Picture::remux ? k_step_remuxing
                                                                : k_step_review_copy);
      const fs::path picture = folder / k_picture_file;
      const ProgressWindow window = picture_window(probe);
      FfmpegRun run{*tools, picture_args(kind, path, picture, probe.video->height),
                    probe.duration_ms, false, [key, window](std::uint32_t p) {
                      prepare_status_map().set_percent(key, window.at(p));
                    }};
      auto copying = run_ffmpeg(app, std::move(run));
      if (auto copied = co_await std::move(copying); !copied) {
        co_return base::fail(std::move(copied.error()));
      }
      record.video = picture.string();
    }
    // The thumbnails are taken from the new picture file, so this has to follow the picture step;
    // a clip with no picture skips it.
    if (record.video && kind != Picture::none) {
      prepare_status_map().set_step(key, k_step_making_thumbnails);
      ThumbnailRun thumbs{*record.video, *tools, folder, probe.duration_ms, thumbnail_percent(key)};
      auto making = make_thumbnails(runtime, std::move(thumbs));
      SheetsResult made = co_await std::move(making);
      if (!made) co_return base::fail(std::move(made.error()));
      sheets = std::move(*made);
    }
  }

  if (sound) {
    record.tracks = path_texts(sound->tracks);
    record.levels = std::move(sound->levels);
    record.peaks = path_texts(sound->peaks);
  }
  record.thumbs = path_texts(sheets);

  // Reached only when the steps above have succeeded, so the stored record describes finished
  // files.
  std::string text;
  if (auto written = write_ready(record, text); !written) co_return base::fail(std::move(written.error()));
  auto write = [file = folder / k_ready_file, text = std::move(text)] {
    return write_whole_file(file, text);
  };
  if (auto stored = co_await runtime::spawn_blocking(runtime, write); !stored) {
    co_return base::fail(std::move(stored.error()));
  }
  co_return record;
}

}  // namespace montaro::media
