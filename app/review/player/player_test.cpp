// The embedded player with the real libmpv of this PC, headless (no picture, sound to a file
// where a test listens): state events, transport, the track mix, hostile clips and bad input.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <numbers>

#include "app/core/app.hpp"
#include "app/media/ffprobe.hpp"
#include "app/media/media_cache_key.hpp"
#include "app/media/prepare_clip.hpp"
#include "app/media/review_cache.hpp"
#include "app/review/player/mpv_api.hpp"
#include "app/review/player/player.hpp"
#include "app/review/player/player_state.hpp"
#include "app/review/review_session.hpp"
#include "app/review/review_window.hpp"
#include "base/unique_fd.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/fixture_media.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::review::player {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The page host's kind of shell: a review window, no native surfaces; events wake the waiter.
class HeadlessShell : public test::FakeShell {
 public:
  HeadlessShell() { windows["review"] = std::make_shared<test::FakeWindow>("review"); }
  base::Result<std::optional<std::uint64_t>> create_player_surface(core::Window&,
                                                                   const core::PageRect&) override {
    return std::optional<std::uint64_t>();
  }
  base::Status emit(std::string_view event, std::string_view payload) override {
    {
      std::lock_guard lock(mutex);
      emitted.emplace_back(std::string(event), std::string(payload));
    }
    changed.notify_all();
    return {};
  }
  // Waits for a `player-state` the predicate accepts; the deadline only ends a broken run.
  bool wait_state(const std::function<bool(const std::string&)>& accept) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] {
      for (const auto& [event, payload] : emitted)
        if (event == k_player_state_event && accept(payload)) return true;
      return false;
    });
  }
  std::vector<std::string> states() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [event, payload] : emitted)
      if (event == k_player_state_event) out.push_back(payload);
    return out;
  }
  void forget() {
    std::lock_guard lock(mutex);
    emitted.clear();
  }
  std::condition_variable changed;
};

double number_in(const std::string& payload, const std::string& key) {
  const auto at = payload.find("\"" + key + "\":");
  return at == std::string::npos ? std::nan("") : std::stod(payload.substr(at + key.size() + 3));
}
bool is_ready(const std::string& payload) {
  return payload.find("\"ready\":true") != std::string::npos;
}
bool is_paused(const std::string& payload) {
  return payload.find("\"paused\":true") != std::string::npos;
}

class Player : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!load_mpv(nullptr))
      GTEST_SKIP() << "libmpv doesn't load here: " << load_mpv(nullptr).error().message();
    ASSERT_TRUE(test::have_ffmpeg());
  }
  void TearDown() override { close_player(app); }

  // A 3-second clip: a small picture, track 1 a 440 Hz tone, track 2 a 2 kHz tone.
  fs::path two_tracks() {
    const fs::path out = dir / "two.mp4";
    if (!fs::exists(out)) {
      EXPECT_TRUE(test::make_media(
          "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
          "-f lavfi -i sine=frequency=2000:sample_rate=48000 -map 0:v -map 1:a -map 2:a -t 3 "
          "-c:v mpeg4 -c:a pcm_s16le -f mov",
          out));
    }
    return out;
  }

  base::Status open(const fs::path& file, std::vector<double> volumes, double start_ms = 0,
                    std::vector<std::pair<std::string, std::string>> extra = {},
                    ClipPicture picture = ClipPicture::unknown) {
    return open_checked_player(
        app, {file, {0, 0, 320, 180}, std::move(volumes), start_ms, std::move(extra), picture});
  }
  // Waits until the library has given up on or finished loading what it was given.
  void wait_idle() {
    EXPECT_TRUE(test::wait_for(
        [] {
          auto idle = player_get("idle-active");
          return idle && *idle == std::optional<std::string>("yes");
        },
        30s));
  }
  std::string get(const char* name) {
    auto value = player_get(name);
    return value && *value ? **value : std::string("(none)");
  }

  test::TempDir dir;
  HeadlessShell shell;
  runtime::Runtime runtime{1, 1};
  core::App app{shell, runtime};
};

