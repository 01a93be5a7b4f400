/*
 * Answers a review request from the first source that can: the cached record, what works without
 * the encoder, the entry of a job already known, or a new job. File checks and tool searches run
 * on blocking threads, so the coroutine doesn't stall its executor. A new job is spawned and not
 * awaited; the caller gets a waiting status, with a preliminary record if the clip can already be
 * shown. The job queues on prepare_lock and writes its outcome to the shared status map, where
 * later calls for the same key find it.
 */
#include "app/media/prepare_clip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <system_error>
#include <variant>

#include "app/core/app.hpp"
#include "app/media/ffprobe.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/media/picture_kind.hpp"
#include "app/media/prepare_job.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/ready_record.hpp"
#include "app/media/review_cache.hpp"
#include "app/media/tools.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/async_mutex.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

// A record that is used again is kept by the start-up clean-up for another 30 days. Failures
// are no matter: the answer stands.
void touch_ready(const fs::path& file) {
  // O_NOFOLLOW makes the open fail on a symbolic link, so the target of one keeps its time.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  (void)::futimens(fd, nullptr);
  ::close(fd);
}

bool is_clip_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overload turns a failed lookup into false instead of an exception, and it
  // follows links, so a link to a regular file passes.
  return path.is_absolute() && fs::is_regular_file(path, ec);
}

Picture own_picture(bool player, const Probe& probe) {
  if (player) return probe.video ? Picture::direct : Picture::none;
  return picture_kind_of(probe);
}

// What needs the encoder, or none.
std::optional<std::string> encoder_need(bool copy, const std::optional<Probe>& probe) {
  // A requested copy comes first: it needs the picture encoder even when the probe failed.
  if (copy) return "picture";
  if (!probe) return "format";
  switch (picture_kind_of(*probe)) {
    case Picture::remux:
      return "format";
    case Picture::copy:
      return "picture";
    case Picture::direct:
    case Picture::none:
      break;
  }
  // Reached only for pictures that need no work of their own, so the sound files are all that is
  // left to ask for.
  if (needs_sound_tracks(*probe)) return "tracks";
  return std::nullopt;
}

boost::asio::awaitable<void> review_prepare_task(core::App& app, std::string key, fs::path path,
                                                 bool copy) {
  co_await prepare_lock().async_lock(boost::asio::use_awaitable);
  // Takes over the lock just awaited and keeps it until the function ends, so the outcome is in
  // the map before the next job starts.
  const base::AsyncMutex::Guard held(prepare_lock());
  prepare_status_map().change(key, [](PrepareStatus& entry) {
    entry.status = std::string(k_status_working);
  });
  base::Result<Ready> outcome = base::fail(std::string("The preparation stopped."));
  try {
    auto job = prepare_review_files(app, key, path, copy);
    outcome = co_await std::move(job);
  } catch (const std::exception& fault) {
    // A fault of the job is the clip's failure, not the lock's: the next clip still gets its turn.
    outcome = base::fail(std::string("The preparation stopped: ") + fault.what());
  }
  if (outcome) {
    // The finished status replaces the entry whole, so nothing of the preliminary record stays
    // behind.
    PrepareStatus done = status_of(k_status_done, 100);
    done.ready = std::move(*outcome);
    prepare_status_map().replace(key, std::move(done));
  } else {
    std::string error = outcome.error().full_text();
    prepare_status_map().change(key, [&error](PrepareStatus& entry) {
      entry.status = std::string(k_status_failed);
      entry.error = std::move(error);
    });
  }
}

}  // namespace

base::AsyncMutex& prepare_lock() {
  static base::AsyncMutex lock;
  return lock;
}

Ready direct_ready(const fs::path& path, bool player, const Probe& probe) {
  Ready record;
  record.probe = probe;
  record.picture = own_picture(player, probe);
  // A remux or copy kind leaves `video` unset, because the clip itself isn't what gets played for
  // those.
  if (probe.video && record.picture == Picture::direct) record.video = path.string();
  return record;
}

