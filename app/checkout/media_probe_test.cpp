// The probes run real children: the prober itself on a clip made by `ffmpeg`, and small scripts
// standing in for a prober that is missing, fails, prints garbage or hangs.

#include "app/checkout/media_probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>

#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/testing/manual_timers.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout::media_probe_tests {
namespace {

namespace fs = std::filesystem;

// Sets the execute bits that the probe needs to start the file, in place of the mode it was
// written with.
void script(const fs::path& file, const std::string& body) {
  test::put_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Runs probes against a clock that moves only when a test advances it, so the 30-second limit
// can't pass by itself on a slow machine.
class MediaProbe : public ::testing::Test {
 protected:
  // Blocks the calling thread until the probe is over, so a test that has to advance the clock
  // meanwhile must call this from another thread.
  base::Result<Probe> run(const fs::path& folder, const fs::path& file) {
    return runtime::wait_for_coroutine(
        runtime, run_ffprobe(runtime, timers, folder, file, std::chrono::seconds(30)));
  }

  test::TempDir dir;
  const fs::path tools = dir / "tools";
  const fs::path clip = dir / "clip.mov";
  base::testing::ManualTimers timers;
  // Declared last and so destroyed first, while the timers and the folder that its work may use
  // still exist.
  runtime::Runtime runtime{2, 2};
};

TEST_F(MediaProbe, TheProberReadsTheRateOfAClipMadeByFfmpeg) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(test::make_media(
      "-f lavfi -i testsrc=size=64x48:rate=30000/1001 -t 1 -an -c:v mpeg4 -pix_fmt yuv420p", clip));
  // One stop serves all three probes because it is never triggered.
  ProbeStop stop;
  auto probe = probe_with_media_foundation(clip, stop);
  ASSERT_TRUE(probe) << probe.error().full_text();
  ASSERT_TRUE(probe->video);
  // 30000/1001 is about 29.97003, so a rate rounded to 29.97 on its way would fail here.
  EXPECT_DOUBLE_EQ(probe->video->fps, 30000.0 / 1001.0);

  // A sound file has no video stream; a file that is no media can't be read.
  const fs::path sound = dir / "sound.m4a";
  ASSERT_TRUE(test::make_media("-f lavfi -i sine=duration=0.2 -c:a aac", sound));
  auto heard = probe_with_media_foundation(sound, stop);
  ASSERT_TRUE(heard) << heard.error().full_text();
  EXPECT_FALSE(heard->video);
  const fs::path text = dir / "notes.mov";
  test::write_file(text, "not a film");
  auto unread = probe_with_media_foundation(text, stop);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().full_text().starts_with("FFmpeg can't read this file: "))
      << unread.error().full_text();
}

TEST_F(MediaProbe, APlaylistDressedAsAClipReachesNothingElse) {
  if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(test::make_media(
      "-f lavfi -i testsrc=size=64x48:rate=25 -t 1 -an -c:v mpeg4 -pix_fmt yuv420p", clip));
  const fs::path playlist = dir / "A001.mov";
  // The playlist names a real clip that can be read, so a prober that followed it would succeed.
  // The failure therefore can't come from a missing target.
  test::write_file(playlist, "#EXTM3U\n#EXTINF:1,\n" + clip.string() + "\n");
  ProbeStop stop;
  EXPECT_FALSE(probe_with_media_foundation(playlist, stop));
}