TEST_F(Player, OpensToReadyAndMovesAsAsked) {
  ASSERT_TRUE(open(two_tracks(), {1, 1}, 500)) << "open";
  ASSERT_TRUE(shell.wait_state(is_ready));
  // The exact seek lands on the frame at the start or the next one (25 a second).
  EXPECT_NEAR(number_in(shell.states().back(), "timeMs"), 500, 41);
  EXPECT_NEAR(number_in(shell.states().back(), "durationMs"), 3000, 50);

  struct Step {
    PlayerAction action;
    double expect_ms;  // the position the paused player reports afterwards
  };
  const Step steps[] = {
      {{"seek", 1500}, 1500},
      {{"frame", 0}, 1540},   // one frame of 25 a second forward
      {{"frame", -1}, 1500},  // and back
      {{"seek", -500}, 0},
      {{"seek", std::numeric_limits<double>::infinity()}, 3000},  // clamped, then the clip's end
  };
  for (const Step& step : steps) {
    shell.forget();
    ASSERT_TRUE(player_do(step.action)) << step.action.what << " " << step.action.value;
    EXPECT_TRUE(shell.wait_state([&](const std::string& s) {
      return std::abs(number_in(s, "timeMs") - step.expect_ms) < 45;
    })) << step.action.what
        << " " << step.action.value << " " << get("time-pos");
  }
  ASSERT_TRUE(player_do({"speed", 100}));
  EXPECT_EQ(get("speed"), "16.000000");
  ASSERT_TRUE(player_do({"speed", 2}));
  EXPECT_EQ(get("speed"), "2.000000");
  ASSERT_TRUE(player_do({"speed", std::numeric_limits<double>::quiet_NaN()}));
  EXPECT_EQ(get("speed"), "0.062000");  // the lower bound 0.0625 with three decimals
  ASSERT_TRUE(player_do({"speed", 1}));
  ASSERT_TRUE(player_do({"seek", 0}));
  shell.forget();
  ASSERT_TRUE(player_do({"play"}));
  EXPECT_TRUE(shell.wait_state([](const std::string& s) { return !is_paused(s); }));
}

TEST_F(Player, BadActionsAndNames) {
  ASSERT_TRUE(open(two_tracks(), {1, 1}));
  struct Case {
    PlayerAction action;
    std::string error;
  };
  const Case cases[] = {
      {{"jump"}, "not a player action"},
      {{"Play"}, "not a player action"},
      {{"volume", 1}, "which track?"},
      {{"volume", 1, 0}, "which track?"},
      {{"volume", 1, 3}, "which track?"},
      {{"volume", 1, 0xffffffffu}, "which track?"},
      {{"volume", 1e308, 2}, ""},
      {{"mix"}, ""},
      {{"mix", 0, std::nullopt, std::vector<double>{1, 0.5}}, ""},
  };
  for (const Case& c : cases) {
    const base::Status done = player_do(c.action);
    EXPECT_EQ(done ? "" : done.error().message(), c.error) << c.action.what;
  }
  EXPECT_EQ(player_get(std::string("pa\0use", 6)).value(), std::nullopt);
  EXPECT_EQ(player_get("no-such-property").value(), std::nullopt);
  const base::Status zero = open(std::string("/tmp/a\0b.mp4", 12), {1});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "text with a zero byte");
  EXPECT_FALSE(player_open_now());
}

TEST(PlayerClosed, EveryCallWithoutAPlayer) {
  test::FakeShell shell;
  runtime::Runtime runtime{1, 1};
  core::App app{shell, runtime};
  close_player(app);
  for (const char* what : {"play", "seek", "volume", "jump", ""}) {
    const base::Status done = player_do({what});
    ASSERT_FALSE(done) << what;
    EXPECT_EQ(done.error().message(), "No clip is playing.") << what;
  }
  EXPECT_FALSE(player_get("pause"));
  EXPECT_FALSE(place_player(app, {0, 0, 1, 1}));
  close_player(app);  // twice in a row: nothing
  // Without the review window there is no player.
  const base::Status open = open_checked_player(app, {"/nowhere.mp4", {0, 0, 1, 1}, {}, 0});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "The review window isn't open.");
}

