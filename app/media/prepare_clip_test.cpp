// Review preparation from the front door to "ready.json", on clips made by ffmpeg and through
// real encoder children: every fixture reaches "done" and ffprobe reads what its record names;
// one clip at a time, one job per clip; failures that leave no record; and the answers without
// the encoder.

#include "app/media/prepare_clip.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.hpp"
#include "app/media/prepare_job.hpp"
#include "app/media/prepare_status_map.hpp"
#include "app/media/review_cache.hpp"
#include "app/media/testing/media_run.hpp"
#include "app/media/tool_table.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/unique_fd.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::prepare_clip_tests {
namespace {

namespace fs = std::filesystem;

// One frame at 25 frames a second: 1000 / 25 = 40 ms, the slack allowed when lengths are compared.
constexpr double k_frame_ms = 40;

// Inputs that ffmpeg generates itself. They have no end of their own, so the tests add -t, and
// each piece ends in a space because the pieces are joined into one command line.
const std::string k_picture = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
const std::string k_tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
const std::string k_tone2 = "-f lavfi -i sine=frequency=880:sample_rate=48000 ";

// A file's length in milliseconds as ffprobe reads it; -1 when it can't.
double probed_ms(const fs::path& file) {
  auto out = testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                           "csv=p=0", file.string()});
  if (!out || out->empty()) return -1;
  return std::stod(*out) * 1000;
}

std::size_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  // A missing file counts as 0 bytes, so a size check fails with a message instead of throwing.
  return ec ? 0 : static_cast<std::size_t>(size);
}

// Runs the front door on a real runtime with a temporary state. The status map and the one-clip
// lock are shared by the whole process, not owned by the fixture, so a job left running would
// reach into the next test.
class Preparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg";
    app.install_state(t.state);
  }
  // Jobs are detached and refer to `app`, so they must end before the members are destroyed.
  void TearDown() override { wait_for_jobs(); }

  fs::path clip(const std::string& name, const std::string& args) {
    const fs::path path = t.dir / "clips" / name;
    EXPECT_TRUE(test::make_media(args, path)) << args;
    return path;
  }

  base::Result<PrepareStatus> prepare(const fs::path& path, bool again = false, bool copy = false) {
    PrepareRequest request{path, std::nullopt, again, copy};
    return runtime::wait_for_coroutine(runtime, prepare_review_clip(app, std::move(request)));
  }
  PrepareStatus status(const fs::path& path, bool again = false, bool copy = false) {
    auto answered = prepare(path, again, copy);
    EXPECT_TRUE(answered) << answered.error().full_text();
    return answered ? *answered : PrepareStatus{};
  }

  // Returns once every job started so far has ended: no clip waits for its job or is worked on.
  // A job queues for the one-clip lock only once it runs, so taking that lock after the calls
  // could come before a job that was still on its way.
  static void wait_for_jobs() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (prepare_status_map().any_pending()) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a preparation job never ended";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  fs::path folder_of(const fs::path& path) {
    // Made without a hash, as in `prepare`, so that key and folder match the ones the job uses.
    return review_cache_dir(*t.state, media_cache_key(path, std::nullopt));
  }

  // Declaration order matters: members are destroyed from the last to the first, so the app goes
  // before the runtime it refers to, and the state goes last.
  test::TestState t;
  runtime::Runtime runtime{2, 8};
  core::App app{runtime};
};

struct Fixture {
  const char* name;
  std::string args;
  Picture picture;
  std::size_t tracks;  // track files written
  // Counted for the clip's sound streams even where no track file is written, as with the opus in
  // vp9.webm, which plays from the clip itself.
  std::size_t sounds;  // peaks and levels
  bool thumbs;
};