TEST_F(MediaProbe, AProberThatFailsOrBabblesGivesNoProbe) {
  struct Case {
    const char* name;
    std::string body;  // empty: no program at all
    std::string error;
  };
  // The garbage and bad-rate scripts exit with 0, so their output gets as far as the parser. The
  // endless one never exits and is ended by the cap on output. The complaint prints two lines to
  // show that the last one is quoted.
  const Case cases[] = {
      {"missing", "", "FFmpeg didn't start: "},
      {"garbage", "echo 'frame rate: fast'", "FFmpeg's answer about this file wasn't understood."},
      {"a bad rate", R"(echo '{"streams":[{"codec_type":"video","avg_frame_rate":"x/y"}]}')",
       "FFmpeg's answer about this file wasn't understood."},
      {"endless output", "exec /usr/bin/yes", "FFmpeg's answer about this file wasn't understood."},
      {"a complaint", "echo 'first line' >&2\necho 'clip.mov: Invalid data' >&2\nexit 1",
       "FFmpeg can't read this file: clip.mov: Invalid data"},
      {"a silent failure", "exit 3", "FFmpeg can't read this file: it ended with exit code 3"},
  };
  test::write_file(clip, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the script of the case before, so that the "missing" case doesn't find an old one.
    fs::remove_all(tools);
    fs::create_directories(tools);
    if (!c.body.empty()) script(tools / "ffprobe", c.body);
    auto probe = run(tools, clip);
    ASSERT_FALSE(probe);
    // Only the start is compared, because the reason after "FFmpeg didn't start: " comes from the
    // system.
    EXPECT_TRUE(probe.error().full_text().starts_with(c.error)) << probe.error().full_text();
  }
}

TEST_F(MediaProbe, AHangingProberIsKilledAtTheTimeLimit) {
  const fs::path pid_file = dir / "pid";
  // exec keeps the shell's process id, so the number written by $$ is that of the sleeping
  // program, the very child that has to be killed. The first case hangs with its pipes open, the
  // second after both have closed, which takes the probe through its other wait.
  const std::string cases[] = {
      "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600",
      // It answers, then closes its streams and never ends.
      "echo '{\"streams\":[]}'\necho $$ > '" + pid_file.string() +
          "'\nexec >&- 2>&- /bin/sleep 600",
  };
  test::write_file(clip, "");
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    // Otherwise the second round could read the process id of the first.
    fs::remove(pid_file);
    script(tools / "ffprobe", body);
    // Runs on its own thread, since this one has to move the clock while the probe is blocked.
    auto probing = std::async(std::launch::async, [&] { return run(tools, clip); });
    // The shell creates the file before echo fills it, so its size is checked too. Once the id is
    // there the timer is surely armed, as it starts before the job is queued.
    ASSERT_TRUE(
        test::wait_for([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
    const int pid = std::stoi(test::read_file(pid_file));
    // Shows that the probe is still waiting before the clock moves, so its end is due to the
    // limit.
    EXPECT_EQ(probing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    timers.advance(std::chrono::seconds(30));
    auto probe = probing.get();
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().full_text(), "FFmpeg can't read this file: it gave no answer in time");
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
  }
}

TEST(FfmpegDir, NamesTheFolderOnlyWhenItHoldsBothTools) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> executables;
    std::vector<std::string> plain;
    bool found;
  };
  const Case cases[] = {
      {"both", {"ffmpeg", "ffprobe"}, {}, true},
      {"no encoder", {"ffprobe"}, {}, false},
      {"no prober", {"ffmpeg"}, {}, false},
      {"a prober that can't run", {"ffmpeg"}, {"ffprobe"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    for (const std::string& name : c.executables) script(folder / name, "exit 0");
    // Written without the execute bit, so the file exists but doesn't count as a tool.
    for (const std::string& name : c.plain) test::write_file(folder / name, "#!/bin/sh\n");
    test::EnvGuard named("MONTARO_FFMPEG_DIR", folder.string());
    EXPECT_EQ(find_ffmpeg_dir(), c.found ? std::optional<fs::path>(folder) : std::nullopt);
  }
  test::EnvGuard unset("MONTARO_FFMPEG_DIR", std::nullopt);
  EXPECT_FALSE(find_ffmpeg_dir());
  // A folder that doesn't exist gives none instead of an exception.
  test::EnvGuard missing("MONTARO_FFMPEG_DIR", (dir / "nowhere").string());
  EXPECT_FALSE(find_ffmpeg_dir());
}

}  // namespace
}  // namespace montaro::checkout::media_probe_tests
