// Review preparation through the running program's page host, as the review window drives it:
// asking again and again until each clip is "done", one clip at a time, the cache kept while a
// clip is being prepared, and the answers when no encoder can be found.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/media/prepare_status.hpp"
#include "app/media/testing/media_run.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e::review_prepare_tests {
namespace {

namespace fs = std::filesystem;

using test::Reply;
using test::RunningApp;

// Runs the real program against short clips that ffmpeg generates in the test's own folder, and
// compares its JSON answers with the files it leaves on disk. `clip` makes a source file and
// `prepare` asks about it once, so a test follows a job by calling `prepare` repeatedly. The first
// test holds the encoder at a named pipe to inspect the queue while a job is surely running, then
// lets it go and measures the results with ffprobe. The second hides the encoder before the
// program starts and checks which clips can still be shown.
const std::string k_picture = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
const std::string k_tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
const std::string k_tone2 = "-f lavfi -i sine=frequency=880:sample_rate=48000 ";

class ReviewPrepareThroughThePageHost : public test::ProgramTest {
 protected:
  void SetUp() override {
    test::ProgramTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the ffmpeg
    // assertion would still run on a skipped test.
    if (IsSkipped()) return;
    ASSERT_TRUE(test::have_ffmpeg()) << "the media tests need ffmpeg";
  }

  // Uses EXPECT because gtest's ASSERT macros need a void function. A clip that couldn't be made
  // is recorded as a failure and its path is still returned.
  fs::path clip(const std::string& name, const std::string& args) {
    const fs::path path = dir / "clips" / name;
    EXPECT_TRUE(test::make_media(args, path)) << args;
    return path;
  }

  // Asks once, without waiting for the job. An unreadable reply records a failure and gives a
  // default status, so callers can compare fields without a null check.
  static media::PrepareStatus prepare(RunningApp& app, const fs::path& path) {
    const Reply reply = app.ipc("review_prepare", "{\"path\":" + json::quote(path.string()) + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto read = json::read_text<media::PrepareStatus>(reply.body);
    EXPECT_TRUE(read) << reply.body;
    return read ? *read : media::PrepareStatus{};
  }
};

// ffprobe prints the duration in seconds, so "11.000000" becomes 11000. A failed run or empty
// output gives -1, which no expected length here comes near.
double probed_ms(const fs::path& file) {
  auto out = media::testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                                  "csv=p=0", file.string()});
  if (!out || out->empty()) return -1;
  return std::stod(*out) * 1000;
}