TEST_F(Preparation, EveryFixtureReachesDoneAndFfprobeReadsItsFiles) {
  // The set covers the four picture kinds. Both sounds of two-tracks.mov go to files since there
  // are two; the one PCM track of prores.mov does because its picture is replaced; the opus and
  // the wav stay in their clips. The odd-rotated clip is h264, but its yuv444p isn't among the
  // pixel formats played without encoding, so it is copied.
  const std::vector<Fixture> fixtures{
      {"two-tracks.mov", k_picture + k_tone + k_tone2 + "-t 11 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac", Picture::direct, 2, 2, true},
      {"vp9.webm", k_picture + k_tone + "-t 11 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus", Picture::direct, 0, 1, true},
      {"hevc.ts", k_picture + "-t 11 -c:v libx265 -preset ultrafast -pix_fmt yuv420p -x265-params log-level=error -f mpegts", Picture::remux, 0, 0, true},
      {"prores.mov", k_picture + k_tone + "-t 11 -c:v prores_ks -profile:v 0 -c:a pcm_s16le", Picture::copy, 1, 1, true},
      {"tone.wav", k_tone + "-t 11 -c:a pcm_s16le", Picture::none, 0, 1, false},
      {"picture-only.mp4", k_picture + "-t 11 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", Picture::direct, 0, 0, true},
      {"odd-rotated.mov", "-f lavfi -i testsrc2=size=321x241:rate=25 -t 11 -c:v libx264 -preset ultrafast -pix_fmt yuv444p -metadata:s:v:0 rotate=90", Picture::copy, 0, 0, true},
  };
  std::vector<fs::path> clips;
  for (const Fixture& f : fixtures) {
    clips.push_back(clip(f.name, f.args));
    const PrepareStatus first = status(clips.back());
    // Even the first clip reports waiting, since the call returns the status it made before
    // spawning the job.
    EXPECT_EQ(first.status, "waiting") << f.name;
    EXPECT_EQ(first.step, "Waiting for another clip") << f.name;
  }
  wait_for_jobs();

  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    SCOPED_TRACE(f.name);
    // Read from the map, not through the front door, so that the job's own entry can be compared
    // with the record from the cache below.
    const auto entry = prepare_status_map().lookup(media_cache_key(clips[i], std::nullopt));
    ASSERT_TRUE(entry);
    ASSERT_EQ(entry->status, "done") << entry->error.value_or("");
    EXPECT_EQ(entry->percent, 100u);
    EXPECT_EQ(entry->step, "");
    ASSERT_TRUE(entry->ready);
    const Ready& ready = *entry->ready;

    // Later calls answer from "ready.json", the same record.
    const PrepareStatus again = status(clips[i]);
    EXPECT_EQ(again.status, "done");
    EXPECT_EQ(again.ready, entry->ready);

    ASSERT_TRUE(ready.probe);
    const double source_ms = static_cast<double>(ready.probe->duration_ms);
    EXPECT_NEAR(source_ms, 11000, k_frame_ms);
    EXPECT_EQ(ready.picture, f.picture);
    if (f.picture == Picture::none) {
      EXPECT_FALSE(ready.video);
    } else {
      ASSERT_TRUE(ready.video);
      if (f.picture == Picture::direct) {
        EXPECT_EQ(*ready.video, clips[i].string());
      } else {
        EXPECT_EQ(fs::path(*ready.video), folder_of(clips[i]) / "picture.mp4");
      }
      EXPECT_NEAR(probed_ms(*ready.video), source_ms, k_frame_ms);
    }
    ASSERT_EQ(ready.tracks.size(), f.tracks);
    for (const std::string& track : ready.tracks) EXPECT_NEAR(probed_ms(track), source_ms, k_frame_ms) << track;
    ASSERT_EQ(ready.peaks.size(), f.sounds);
    ASSERT_EQ(ready.levels.size(), f.sounds);
    for (std::size_t s = 0; s < f.sounds; ++s) {
      // Peaks come to one byte for 5 ms: 11000 / 5 = 2200 bytes, give or take 40 / 5 + 1 = 9.
      // Levels are one value for 100 ms, so about 110.
      EXPECT_NEAR(static_cast<double>(size_of(ready.peaks[s])), source_ms / 5, k_frame_ms / 5 + 1);
      EXPECT_NEAR(static_cast<double>(ready.levels[s].size()), source_ms / 100, 1.5);
    }
    EXPECT_EQ(ready.thumbs.size(), f.thumbs ? 1u : 0u);
    for (const std::string& sheet : ready.thumbs) {
      EXPECT_TRUE(testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=width", "-of", "csv=p=0", sheet}))
          << sheet;
    }
  }
}