// A tone's level in 16-bit stereo sound at 48 kHz, by a Goertzel filter over the left channel of
// the last second: what was filtered before a live change may still be on its way out.
double tone_level(std::string pcm, double frequency) {
  if (pcm.size() > 48000 * 4) pcm = pcm.substr(pcm.size() - 48000 * 4);
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / 48000);
  double s1 = 0, s2 = 0;
  std::size_t n = 0;
  for (std::size_t at = 0; at + 4 <= pcm.size(); at += 4, ++n) {
    std::int16_t left;
    std::memcpy(&left, pcm.data() + at, 2);
    const double s = left / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  if (n == 0) return 0;
  return std::sqrt(s1 * s1 + s2 * s2 - coefficient * s1 * s2) / static_cast<double>(n);
}

TEST_F(Player, MutingTrackTwoLowersItsTone) {
  const fs::path clip = two_tracks();
  // Played to its end into a sound file; the file is whole once the instance has gone.
  const auto play_to_file = [&](const fs::path& file, bool mute_two) {
    shell.forget();
    EXPECT_TRUE(open(clip, {1, 1}, 0,
                     {{"ao", "pcm"},
                      {"ao-pcm-file", file.string()},
                      {"ao-pcm-waveheader", "no"},
                      {"audio-format", "s16"},
                      {"audio-channels", "stereo"},
                      {"audio-samplerate", "48000"}}));
    EXPECT_TRUE(shell.wait_state(is_ready));
    if (mute_two) {
      EXPECT_TRUE(player_do({"volume", 0, 2}));
    }
    EXPECT_TRUE(player_do({"play"}));
    EXPECT_TRUE(test::wait_for([&] { return get("eof-reached") == "yes"; }, 60s));
    close_player(app);
    return file;
  };
  const fs::path both = play_to_file(dir / "both.pcm", false);
  const fs::path muted = play_to_file(dir / "muted.pcm", true);
  // The file is written out when the instance ends, after its shutdown.
  ASSERT_TRUE(test::wait_for(
      [&] { return fs::file_size(both) > 48000 * 4 && fs::file_size(muted) > 48000 * 4; }, 30s));
  const std::string a = test::read_file(both);
  const std::string b = test::read_file(muted);
  const double two_k_both = tone_level(a, 2000), two_k_muted = tone_level(b, 2000);
  const double low_both = tone_level(a, 440), low_muted = tone_level(b, 440);
  std::printf("2 kHz %.5f -> %.5f, 440 Hz %.5f -> %.5f\n", two_k_both, two_k_muted, low_both,
              low_muted);
  EXPECT_LT(two_k_muted, two_k_both / 10);
  EXPECT_GT(low_muted, low_both / 2);
}

// A loopback listener that is never answered; it only tells whether anyone came.
struct Listener {
  Listener() {
    fd = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  bool anyone_came() {
    base::UniqueFd came(::accept4(fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return static_cast<bool>(came);
  }
  base::UniqueFd fd;
  int port = 0;
};

TEST_F(Player, HostileAndBrokenClipsNeverPlay) {
  Listener listener;
  const fs::path other = two_tracks();
  base::UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), other.c_str(), IN_OPEN), 0);
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"playlist", "#EXTM3U\nhttp://127.0.0.1:" + std::to_string(listener.port) + "/beacon.ts\n"},
      {"edl", "# mpv EDL v0\n" + other.string() + "\n"},
      {"edl with address",
       "# mpv EDL v0\nhttp://127.0.0.1:" + std::to_string(listener.port) + "/beacon.ts\n"},
      {"empty", ""},
      {"damaged", std::string("\0\0\0\x18"
                              "ftypmp42",
                              12) +
                      std::string(500, '\x7f')},
  };
  for (const Case& c : cases) {
    const fs::path clip = dir / (std::string(c.name) + ".mp4");
    test::write_file(clip, c.content);
    shell.forget();
    ASSERT_TRUE(open(clip, {1})) << c.name;
    wait_idle();
    close_player(app);
    for (const std::string& state : shell.states()) EXPECT_FALSE(is_ready(state)) << c.name;
    EXPECT_FALSE(listener.anyone_came()) << c.name;
    char events[4096];
    EXPECT_LE(::read(watch.get(), events, sizeof events), 0) << c.name << ": the other file opened";
  }
}

