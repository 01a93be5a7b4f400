// Encoder runs: the progress and message rules on their own, then real children — stand-in
// scripts that print what the encoder might, and the encoder itself making a file.

#include "app/media/ffmpeg_run.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/media/ffprobe.hpp"
#include "app/media/tool_table.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include "base/testing/manual_timers.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::ffmpeg_run_tests {
namespace {

namespace fs = std::filesystem;

// Parser and arithmetic are checked together: 1500000 us is 1500 ms, and 1500 * 100 / 3000 is 50.
// The largest 64-bit value with a length of 1 shows that dividing by 1000 first keeps the product
// from wrapping; "999" shows the price, a part of a millisecond counted as 0.
TEST(Progress, TurnsTheOutputTimeIntoAWholePercentBelow100) {
  struct Case {
    std::string line;
    std::uint64_t duration_ms;
    std::optional<std::uint32_t> percent;
  };
  const Case cases[] = {
      {"out_time_us=1500000", 3000, 50},
      {"out_time_us=2999999", 3000, 99},
      {"out_time_us=9000000", 3000, 99},  // the cap
      {"out_time_us=999", 1000, 0},       // whole milliseconds first
      {"out_time_us=+1500000", 3000, 50},
      {"out_time_us=18446744073709551615", 1, 99},
      {"out_time_us=0", 3000, 0},
      {"out_time_us=1500000", 0, std::nullopt},  // no length
      {"out_time_us=-1", 3000, std::nullopt},
      {"out_time_us=N/A", 3000, std::nullopt},
      {"out_time_us=", 3000, std::nullopt},
      {"out_time_us=15x", 3000, std::nullopt},
      {"out_time_us=++15", 3000, std::nullopt},
      {"out_time_us=18446744073709551616", 3000, std::nullopt},
      {"out_time_ms=1500000", 3000, std::nullopt},  // other keys change nothing
      {"out_time=00:00:01.500000", 3000, std::nullopt},
      {"progress=end", 3000, std::nullopt},
      {"out_time_us 1500000", 3000, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(progress_percent(c.line, c.duration_ms), c.percent);
  }
}

// A message taken for progress would be lost as the reason of a failure, so the false rows hold an
// "=" after characters that no key may have. A true row needn't carry a percent: "frame=12" is
// progress that progress_percent ignores.
TEST(Progress, TellsProgressLinesFromMessages) {
  struct Case {
    std::string line;
    bool progress;
  };
  const Case cases[] = {
      {"frame=12", true},
      {"out_time_us=5", true},
      {"=5", true},  // an empty key
      {"progress=end", true},
      {"Error while decoding", false},
      {"bit rate: x=5", false},      // a space before "="
      {"[mov @ 0x1]x=5", false},     // brackets
      {"a:b=5", false},              // a colon
      {"clé=5", false},              // not ASCII
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_progress_line(c.line), c.progress);
  }
}

// The encoder applies such options to the next input only, so the lists are expected twice, once
// before each "-i", and not before the output.
TEST(Inputs, GetTheAllowListsAndMustBeAbsolute) {
  auto guarded = guard_inputs({"-ss", "1", "-i", "/a/clip.mov", "-map", "0:v:0", "-i", "/b.wav",
                               "/out.mp4"});
  ASSERT_TRUE(guarded) << guarded.error().full_text();
  // The protocols are spelled out, so a change to that allow list has to be made here too; the
  // format list is taken from the code under test.
  const std::vector<std::string> lists{"-protocol_whitelist", "file,pipe", "-format_whitelist",
                                       format_allow_list()};
  std::vector<std::string> expected{"-ss", "1"};
  expected.insert(expected.end(), lists.begin(), lists.end());
  expected.insert(expected.end(), {"-i", "/a/clip.mov", "-map", "0:v:0"});
  expected.insert(expected.end(), lists.begin(), lists.end());
  expected.insert(expected.end(), {"-i", "/b.wav", "/out.mp4"});
  EXPECT_EQ(*guarded, expected);
  // The last row ends at "-i" with no path after it, which must be refused and not read past the
  // end.
  for (const auto& bad : std::vector<std::vector<std::string>>{
           {"-i", "clip.mov"}, {"-i", "-clip.mov"}, {"-i", "concat:/a|/b"}, {"-i"}}) {
    EXPECT_FALSE(guard_inputs(bad));
  }
}

TEST(Lines, AreSplitAtLineFeedsAndCutToALength) {
  std::vector<std::string> lines;
  LineSplitter split([&](std::string_view line) { lines.emplace_back(line); });
  // The pieces break in the middle of "two", so a line has to be carried from one feed to the
  // next.
  split.feed("one\r\ntw");
  split.feed("o\n\nthree\rx");
  // "three\rx" already holds 7 bytes of this line, so 4096 - 7 = 4089 of the 4106 added bytes fit
  // and 17 are dropped. Its "\r" stays, since it isn't right before the line feed.
  split.feed(std::string(k_max_line + 10, 'y'));
  split.feed("\nlast");
  // Without this call "last" would stay in the splitter, as no line feed follows it.
  split.finish();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "one");
  EXPECT_EQ(lines[1], "two");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "three\rx" + std::string(k_max_line - 7, 'y'));
  EXPECT_EQ(lines[4], "last") << "a cut line ends at its line feed";
}

