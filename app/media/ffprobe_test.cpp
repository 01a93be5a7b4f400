// Probing runs real children: the prober itself on clips made by `ffmpeg`, and small scripts
// standing in for a prober that is missing, fails, prints garbage, floods or hangs.

#include "app/media/ffprobe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/media/probe_output.hpp"
#include "app/media/testing/probe_print.hpp"
#include "app/media/tool_table.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/testing/manual_timers.hpp"
#include "base/unique_fd.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::ffprobe_tests {
namespace {

namespace fs = std::filesystem;

// The body becomes a /bin/sh script that its owner may execute, so a test can start it by path
// like a real prober. Its last newline is added here.
void script(const fs::path& file, const std::string& body) {
  test::put_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

class Probing : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a PC without ffmpeg reports one
  // plain cause.
  void SetUp() override { ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg"; }

  // Blocks until the probe ends. The 30 seconds are counted by the manual timers, so they pass
  // when a test advances them and a slow PC can't use them up.
  base::Result<Probe> run(const fs::path& folder, const fs::path& file) {
    return runtime::wait_for_coroutine(
        runtime, run_ffprobe(runtime, timers, folder, file, std::chrono::seconds(30)));
  }
  base::Result<Probe> system_read(const fs::path& file) {
    return runtime::wait_for_coroutine(runtime,
                                       probe_with_media_foundation(runtime, timers, file));
  }

  // Members are built in this order and destroyed in reverse: `tools` is derived from `dir`, and
  // the runtime goes before the timers that its coroutines were given.
  test::TempDir dir;
  const fs::path tools = dir / "tools";
  base::testing::ManualTimers timers;
  runtime::Runtime runtime{2, 2};
};

// The prober names this demuxer by its whole list of extensions, so .mov, .mp4 and .m4a clips are
// all expected to give the same text.
const std::string k_mov = "mov,mp4,m4a,3gp,3g2,mj2";

struct Fixture {
  const char* name;
  const char* file;
  std::string args;  // of ffmpeg, before the output
  std::string format;
  // Empty means that the probe must report no picture at all, as for the sound-only clips.
  std::optional<Video> video;  // fps compared within a hair
  std::vector<Audio> audio;
};

TEST_F(Probing, ReadsClipsOfEveryKindMadeByFfmpeg) {
  // Both input fragments end in a space because further arguments are appended to them directly.
  const std::string picture = "-f lavfi -i testsrc2=size=64x48:rate=25 ";
  const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
  // The sine source is mono, so rows without "-ac 2" expect one channel. The rotated row expects
  // the stored 64 by 48, not the sides swapped.
  const Fixture fixtures[] = {
      {"two-track H.264 and AAC", "two.mov",
       picture + tone + "-f lavfi -i sine=frequency=660:sample_rate=48000 -t 1 -map 0 -map 1 "
                        "-map 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2",
       k_mov, Video{"h264", "yuv420p", 64, 48, 25},
       {{"aac", 2, std::nullopt}, {"aac", 2, std::nullopt}}},
      {"VP9 and Opus", "clip.webm",
       picture + tone + "-t 1 -c:v libvpx-vp9 -deadline realtime -c:a libopus -ac 2 "
                        "-metadata:s:a:0 title=Boom",
       "matroska,webm", Video{"vp9", "yuv420p", 64, 48, 25}, {{"opus", 2, "Boom"}}},
      {"HEVC", "clip.mp4", picture + "-t 1 -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p",
       k_mov, Video{"hevc", "yuv420p", 64, 48, 25}, {}},
      {"ProRes", "clip.mov", picture + "-t 1 -c:v prores_ks -profile:v 2", k_mov,
       Video{"prores", "yuv422p10le", 64, 48, 25}, {}},
      {"WAV", "sound.wav", tone + "-t 1 -c:a pcm_s16le", "wav", std::nullopt,
       {{"pcm_s16le", 1, std::nullopt}}},
      {"sound only", "sound.m4a", tone + "-t 1 -c:a aac", k_mov, std::nullopt,
       {{"aac", 1, std::nullopt}}},
      {"odd size", "odd.mkv",
       "-f lavfi -i testsrc=size=63x47:rate=30000/1001 -t 1 -c:v ffv1 -pix_fmt bgr0",
       "matroska,webm", Video{"ffv1", "bgr0", 63, 47, 30000.0 / 1001.0}, {}},
      {"rotated", "rotated.mov",
       picture + "-t 1 -c:v libx264 -pix_fmt yuv420p -metadata:s:v rotate=90", k_mov,
       Video{"h264", "yuv420p", 64, 48, 25}, {}},
  };
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const fs::path clip = dir / f.file;
    ASSERT_TRUE(test::make_media(f.args, clip));
    // The installed ffprobe is used here by giving its directory as the tool folder.
    auto probe = run("/usr/bin", clip);
    ASSERT_TRUE(probe) << probe.error().full_text();
    EXPECT_EQ(probe->format, f.format);
    // A frame at 25 per second lasts 40 ms. An AAC frame of 1024 samples at 48000 Hz lasts about
    // 21 ms, so padding by one such frame also fits.
    EXPECT_NEAR(static_cast<double>(probe->duration_ms), 1000.0, 40.0);  // within a frame
    // This has to be fatal: the lines below dereference the probe's picture whenever the fixture
    // has one.
    ASSERT_EQ(probe->video.has_value(), f.video.has_value());
    if (f.video) {
      EXPECT_EQ(probe->video->codec, f.video->codec);
      EXPECT_EQ(probe->video->pix_fmt, f.video->pix_fmt);
      EXPECT_EQ(probe->video->width, f.video->width);
      EXPECT_EQ(probe->video->height, f.video->height);
      // 30000/1001 is about 29.97003 and has no exact binary form. The margin forgives rounding
      // but still tells it from a plain 29.97.
      EXPECT_NEAR(probe->video->fps, f.video->fps, 1e-9);
    }
    EXPECT_EQ(probe->audio, f.audio);
    // The system's media reader fills the same record.
    auto read = system_read(clip);
    ASSERT_TRUE(read) << read.error().full_text();
    // Compared whole and without the margins above, so the two readers must agree on the duration
    // and frame rate exactly.
    EXPECT_EQ(*read, *probe);
    fs::remove(clip);
  }
}

// The prober would follow a playlist or a concat list to the file it names; the allow lists keep
// it from opening that file at all.
TEST_F(Probing, APlaylistOrListDressedAsAClipOpensNothingElse) {
  // The target is a good clip, so a prober that did follow the list would succeed and the refusal
  // expected below couldn't be blamed on a broken target.
  const fs::path target = dir / "target.mov";
  ASSERT_TRUE(test::make_media(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p", target));
  struct Case {
    const char* name;
    const char* file;
    std::string text;
  };
  const Case cases[] = {
      {"HLS in .mp4", "A001.mp4",
       "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + target.string() + "\n#EXT-X-ENDLIST\n"},
      {"a concat list", "A002.mov", "ffconcat version 1.0\nfile '" + target.string() + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dressed = dir / c.file;
    test::write_file(dressed, c.text);
    // Each case gets its own watch, set after the target was written, so making the target isn't
    // counted. Non-blocking matters: with no event queued, read fails at once instead of waiting
    // for one.
    const base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.valid());
    ASSERT_GE(::inotify_add_watch(watch.get(), target.c_str(), IN_OPEN), 0);
    // Reading takes events off the queue, so a call tells of the opens since the call before it.
    auto opened = [&] {
      char events[4096];
      return ::read(watch.get(), events, sizeof events) > 0;
    };
    auto probe = run("/usr/bin", dressed);
    ASSERT_FALSE(probe) << probe_json(*probe);
    EXPECT_TRUE(probe.error().full_text().starts_with("FFmpeg can't read this file: "))
        << probe.error().full_text();
    EXPECT_FALSE(system_read(dressed));
    EXPECT_FALSE(opened());
    // This control run has to come after the check above, since the open it causes would otherwise
    // be counted against the restricted probes.
    if (std::string(c.file) == "A001.mp4") {
      // The check means something: the prober left to itself does open the target.
      const std::string plain = "ffprobe -v quiet '" + dressed.string() + "' >/dev/null 2>&1";
      (void)std::system(plain.c_str());
      EXPECT_TRUE(opened());
    }
  }
}

// The rows fall into three groups: a program that can't start, one whose answer is unusable, and
// one that exits with a failure or dies, where the first line on standard error, trimmed and made
// valid UTF-8, is quoted.
TEST_F(Probing, AProberThatFailsOrBabblesGivesAClearError) {
  struct Case {
    const char* name;
    std::string body;  // empty: no program at all
    std::string error;
  };
  const std::string understood(k_answer_not_understood);
  // The endless row runs into k_max_probe_answer, 8 << 20 or 8388608 bytes. Its `exec` replaces
  // the shell, so the child to be stopped is `yes` itself.
  const Case cases[] = {
      {"missing", "", "FFmpeg didn't start: "},
      {"garbage", "echo 'frame rate: fast'", understood},
      {"an empty answer", "exit 0", understood},
      {"no streams", R"(echo '{"format":{}}')", understood},
      {"endless output", "exec /usr/bin/yes", understood},
      {"a complaint", "echo ' clip.mov: Invalid data ' >&2\necho 'second' >&2\nexit 1",
       "FFmpeg can't read this file: clip.mov: Invalid data"},
      {"a silent failure", "exit 1", "FFmpeg can't read this file: "},
      {"an empty first line", "echo >&2\necho 'later' >&2\nexit 1",
       "FFmpeg can't read this file: "},
      {"a first line that is no UTF-8", "printf 'bad \\377 byte\\n' >&2\nexit 1",
       "FFmpeg can't read this file: bad \xEF\xBF\xBD byte"},
      {"a crash", "kill -SEGV $$", "FFmpeg can't read this file: "},
  };
  const fs::path clip = dir / "clip.mov";
  // An empty clip is enough, as none of the scripts reads it.
  test::write_file(clip, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied for each case so that no script of an earlier row stands in for a
    // missing one.
    fs::remove_all(tools);
    fs::create_directories(tools);
    if (!c.body.empty()) script(tools / "ffprobe", c.body);
    auto probe = run(tools, clip);
    ASSERT_FALSE(probe);
    // An expected text ending in ": " means that nothing may follow it, so it is compared whole.
    // The missing program is the exception: the system's own reason follows there, and only the
    // beginning is checked.
    if (c.error.ends_with(": ") && std::string(c.name) != "missing") {
      EXPECT_EQ(probe.error().full_text(), c.error);
    } else {
      EXPECT_TRUE(probe.error().full_text().starts_with(c.error)) << probe.error().full_text();
    }
  }
}

// Whatever floods standard error is read and dropped line by line; the answer still counts.
TEST_F(Probing, AFloodOnStandardErrorCostsNoMemoryAndNoAnswer) {
  // The first 30000000 bytes hold no newline, so they form one huge line, and 2000 short ones
  // follow. The answer is printed last: were standard error left unread, the script would block on
  // a full pipe and never reach it.
  script(tools / "ffprobe",
         "head -c 30000000 /dev/zero | tr '\\0' 'x' >&2\n"
         "i=0; while [ $i -lt 2000 ]; do echo \"warning $i\" >&2; i=$((i+1)); done\n"
         R"(echo '{"streams":[{"codec_type":"video","codec_name":"h264"}]}')");
  const fs::path clip = dir / "clip.mov";
  test::write_file(clip, "");
  auto probe = run(tools, clip);
  ASSERT_TRUE(probe) << probe.error().full_text();
  ASSERT_TRUE(probe->video);
  EXPECT_EQ(probe->video->codec, "h264");
}

TEST_F(Probing, NamesAreAlwaysAbsoluteAndBehindTheAllowLists) {
  // A relative name with a leading dash would be read as an option. Made absolute it begins with
  // "/", so it can't be.
  const auto args = ffprobe_arguments("-clip.mov");
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), (fs::current_path() / "-clip.mov").string());
  // Six arguments are three options with their values. They are compared in order, which pins the
  // allow lists ahead of the file name.
  const std::vector<std::string> head(args.begin(), args.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"-v", "error", "-protocol_whitelist", "file,pipe",
                                            "-format_whitelist", format_allow_list()}));
}