TEST_F(Preparation, AReviewCopyIsAtMost1080LinesEvenFromAnOddPicture) {
  const fs::path odd = clip("odd.mov", "-f lavfi -i testsrc2=size=321x241:rate=25 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv444p");
  EXPECT_EQ(status(odd).status, "waiting");
  wait_for_jobs();
  const PrepareStatus done = status(odd);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  ASSERT_TRUE(done.ready && done.ready->video);
  // ffprobe prints the fields in its own order, not the one asked for, so the codec name comes
  // first. 321x241 turns into 320x240, as 4:2:0 h264 encoding wants even sides.
  const auto size = testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height,codec_name,pix_fmt",
                                                  "-of", "csv=p=0", *done.ready->video});
  // The encoder takes NV12 in; the stream is 4:2:0 either way.
  EXPECT_EQ(size.value_or(""), "h264,320,240,yuv420p\n");
}

TEST_F(Preparation, ACachedRecordIsUsedAgainAndKeptFresh) {
  const fs::path mov = clip("one.mov", k_picture + k_tone + "-t 11 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const PrepareStatus first = status(mov);
  EXPECT_EQ(first.status, "waiting");
  // It can be shown as it is, so the page may play it already.
  ASSERT_TRUE(first.ready);
  EXPECT_EQ(first.ready->picture, Picture::direct);
  EXPECT_EQ(first.ready->video, mov.string());
  wait_for_jobs();

  const fs::path record = folder_of(mov) / "ready.json";
  // Both times are set far into the past, access first and modification second, so a recent write
  // time afterwards has to come from the call that used the record.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, record.c_str(), old, 0), 0);
  const PrepareStatus cached = status(mov);
  EXPECT_EQ(cached.status, "done");
  EXPECT_EQ(cached.percent, 100u);
  EXPECT_GT(fs::last_write_time(record), fs::file_time_type::clock::now() - std::chrono::hours(1));

  // A copy asked for can't be the clip itself: prepared again, without a preliminary record.
  const PrepareStatus copied = status(mov, false, true);
  EXPECT_EQ(copied.status, "waiting");
  EXPECT_FALSE(copied.ready);
  wait_for_jobs();
  // Asks with the copy flag again, since the cache is read with it: the record made for the plain
  // request wasn't accepted for a copy above.
  const PrepareStatus done = status(mov, false, true);
  ASSERT_EQ(done.status, "done") << done.error.value_or("");
  EXPECT_EQ(done.ready->picture, Picture::copy);

  // A record whose thumbnail sheet went is prepared again.
  fs::remove(done.ready->thumbs.at(0));
  // The answer shows that a record is checked against the files it names; TearDown waits for the
  // job started here.
  EXPECT_EQ(status(mov, false, true).status, "waiting");
}

TEST_F(Preparation, BadClipsFailWithTheProbersSentenceAndNoRecord) {
  const fs::path good = clip("good.mov", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  std::string bytes = test::read_file(good);
  struct Bad {
    const char* name;
    std::string content;
  };
  // ffmpeg writes the index of a mov at the end unless told otherwise, so the first third of the
  // file lacks it and the truncated clip can't be read.
  const std::vector<Bad> bad{{"empty.mp4", ""},
                             {"truncated.mov", bytes.substr(0, bytes.size() / 3)},
                             {"notes.mkv", "These are the notes of the day, not a film.\n"}};
  std::vector<fs::path> paths;
  for (const Bad& b : bad) {
    paths.push_back(t.dir / "clips" / b.name);
    test::write_file(paths.back(), b.content);
    // A failed first probe doesn't refuse the clip; it leaves out the preliminary record, and the
    // job reports the failure.
    EXPECT_EQ(status(paths.back()).status, "waiting") << b.name;
  }
  wait_for_jobs();
  for (std::size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(bad[i].name);
    // With no record in the cache the call joins the map's entry, which keeps the failure.
    const PrepareStatus failed = status(paths[i]);
    ASSERT_EQ(failed.status, "failed");
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.ready);
    EXPECT_FALSE(fs::exists(folder_of(paths[i]) / "ready.json"));
    // The failure stays until the page asks again; then a new job starts.
    EXPECT_EQ(status(paths[i]).error, failed.error);
    EXPECT_EQ(status(paths[i], true).status, "waiting");
  }
  // The truncated clip's own text is the prober's.
  wait_for_jobs();
  EXPECT_TRUE(status(paths[1]).error.value_or("").starts_with("FFmpeg can't read this file: "))
      << status(paths[1]).error.value_or("");

  // A folder, a missing file and a relative path are not clips.
  for (const fs::path& not_clip : {t.dir / "clips", t.dir / "clips" / "gone.mov", fs::path("clips/good.mov")}) {
    // Calls `prepare` and not `status`, because here the error itself is expected. The folder
    // exists but isn't a regular file, and the relative path is turned down before the disk is
    // looked at.
    const auto refused = prepare(not_clip);
    ASSERT_FALSE(refused) << not_clip;
    EXPECT_EQ(refused.error().full_text(), "Only a sound or video file on this PC can be reviewed.");
  }
}

// A playlist or a concat list dressed as a clip fails like any bad clip, and neither probe nor
// the job ever opens the file it names.
TEST_F(Preparation, APlaylistDressedAsAClipFailsAndOpensNothingElse) {
  const fs::path target = clip("target.mov", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::vector<std::pair<std::string, std::string>> dressed{
      {"A001.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target.string() + "\n#EXT-X-ENDLIST\n"},
      {"A002.mov", "ffconcat version 1.0\nfile '" + target.string() + "'\n"}};
  // Non-blocking, because the test hopes for no event: the final read then returns -1 at once
  // instead of waiting forever.
  const base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  // Added after the clip was made, so the opens that made it aren't counted.
  ASSERT_GE(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN), 0);
  std::vector<fs::path> paths;
  for (const auto& [name, text] : dressed) {
    paths.push_back(t.dir / "clips" / name);
    test::write_file(paths.back(), text);
    const PrepareStatus first = status(paths.back());
    EXPECT_EQ(first.status, "waiting") << name;
    EXPECT_FALSE(first.ready) << name;
  }
  wait_for_jobs();
  for (const fs::path& path : paths) {
    const PrepareStatus failed = status(path);
    EXPECT_EQ(failed.status, "failed") << path;
    EXPECT_TRUE(failed.error.value_or("").starts_with("FFmpeg can't read this file: ")) << failed.error.value_or("");
    EXPECT_FALSE(fs::exists(folder_of(path) / "ready.json"));
  }
  char events[4096];
  EXPECT_LE(::read(watch.get(), events, sizeof events), 0) << "the named file was opened";
}

TEST_F(Preparation, TheJobEmptiesTheClipsFolderOnlyOnceItHasTheEncoder) {
  const fs::path junk = t.dir / "clips" / "junk.mov";
  test::put_file(junk, "not a film");
  const std::string key = media_cache_key(junk, std::nullopt);
  const fs::path folder = folder_of(junk);
  test::put_file(folder / "picture.mp4", "from an earlier run");
  // Calls the job directly, past the front door with its lock and cache, so the test sees the
  // job's own error and its effect on the folder.
  auto job = [&] { return runtime::wait_for_coroutine(runtime, prepare_review_files(app, key, junk, false)); };
  {
    // The guards last for this block, in which the job finds no encoder; the call after it has the
    // tools again.
    const test::EnvGuard tool_dir("MONTARO_FFMPEG_DIR", "");
    const test::EnvGuard system_bin(k_system_bin_variable, "");
    const auto failed = job();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "FFmpeg isn't installed with this copy of Montaro.");
    EXPECT_TRUE(fs::exists(folder / "picture.mp4")) << "nothing touched";
  }
  const auto failed = job();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full_text().starts_with("FFmpeg can't read this file: ")) << failed.error().full_text();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_FALSE(fs::exists(folder / "picture.mp4")) << "emptied before the probe";
  EXPECT_FALSE(fs::exists(folder / "ready.json"));
}