void script(const fs::path& file, const std::string& body) {
  test::put_file(file, "#!/bin/sh\n" + body + "\n");
  fs::permissions(file, fs::perms::owner_all);
}

class EncoderRun : public ::testing::Test {
 protected:
  base::Result<std::string> run(std::vector<std::string> args, std::uint64_t duration_ms,
                                bool capture = false) {
    // The values fill FfmpegRun by position, so they must follow the order of its fields.
    FfmpegRun request{tools, std::move(args), duration_ms, capture,
                      [this](std::uint32_t percent) {
                        // The callback comes from the thread that drives the run, not from the
                        // test's own. The tests look at the percents only after run() has
                        // returned.
                        const std::lock_guard lock(mutex);
                        percents.push_back(percent);
                      }};
    return runtime::wait_for_coroutine(runtime, run_ffmpeg(runtime, std::move(request)));
  }

  test::TempDir dir;
  const fs::path tools = dir / "tools";
  runtime::Runtime runtime{2, 2};
  std::mutex mutex;
  std::vector<std::uint32_t> percents;
};

TEST_F(EncoderRun, ReportsProgressAndTheLastMessageAsItsReason) {
  struct Case {
    const char* name;
    std::string body;
    std::uint64_t duration_ms;
    std::optional<std::string> error;  // none: success
    std::vector<std::uint32_t> percents;
  };
  const Case cases[] = {
      {"progress, then success after messages",
       "echo 'out_time_us=1500000' >&2\necho 'a warning' >&2\necho 'out_time_us=N/A' >&2\n"
       "echo 'out_time_us=2999999' >&2\necho 'progress=end' >&2\nexit 0",
       3000, std::nullopt, {50, 99}},
      {"no length, no progress", "echo 'out_time_us=1500000' >&2\nexit 0", 0, std::nullopt, {}},
      {"progress lines only, then a failure", "echo 'frame=1' >&2\necho 'out_time_us=1' >&2\nexit 1",
       3000, "FFmpeg stopped: no reason given", {0}},
      {"the second message, trimmed",
       "echo 'first' >&2\necho '  Conversion failed!\r' >&2\necho 'progress=end' >&2\nexit 1", 3000,
       "FFmpeg stopped: Conversion failed!", {}},
      {"a message with a colon before its =",
       "echo 'Error: x=1' >&2\nexit 2", 3000, "FFmpeg stopped: Error: x=1", {}},
      {"a last line without a line feed", "printf 'cut short' >&2\nexit 1", 3000,
       "FFmpeg stopped: cut short", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives for the whole test, so the percents of the row before would otherwise be
    // counted again.
    percents.clear();
    script(tools / "ffmpeg", c.body);
    auto ran = run({}, c.duration_ms);
    if (c.error) {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().full_text(), *c.error);
    } else {
      ASSERT_TRUE(ran) << ran.error().full_text();
      EXPECT_EQ(*ran, "");
    }
    EXPECT_EQ(percents, c.percents);
  }
}

TEST_F(EncoderRun, StartsWithItsHeadAndCapturesStandardOutputOnlyWhenAsked) {
  // The script prints each argument on a line of its own, then tries to read. On the null device
  // the read fails at once; had there been input, the extra line would break the comparison below.
  script(tools / "ffmpeg", "printf '%s\\n' \"$@\"\nread x && echo 'stdin had something'\nexit 0");
  // The space in the path shows that an argument reaches the child whole, with no shell splitting
  // it.
  auto quiet = run({"-i", "/a b.mov", "/out.mp4"}, 0);
  ASSERT_TRUE(quiet) << quiet.error().full_text();
  EXPECT_EQ(*quiet, "");
  auto told = run({"-i", "/a b.mov", "/out.mp4"}, 0, true);
  ASSERT_TRUE(told) << told.error().full_text();
  std::string expected;
  for (const auto& arg : ffmpeg_head()) expected += arg + "\n";
  const auto guarded = guard_inputs({"-i", "/a b.mov", "/out.mp4"});
  ASSERT_TRUE(guarded);
  for (const auto& arg : *guarded) expected += arg + "\n";
  EXPECT_EQ(*told, expected);

  // Captured output of a failing run is dropped; a relative input never starts.
  script(tools / "ffmpeg", "echo some bytes\necho 'no' >&2\nexit 1");
  auto failed = run({}, 0, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "FFmpeg stopped: no");
  // The failing script is still in place and would give "FFmpeg stopped: no", so the other prefix
  // shows that the child was never started.
  auto relative = run({"-i", "clip.mov", "/out.mp4"}, 0);
  ASSERT_FALSE(relative);
  EXPECT_TRUE(relative.error().full_text().starts_with("FFmpeg didn't start: "));
  // With the program gone, the arguments pass and it is the start itself that fails, under the
  // same prefix.
  fs::remove(tools / "ffmpeg");
  auto missing = run({}, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().starts_with("FFmpeg didn't start: "))
      << missing.error().full_text();
}