TEST_F(Player, SoundOnlyClip) {
  const fs::path clip = dir / "tone.wav";
  ASSERT_TRUE(test::make_media("-f lavfi -i sine=frequency=440:sample_rate=48000 -t 1", clip));
  // Nothing known of its picture: the picture part of the graph names a track the clip hasn't, and
  // the library refuses the clip when it loads, after the graph was accepted. Not ready, and the
  // player still answers.
  ASSERT_TRUE(open(clip, {1}));
  wait_idle();
  for (const std::string& state : shell.states()) EXPECT_FALSE(is_ready(state));
  EXPECT_TRUE(player_do({"pause"}));
  close_player(app);

  // Opened as the page opens it: the clip under review, which its preparation probed and recorded
  // in the review cache, so the graph goes without the picture part. It gets ready and plays.
  test::TestState t;
  ReviewSession session;
  session.name = "tone.wav";
  session.file = clip.string();
  begin_review(*t.state, session);
  const base::Result<media::Probe> probe = media::probe_with_media_foundation(clip, {});
  ASSERT_TRUE(probe) << probe.error().message();
  ASSERT_FALSE(probe->video);
  const fs::path folder =
      media::review_cache_dir(*t.state, media::media_cache_key(clip, std::nullopt));
  fs::create_directories(folder);
  std::string record;
  ASSERT_TRUE(media::write_ready(media::direct_ready(clip, true, *probe), record));
  test::write_file(folder / media::k_ready_file, record);
  shell.forget();
  ASSERT_TRUE(open_player(app, *t.state, clip.string(), {0, 0, 320, 180}, {1}, 0));
  ASSERT_TRUE(shell.wait_state(is_ready));
  EXPECT_EQ(get("lavfi-complex"), "[aid1]anull[ao]");
  // A new mix keeps to the sound graph alone.
  ASSERT_TRUE(player_do({"mix", 0, std::nullopt, std::vector<double>{0.5}}));
  EXPECT_EQ(get("lavfi-complex"), "[aid1]anull[ao]");
  ASSERT_TRUE(player_do({"play"}));
  EXPECT_TRUE(shell.wait_state([](const std::string& s) {
    return !is_paused(s) && number_in(s, "timeMs") > 100;
  })) << get("time-pos");
  close_player(app);

  // Without a mix it plays.
  shell.forget();
  ASSERT_TRUE(open(clip, {}));
  EXPECT_TRUE(shell.wait_state(is_ready));
}

TEST_F(Player, AClipWithAPictureKeepsItsPictureGraph) {
  ASSERT_TRUE(open(two_tracks(), {1, 1}, 0, {}, ClipPicture::present));
  ASSERT_TRUE(shell.wait_state(is_ready));
  const std::string graph = get("lavfi-complex");
  EXPECT_TRUE(graph.ends_with(";[a1][a2]amerge=inputs=2[ao];[vid1]null[vo]")) << graph;
  EXPECT_EQ(get("width"), "64");
  EXPECT_EQ(get("height"), "48");
  ASSERT_TRUE(player_do({"play"}));
  EXPECT_TRUE(shell.wait_state([](const std::string& s) {
    return !is_paused(s) && number_in(s, "timeMs") > 100;
  })) << get("time-pos");
}

TEST_F(Player, ReplacedAndClosedWithTheReviewWindow) {
  const fs::path clip = two_tracks();
  ASSERT_TRUE(open(clip, {1, 1}));
  ASSERT_TRUE(open(clip, {1, 1}));
  EXPECT_TRUE(player_open_now());
  on_review_window_event(app, *shell.window("review"), core::WindowEvent::destroyed);
  EXPECT_FALSE(player_open_now());
  // Once quitting has started, a new player tells nobody.
  shell.forget();
  ASSERT_TRUE(open(clip, {1, 1}));
  ASSERT_TRUE(shell.wait_state(is_ready));
  app.begin_quitting();
  shell.forget();
  ASSERT_TRUE(player_do({"seek", 1000}));
  EXPECT_TRUE(test::wait_for(
      [&] {
        const std::string at = get("time-pos");
        return at != "(none)" && std::abs(std::stod(at) - 1) < 0.045;
      },
      30s))
      << get("time-pos");
  EXPECT_TRUE(shell.states().empty());
}

}  // namespace
}  // namespace montaro::review::player