TEST_F(ReviewPrepareThroughThePageHost, ClipsTakeTurnsAndReachDone) {
  // The encoder waits at a gate on its first run, so the test knows a job is working.
  const fs::path tools = dir / "tools";
  const fs::path gate = dir / "gate";
  fs::create_directories(tools);
  // ffprobe is linked straight through, so only encoder runs can be held at the gate.
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  // While the pipe exists, the script blocks reading it, then deletes it, so later runs go
  // straight to the real ffmpeg. With `exec`, ffmpeg takes over the script's process, and its exit
  // status is what the program sees.
  test::write_file(tools / "ffmpeg", "#!/bin/sh\nif [ -p '" + gate.string() + "' ]; then read _ < '" +
                                         gate.string() + "'; rm -f '" + gate.string() +
                                         "'; fi\nexec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const test::EnvGuard tool_dir("MONTARO_FFMPEG_DIR", tools.string());

  const fs::path copied = clip("copied.avi", k_picture + "-t 11 -c:v mpeg4");
  const fs::path two = clip("two.mov", k_picture + k_tone + k_tone2 +
                                           "-t 11 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path tone = clip("tone.wav", k_tone + "-t 11 -c:a pcm_s16le");

  RunningApp app(*program, dir.path(), std::nullopt);
  // Even with nothing ahead of it, the first ask is answered "waiting".
  const media::PrepareStatus first = prepare(app, copied);
  EXPECT_EQ(first.status, "waiting");
  EXPECT_EQ(first.step, "Waiting for another clip");

  // Opening a pipe for writing blocks until a reader opens it, so this returns only once the
  // script has reached its `read`. No sleep is needed before expecting "working".
  const int gate_fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);  // the first job is at the gate
  ASSERT_GE(gate_fd, 0);
  const media::PrepareStatus working = prepare(app, copied);
  EXPECT_EQ(working.status, "working");
  EXPECT_EQ(working.step, "Making a review copy");
  for (const fs::path& behind : {two, tone}) {
    const media::PrepareStatus waiting = prepare(app, behind);
    EXPECT_EQ(waiting.status, "waiting") << behind;
    EXPECT_EQ(waiting.step, "Waiting for another clip") << behind;
  }
  // Must come before the write below: with the encoder still held, the job can't finish before the
  // refusal is checked.
  const Reply refused = app.ipc("review_clear_cache");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, test::jq("A clip is being prepared. Try again when it's done."));
  // The newline is what completes the shell's `read`.
  EXPECT_EQ(::write(gate_fd, "go\n", 3), 3);
  ::close(gate_fd);

  struct Expected {
    fs::path clip;
    const char* picture;
    std::size_t tracks, sounds, thumbs;
  };
  // The MPEG-4 clip gets a copied picture and has no sound. The H.264 one is used directly, with a
  // file for each of its two sounds. The tone has no picture and no separate track, but still one
  // waveform.
  for (const Expected& e : {Expected{copied, "copy", 0, 0, 1}, Expected{two, "direct", 2, 2, 1},
                            Expected{tone, "none", 0, 1, 0}}) {
    SCOPED_TRACE(e.clip.filename().string());
    media::PrepareStatus done;
    // "failed" ends the wait too, so the next assertion reports the job's error at once instead of
    // running out the two minutes.
    ASSERT_TRUE(test::wait_for(
        [&] {
          done = prepare(app, e.clip);
          return done.status == "done" || done.status == "failed";
        },
        std::chrono::seconds(120)));
    ASSERT_EQ(done.status, "done") << done.error.value_or("");
    ASSERT_TRUE(done.ready && done.ready->probe);
    // The raw reply is searched so that the exact JSON spelling the page receives is checked, not
    // just the parsed value.
    const Reply raw = app.ipc("review_prepare", "{\"path\":" + json::quote(e.clip.string()) + "}");
    EXPECT_NE(raw.body.find(std::string("\"picture\":\"") + e.picture + "\""), std::string::npos) << raw.body;
    const double source_ms = static_cast<double>(done.ready->probe->duration_ms);
    // At 25 frames a second one frame lasts 40 ms, so lengths may differ by one frame.
    EXPECT_NEAR(source_ms, 11000, 40);
    if (done.ready->video) {
      EXPECT_NEAR(probed_ms(*done.ready->video), source_ms, 40);
    }
    ASSERT_EQ(done.ready->tracks.size(), e.tracks);
    for (const std::string& track : done.ready->tracks) EXPECT_NEAR(probed_ms(track), source_ms, 40) << track;
    ASSERT_EQ(done.ready->peaks.size(), e.sounds);
    ASSERT_EQ(done.ready->levels.size(), e.sounds);
    for (std::size_t s = 0; s < e.sounds; ++s) {
      // One byte per 5 ms: 11000 ms gives about 2200 bytes. Levels come one per 100 ms, so about
      // 110.
      EXPECT_NEAR(static_cast<double>(fs::file_size(done.ready->peaks[s])), source_ms / 5, 9);
      EXPECT_NEAR(static_cast<double>(done.ready->levels[s].size()), source_ms / 100, 1.5);
      // The review window's page reads each waveform as its bytes, exactly as they were written.
      const Reply peaks =
          app.ipc("review_peaks", "{\"file\":" + json::quote(done.ready->peaks[s]) + "}");
      EXPECT_EQ(peaks.status, 200) << peaks.body;
      EXPECT_EQ(peaks.body, test::read_file(done.ready->peaks[s]));
    }
    ASSERT_EQ(done.ready->thumbs.size(), e.thumbs);
    for (const std::string& sheet : done.ready->thumbs) {
      EXPECT_EQ(media::testing::run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=width,height",
                                                     "-of", "csv=p=0", sheet}),
                "1600,900\n");
    }
  }
  // Nothing works now: the cache may go.
  EXPECT_EQ(app.ipc("review_clear_cache").body, "null");
  EXPECT_EQ(app.ipc("review_cache_info").body, "0");
}

TEST_F(ReviewPrepareThroughThePageHost, WithoutAnEncoderTheFourAnswers) {
  const fs::path plays = clip("plays.mp4", k_picture + k_tone + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const fs::path mpeg4 = clip("old.avi", k_picture + "-t 1 -c:v mpeg4");
  const fs::path ts = clip("stream.mts", k_picture + "-t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts");
  const fs::path two = clip("two.mov", k_picture + k_tone + k_tone2 +
                                           "-t 1 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac");
  const test::EnvGuard tool_dir("MONTARO_FFMPEG_DIR", "");
  // Both settings are blanked before the program starts; the `ffmpeg_settings` answer below
  // confirms that it finds no encoder.
  const test::EnvGuard system_bin("MONTARO_TEST_SYSTEM_BIN", "");
  RunningApp app(*program, dir.path(), std::nullopt);
  EXPECT_EQ(app.ipc("ffmpeg_settings").body, R"({"installed":false})");

  struct Case {
    fs::path clip;
    const char* status;
    std::optional<std::string> needs;
    bool ready;
  };
  // H.264 with one sound in an MP4 needs nothing. The others lack a playable picture codec,
  // container or separate sound tracks in turn. Only the last is also `ready`, since its picture
  // can be shown without the tracks.
  for (const Case& c : {Case{plays, "done", std::nullopt, true}, Case{mpeg4, "needsFfmpeg", "picture", false},
                        Case{ts, "needsFfmpeg", "format", false}, Case{two, "needsFfmpeg", "tracks", true}}) {
    SCOPED_TRACE(c.clip.filename().string());
    const media::PrepareStatus answer = prepare(app, c.clip);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.needs, c.needs);
    ASSERT_EQ(answer.ready.has_value(), c.ready);
    if (c.ready) {
      // The video offered is the source file itself, not a copy in the cache.
      EXPECT_EQ(answer.ready->video, c.clip.string());
    }
  }
  // Sent directly because `prepare` expects status 200.
  const Reply refused = app.ipc("review_prepare", "{\"path\":" + json::quote((dir / "notes.pdf").string()) + "}");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, test::jq("Only a sound or video file on this PC can be reviewed."));
  EXPECT_EQ(app.ipc("review_cache_info").body, "0") << "nothing written";
}

}  // namespace
}  // namespace montaro::e2e::review_prepare_tests