// The encoder never blocks on a full pipe: a run that writes much to both streams ends.
TEST_F(EncoderRun, DrainsBothPipesTogether) {
  // Both streams get 3000000 bytes at the same time, the standard-error half from a background
  // job. If one pipe were read to its end first, the child would block on the other and never
  // finish. The "e" bytes hold no line feed, so they also make one line far longer than
  // k_max_line.
  script(tools / "ffmpeg",
         "head -c 3000000 /dev/zero | tr '\\0' 'e' >&2 &\nhead -c 3000000 /dev/zero\nwait\n"
         "echo done >&2\nexit 0");
  auto ran = run({}, 0, true);
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_EQ(ran->size(), 3000000u);
}

// Quitting drops every run still going: its encoder is killed, and the quit doesn't wait for it.
TEST_F(EncoderRun, QuittingKillsARunningEncoder) {
  const fs::path pid_file = dir / "pid";
  // The shell writes its own process id and then becomes the sleep through exec, so the id in the
  // file stays that of the run's child.
  script(tools / "ffmpeg", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 600");
  auto strand = boost::asio::make_strand(runtime::io_context(runtime));
  // The lambda is a named local because its coroutine reads the captured `this` through it; a
  // temporary would be gone before the coroutine resumed.
  auto caller = [this]() -> boost::asio::awaitable<void> {
    auto running = run_ffmpeg(runtime, FfmpegRun{tools, {}, 0, false, {}});
    (void)co_await std::move(running);
  };
  boost::asio::co_spawn(strand, caller(), boost::asio::detached);
  // The shell creates the file before echo writes to it, so existing isn't enough: the id is read
  // only once there are bytes.
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }));
  const int pid = std::stoi(test::read_file(pid_file));
  // Signal 0 sends nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  runtime.shutdown();
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped before the pools were joined
  // A killed child that nobody had waited for would still be found, so ESRCH shows that it was
  // reaped too.
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(EncoderRun, TheEncoderMakesAFileWithProgress) {
  ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg";
  const fs::path source = dir / "source.mov";
  ASSERT_TRUE(test::make_media(
      "-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 "
      "-c:v libx264 -pix_fmt yuv420p -c:a aac",
      source));
  fs::create_directories(tools);
  // The run takes its program from the tool folder, so the system's encoder is linked in there.
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
  const fs::path out = dir / "picture.mp4";
  // The source has picture and sound; only the first video stream is mapped, which is why the
  // probe below must find no audio.
  std::vector<std::string> args{"-i", source.string(), "-map", "0:v:0", "-an"};
  const auto encoder = h264_encoder_args();
  args.insert(args.end(), encoder.begin(), encoder.end());
  args.insert(args.end(), {"-preset", "ultrafast", "-movflags", "+faststart", out.string()});
  // 2000 ms matches the "-t 2" the source was made with, so the percents are measured against its
  // real length.
  auto ran = run(args, 2000);
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_FALSE(percents.empty());
  for (std::uint32_t p : percents) EXPECT_LE(p, 99u);
  base::testing::ManualTimers timers;
  auto probe = runtime::wait_for_coroutine(
      runtime, run_ffprobe(runtime, timers, "/usr/bin", out, std::chrono::seconds(30)));
  ASSERT_TRUE(probe) << probe.error().full_text();
  ASSERT_TRUE(probe->video);
  EXPECT_EQ(probe->video->codec, "h264");
  EXPECT_TRUE(probe->audio.empty());
  // The tolerance of 40 ms is one frame at 25 frames a second.
  EXPECT_NEAR(static_cast<double>(probe->duration_ms), 2000.0, 40.0);

  // A damaged source: the encoder's own reason.
  const fs::path damaged = dir / "damaged.mov";
  test::write_file(damaged, test::read_file(source).substr(0, 300));
  auto failed = run({"-i", damaged.string(), "-f", "null", "-"}, 2000);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full_text().starts_with("FFmpeg stopped: "))
      << failed.error().full_text();
  // The prefix alone would also match the fallback text, so this shows that a message line was
  // really collected.
  EXPECT_NE(failed.error().full_text(), "FFmpeg stopped: no reason given");
}

}  // namespace
}  // namespace montaro::media::ffmpeg_run_tests