// A tool folder whose encoder waits, on its first run, until the test opens the gate: the test
// so knows that a job is inside its first encoder run.
class GatedTools {
 public:
  explicit GatedTools(const fs::path& dir) : folder_(dir / "tools"), gate_(dir / "gate") {
    fs::create_directories(folder_);
    // Only the encoder is to wait, so the prober is linked as it is.
    fs::create_symlink("/usr/bin/ffprobe", folder_ / "ffprobe");
    // The script reads a line from the gate while the gate is a pipe, then deletes it, so later
    // runs go straight on. `exec` replaces the shell with ffmpeg, so the process id and the exit
    // code the job sees are ffmpeg's.
    test::write_file(folder_ / "ffmpeg", "#!/bin/sh\nif [ -p '" + gate_.string() + "' ]; then read _ < '" +
                                             gate_.string() + "'; rm -f '" + gate_.string() +
                                             "'; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
    fs::permissions(folder_ / "ffmpeg", fs::perms::owner_all);
    EXPECT_EQ(::mkfifo(gate_.c_str(), 0600), 0);
  }
  const fs::path& folder() const { return folder_; }
  // Returns once the encoder waits at the gate.
  int reach() { return ::open(gate_.c_str(), O_WRONLY | O_CLOEXEC); }
  // Also closes `fd`, so it takes over the descriptor that `reach` returned. The newline ends the
  // script's `read`.
  static void open_gate(int fd) {
    EXPECT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
  }

 private:
  fs::path folder_;
  fs::path gate_;
};

TEST_F(Preparation, OneClipAtATimeAndOneJobPerClip) {
  GatedTools tools(t.dir.path());
  const test::EnvGuard tool_dir("MONTARO_FFMPEG_DIR", tools.folder().string());
  // Picture only, re-encoded: the job's first encoder run is the review copy.
  const fs::path first = clip("first.avi", k_picture + "-t 1 -c:v mpeg4");
  const fs::path second = clip("second.mov", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");

  // While the test holds the jobs' lock, neither clip can get past waiting. The optional lets it
  // be released in the middle of the test.
  std::optional<base::AsyncMutex::Guard> held(base::lock_blocking(prepare_lock()));
  const PrepareStatus waiting = status(first);
  EXPECT_EQ(waiting.status, "waiting");
  EXPECT_EQ(waiting.percent, 0u);
  EXPECT_EQ(waiting.step, "Waiting for another clip");
  EXPECT_FALSE(waiting.ready) << "an AVI isn't shown as it is";
  EXPECT_EQ(status(second).step, "Waiting for another clip");
  // Joining: the same entry whatever "again" and "copy" say.
  EXPECT_EQ(status(first, true, true), waiting);
  held.reset();

  // Opening a FIFO for writing blocks until a reader has it open, so this returns when the first
  // clip's job is inside its encoder run.
  const int gate = tools.reach();
  ASSERT_GE(gate, 0);
  const PrepareStatus working = status(first);
  EXPECT_EQ(working.status, "working");
  EXPECT_EQ(working.step, "Making a review copy");
  const PrepareStatus behind = status(second);
  EXPECT_EQ(behind.status, "waiting");
  EXPECT_EQ(behind.step, "Waiting for another clip");
  // With a job at work the clear is refused, and the entry of the waiting clip stays too.
  EXPECT_FALSE(prepare_status_map().clear_unless_working());
  EXPECT_TRUE(prepare_status_map().lookup(media_cache_key(second, std::nullopt)));
  // The clip goes while its job works: the job fails and writes no record.
  const std::string bytes = test::read_file(first);
  const std::string first_key = media_cache_key(first, std::nullopt);
  const fs::path first_folder = folder_of(first);
  fs::remove(first);
  GatedTools::open_gate(gate);
  wait_for_jobs();

  // Looks in the map directly, since the front door would refuse a clip that no longer exists.
  const auto failed = prepare_status_map().lookup(first_key);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, "failed");
  EXPECT_TRUE(failed->error.value_or("").starts_with("FFmpeg stopped: ")) << failed->error.value_or("");
  EXPECT_FALSE(fs::exists(first_folder / "ready.json"));
  const PrepareStatus done = status(second);
  EXPECT_EQ(done.status, "done") << done.error.value_or("");

  // Back again, the clip is prepared again.
  test::write_file(first, bytes);
  // The failed entry is still in the map, so `again` is what starts a new job.
  EXPECT_EQ(status(first, true).status, "waiting");
  wait_for_jobs();
  EXPECT_EQ(status(first).status, "done");
}

TEST_F(Preparation, TheFirstProbeHoldsNoLockAndAClipStillGetsOneJob) {
  // The system's prober waits at a gate, so the test knows the first call is inside its probe.
  const fs::path gate = t.dir / "probe-gate";
  const fs::path prober = t.dir / "prober";
  // Waits as the encoder does in GatedTools, but here in the first prober run, and removes the
  // gate afterwards so that later probes run through.
  test::write_file(prober, "#!/bin/sh\nif [ -p '" + gate.string() + "' ]; then read _ < '" + gate.string() +
                               "'; rm -f '" + gate.string() + "'; fi\nexec /usr/bin/ffprobe \"$@\"\n");
  fs::permissions(prober, fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const test::EnvGuard system_prober(k_system_prober_variable, prober.string());
  const fs::path mov = clip("one.mov", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::string key = media_cache_key(mov, std::nullopt);

  std::optional<PrepareStatus> first;
  // The first call blocks inside its probe, so it needs a thread of its own.
  std::thread caller([&] { first = status(mov); });
  // Returns when the prober has the gate open for reading, that is, when the first call has its
  // mark in the map and is probing.
  const int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Meanwhile the map answers others, and a second call for the clip starts nothing.
  const PrepareStatus second = status(mov);
  EXPECT_EQ(second.status, "waiting");
  EXPECT_EQ(second.step, "Waiting for another clip");
  // The mark of a call that is still probing isn't an entry: lookup finds none and a clear isn't
  // held up by it, though it was enough to answer the second call above.
  EXPECT_FALSE(prepare_status_map().lookup(key));
  EXPECT_TRUE(prepare_status_map().clear_unless_working());
  EXPECT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  // `first` is written by the other thread and may be read only after the join.
  caller.join();

  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, "waiting");
  ASSERT_TRUE(first->ready) << "the first probe's preliminary record";
  EXPECT_EQ(first->ready->picture, Picture::direct);
  wait_for_jobs();
  EXPECT_EQ(status(mov).status, "done");
}

TEST_F(Preparation, WithoutTheEncoderTheAnswerSaysWhatNeedsIt) {
  const fs::path plays = clip("plays.mp4", k_picture + k_tone + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path tracks = clip("tracks.mov", k_picture + k_tone + k_tone2 + "-t 1 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path prores = clip("prores.mov", k_picture + "-t 1 -c:v prores_ks -profile:v 0");
  const fs::path ts = clip("hevc.ts", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts");
  const fs::path junk = t.dir / "clips" / "junk.mp4";
  test::write_file(junk, "not a film");
  const fs::path player = t.dir / "player";
  // An empty file is enough, since the player's presence is what counts here.
  test::put_file(player / std::string(k_player_library), "");

  const test::EnvGuard tool_dir("MONTARO_FFMPEG_DIR", "");
  const test::EnvGuard system_bin(k_system_bin_variable, "");
  struct Case {
    const char* name;
    fs::path clip;
    bool copy;
    bool with_player;
    const char* status;
    std::optional<std::string> needs;
    std::optional<Picture> ready;  // the picture of the answer's record, none without one
  };
  // A copy asked for needs the picture encoder even for the clip that can't be probed, because
  // encoder_need tests `copy` first. The player shows ProRes directly, yet the picture still needs
  // encoding for review, so that answer has both a need and a record. The transport stream holds
  // h264 but needs its container rewritten, so it gets no record.
  const std::vector<Case> cases{
      {"plays as it is", plays, false, false, "done", std::nullopt, Picture::direct},
      {"a copy asked", plays, true, false, "needsFfmpeg", "picture", std::nullopt},
      {"separate tracks", tracks, false, false, "needsFfmpeg", "tracks", Picture::direct},
      {"re-encode", prores, false, false, "needsFfmpeg", "picture", std::nullopt},
      {"re-encode, the player shows it", prores, false, true, "needsFfmpeg", "picture", Picture::direct},
      {"rewrite the container", ts, false, false, "needsFfmpeg", "format", std::nullopt},
      {"can't be probed", junk, false, false, "needsFfmpeg", "format", std::nullopt},
      {"can't be probed, copy asked", junk, true, false, "needsFfmpeg", "picture", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::EnvGuard mpv("MONTARO_MPV_DIR", c.with_player ? std::optional<std::string>(player.string()) : std::nullopt);
    const PrepareStatus answer = status(c.clip, false, c.copy);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.needs, c.needs);
    EXPECT_EQ(answer.error, std::nullopt);
    ASSERT_EQ(answer.ready.has_value(), c.ready.has_value());
    if (c.ready) {
      EXPECT_EQ(answer.ready->picture, c.ready);
      EXPECT_EQ(answer.ready->video, c.clip.string());
      EXPECT_TRUE(answer.ready->tracks.empty());
      EXPECT_TRUE(answer.ready->thumbs.empty());
    }
    // Without tools the call returns before join_or_start, so nothing is left in the map or on
    // disk.
    EXPECT_FALSE(prepare_status_map().lookup(media_cache_key(c.clip, std::nullopt))) << "no job, no entry";
    EXPECT_FALSE(fs::exists(folder_of(c.clip)));
  }
}

}  // namespace
}  // namespace montaro::media::prepare_clip_tests