TEST_F(Probing, AHangingProberIsKilledAtTheTimeLimit) {
  const fs::path pid_file = dir / "pid";
  // The shell writes its own process id before `exec`, which keeps that id, so the file names the
  // sleeping program. The second script shows that neither an answer nor closed streams count as
  // the end of the child.
  const std::string cases[] = {
      "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600",
      // It answers, then closes its streams and never ends.
      "echo '{\"streams\":[]}'\necho $$ > '" + pid_file.string() +
          "'\nexec >&- 2>&- /bin/sleep 600",
  };
  const fs::path clip = dir / "clip.mov";
  test::write_file(clip, "");
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    // The last round's file would satisfy the wait below at once and give the id of a process
    // already gone.
    fs::remove(pid_file);
    script(tools / "ffprobe", body);
    // The probe blocks its thread, so it runs on another one while this one moves the clock.
    auto probing = std::async(std::launch::async, [&] { return run(tools, clip); });
    // The shell creates the file before `echo` fills it, so its existence alone could lead to
    // reading an empty id.
    ASSERT_TRUE(
        test::wait_for([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    const int pid = std::stoi(test::read_file(pid_file));
    EXPECT_EQ(probing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Exactly the limit that run() passes; no real half minute goes by.
    timers.advance(std::chrono::seconds(30));
    auto probe = probing.get();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().full_text(), "FFmpeg can't read this file: it gave no answer in time");
    // Signal 0 delivers nothing and just asks whether the process exists. A killed child that
    // nobody has waited for still exists, so ESRCH proves the reaping too.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
  }
}

// With a tool folder its prober answers, and its failure is the answer; without one the
// system's reader does.
TEST_F(Probing, AClipIsProbedByTheToolFolderElseByTheSystemsReader) {
  const fs::path clip = dir / "clip.mov";
  ASSERT_TRUE(test::make_media(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p", clip));
  // The clip itself is good, so an empty result with this folder comes from the garbage answer and
  // shows that the system's reader isn't tried as a second chance.
  script(tools / "ffprobe", "echo garbage");
  script(tools / "ffmpeg", "exit 0");
  core::App app(runtime);
  auto probe = [&] { return runtime::wait_for_coroutine(runtime, probe_clip(app, clip)); };
  test::EnvGuard mpv("MONTARO_MPV_DIR", "");
  {
    test::EnvGuard named("MONTARO_FFMPEG_DIR", tools.string());
    EXPECT_EQ(probe(), std::nullopt);
  }
  // With the folder no longer named, the script that prints garbage is out of play, and "h264" has
  // to come from the system's reader.
  test::EnvGuard unnamed("MONTARO_FFMPEG_DIR", "");
  test::EnvGuard no_system(k_system_bin_variable, "");
  const auto read = probe();
  ASSERT_TRUE(read);
  ASSERT_TRUE(read->video);
  EXPECT_EQ(read->video->codec, "h264");
  // With the last prober gone as well, the result is empty rather than an error.
  test::EnvGuard no_reader(k_system_prober_variable, "");
  EXPECT_EQ(probe(), std::nullopt);
}

}  // namespace
}  // namespace montaro::media::ffprobe_tests
