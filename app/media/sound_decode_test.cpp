// Encoder runs awaited together, with stand-in scripts as the encoder: every output in order, and
// the first failure ends the rest, whose children are killed before the answer comes.

#include "app/media/sound_decode.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

class TogetherRuns : public ::testing::Test {
 protected:
  // The stand-in encoder: its input's name says what it does.
  void SetUp() override {
    fs::create_directories(tools);
    test::put_file(tools / "ffmpeg",
                   "#!/bin/sh\n"
                   "for a in \"$@\"; do case $a in /*) last=$a;; esac; done\n"
                   "name=$(basename \"$last\")\n"
                   "case $name in\n"
                   "  say-*) printf '%s' \"${name#say-}\"; exit 0;;\n"
                   "  hang) echo $$ > '" +
                       (dir / "hang.pid").string() +
                       "'; exec /bin/sleep 600;;\n"
                       "  fail) while [ ! -s '" +
                       (dir / "hang.pid").string() +
                       "' ]; do /bin/sleep 0.01; done\n"
                       "        echo 'Invalid data found' >&2; exit 1;;\n"
                       "esac\n"
                       "exit 3\n");
    fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  }

  FfmpegRun run(const std::string& name) {
    return FfmpegRun{tools, {"-i", (dir / name).string()}, 0, true, {}};
  }

  test::TempDir dir;
  const fs::path tools = dir / "tools";
  runtime::Runtime runtime{1, 3};
};

TEST_F(TogetherRuns, AnswerEveryOutputInOrder) {
  std::vector<FfmpegRun> runs;
  for (const char* name : {"say-one", "say-two", "say-three", "say-four"})
    runs.push_back(run(name));
  auto ran = runtime::wait_for_coroutine(runtime, run_ffmpeg_together(runtime, std::move(runs)));
  ASSERT_TRUE(ran) << ran.error().full_text();
  EXPECT_EQ(*ran, (std::vector<std::string>{"one", "two", "three", "four"}));

  auto none = runtime::wait_for_coroutine(runtime, run_ffmpeg_together(runtime, {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(TogetherRuns, TheFirstFailureEndsTheOthers) {
  std::vector<FfmpegRun> runs;
  for (const char* name : {"say-one", "hang", "fail"}) runs.push_back(run(name));
  auto ran = runtime::wait_for_coroutine(runtime, run_ffmpeg_together(runtime, std::move(runs)));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().full_text(), "FFmpeg stopped: Invalid data found");
  // The hanging encoder was killed and reaped before the answer.
  const int pid = std::stoi(test::read_file(dir / "hang.pid"));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace montaro::media