PrepareStatus without_encoder(const fs::path& path, bool player, bool copy,
                              const std::optional<Probe>& probe) {
  const std::optional<std::string> need = encoder_need(copy, probe);
  if (probe && !need) {
    PrepareStatus done = status_of(k_status_done, 100);
    done.ready = direct_ready(path, player, *probe);
    return done;
  }
  PrepareStatus status = status_of(k_status_needs_ffmpeg);
  status.needs = need;
  // A clip may be playable and still need the encoder, as with two aac tracks in a mov; it then
  // gets its record along with the need. When a copy was asked for, the clip itself is no answer.
  if (probe && !copy) {
    const Picture shown = own_picture(player, *probe);
    if (shown == Picture::direct || shown == Picture::none) {
      status.ready = direct_ready(path, player, *probe);
    }
  }
  return status;
}

boost::asio::awaitable<base::Result<PrepareStatus>> prepare_review_clip(core::App& app,
                                                                        PrepareRequest request) {
  runtime::Runtime& runtime = app.runtime();
  const fs::path path = request.path;
  auto check = [path] { return is_clip_file(path); };
  if (!co_await runtime::spawn_blocking(runtime, check)) {
    co_return base::fail(std::string(k_not_reviewable_text));
  }
  const std::optional<std::string_view> sha256 =
      request.sha256 ? std::optional<std::string_view>(*request.sha256) : std::nullopt;
  const std::string key = media_cache_key(path, sha256);
  const fs::path folder = review_cache_dir(*app.state(), key);

  const bool copy = request.copy;
  auto cached = [folder, path, copy] {
    std::optional<Ready> record = read_cached_ready(folder, path, copy);
    if (record) touch_ready(folder / k_ready_file);
    return record;
  };
  if (std::optional<Ready> record = co_await runtime::spawn_blocking(runtime, cached)) {
    PrepareStatus done = status_of(k_status_done, 100);
    done.ready = std::move(*record);
    co_return done;
  }

  auto find_tools = [] { return find_ffmpeg_dir().has_value(); };
  const bool tools = co_await runtime::spawn_blocking(runtime, find_tools);
  auto find_player = [] { return find_mpv_dir().has_value(); };
  const bool player = co_await runtime::spawn_blocking(runtime, find_player);

  // Gets the app and the path as parameters, with no captures: a coroutine keeps its parameters in
  // its frame, while captures stay in the lambda object.
  auto first_probe = [](core::App& on, fs::path clip) -> boost::asio::awaitable<std::optional<Probe>> {
    auto probing = probe_with_media_foundation(on.runtime(), on.timers(), std::move(clip));
    base::Result<Probe> probed = co_await std::move(probing);
    if (!probed) co_return std::nullopt;
    co_return std::move(*probed);
  };

  if (!tools) {
    auto probing = first_probe(app, path);
    const std::optional<Probe> probe = co_await std::move(probing);
    co_return without_encoder(path, player, copy, probe);
  }

  // The map's lock is not held across the probe: the mark this caller holds keeps a second call
  // for the clip from starting a second job meanwhile.
  auto joined = prepare_status_map().join_or_start(key, request.again);
  if (auto* answer = std::get_if<PrepareStatus>(&joined)) co_return std::move(*answer);
  auto& start = std::get<PrepareStatusMap::Start>(joined);

  auto probing = first_probe(app, path);
  const std::optional<Probe> probe = co_await std::move(probing);
  PrepareStatus waiting = waiting_status();
  if (probe && !copy) {
    const bool shown_directly = player ? probe->video.has_value()
                                       : picture_kind_of(*probe) == Picture::direct;
    if (shown_directly) {
      Ready preliminary;
      preliminary.probe = *probe;
      preliminary.picture = Picture::direct;
      preliminary.video = path.string();
      waiting.ready = std::move(preliminary);
    }
  }
  // Has to come before the spawn: the job may start on another thread at once, and a later store
  // could put "waiting" over its "working".
  start.store(waiting);

  boost::asio::co_spawn(boost::asio::make_strand(runtime::io_context(runtime)),
                        review_prepare_task(app, key, path, copy),
                        [](const std::exception_ptr& fault) {
                          // Exceptions from the preparation become a failed status inside the
                          // task; one that still gets out is rethrown into the io_context's run
                          // instead of being lost.
                          if (fault) std::rethrow_exception(fault);
                        });
  co_return waiting;
}

}  // namespace montaro::media
