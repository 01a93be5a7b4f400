// The player's pure rules: the version table, when a state goes out, the payload, and the
// clamping of what the page sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "app/review/player/mpv_forms.hpp"
#include "app/review/player/player_limits.hpp"
#include "app/review/player/player_state.hpp"

namespace montaro::review::player {
namespace {

// Parses each text and feeds the result straight into the row lookup, so the fallback for an
// unreadable version is tested along with the parser.
TEST(MpvForms, VersionsAndTheirRows) {
  struct Case {
    const char* text;
    std::optional<MpvVersion> version;
    LoadForm load;
  };
  // The load form changes between 0.37 and 0.38. "mpv 1.2" shows that the major number is compared
  // first, as its minor alone would pick the older form. A version below the 0.35 case and the
  // unreadable texts also get the form without an index.
  const Case cases[] = {
      {"mpv 0.35.1", MpvVersion{0, 35}, LoadForm::without_index},
      {"mpv v0.37.0-dirty", MpvVersion{0, 37}, LoadForm::without_index},
      {"mpv 0.38.0", MpvVersion{0, 38}, LoadForm::with_index},
      {"mpv 1.2", MpvVersion{1, 2}, LoadForm::with_index},
      {"mpv 0.34.0", MpvVersion{0, 34}, LoadForm::without_index},
      {"mpv git-2023", std::nullopt, LoadForm::without_index},
      {"", std::nullopt, LoadForm::without_index},
      {"mpv 0.", std::nullopt, LoadForm::without_index},
      {"vlc 3.0", std::nullopt, LoadForm::without_index},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_mpv_version(c.text);
    // Stops the test on a mismatch, because the checks below read c.version whenever the parser
    // returned something.
    ASSERT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->major, c.version->major) << c.text;
      EXPECT_EQ(parsed->minor, c.version->minor) << c.text;
    }
    EXPECT_EQ(mpv_forms(parsed).load, c.load) << c.text;
  }
}

TEST(MpvForms, OptionsAndLoadWords) {
  const MpvForms& old = mpv_forms(MpvVersion{0, 35});
  // The window id is written in decimal: 0x1234567 is 19088743.
  const auto with_surface = player_options(old, 0x1234567);
  ASSERT_GE(with_surface.size(), 2u);
  EXPECT_EQ(with_surface[0], (std::pair<std::string, std::string>{"wid", "19088743"}));
  EXPECT_EQ(with_surface[1], (std::pair<std::string, std::string>{"vo", "gpu-next,x11"}));
  // Without a surface, the null picture and sound outputs take the first two places and no window
  // id is passed.
  const auto headless = player_options(old, std::nullopt);
  EXPECT_EQ(headless[0], (std::pair<std::string, std::string>{"vo", "null"}));
  EXPECT_EQ(headless[1], (std::pair<std::string, std::string>{"ao", "null"}));
  std::vector<std::string> names;
  for (const auto& [name, value] : headless) names.push_back(name);
  // Only the presence of these options is checked, not their values or order.
  for (const char* needed : {"demuxer", "demuxer-lavf-o", "ytdl", "load-scripts", "config",
                             "background", "pause", "keep-open"})
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  for (const char* dropped : {"gpu-api", "background-color", "wid"})
    EXPECT_EQ(std::find(names.begin(), names.end(), dropped), names.end()) << dropped;

  // A path with a space stays one word, as the command is a list of words and not a line to be
  // split.
  EXPECT_EQ(load_words(old, "/clips/a b.mp4", 1.5),
            (std::vector<std::string>{"loadfile", "/clips/a b.mp4", "replace", "start=1.500"}));
  // From 0.38 on an index word stands before the options, so "-1" comes ahead of the start.
  EXPECT_EQ(load_words(mpv_forms(MpvVersion{0, 38}), "/c.mp4", 0),
            (std::vector<std::string>{"loadfile", "/c.mp4", "replace", "-1", "start=0.000"}));
}

TEST(PlayerState, WhenAStateGoesOut) {
  using namespace std::chrono_literals;
  // Stands for the moment of the last send; each case adds its since_last to it to get the current
  // time, so the test never waits on a real clock.
  const PlayerClock::time_point t0{};
  PlayerState paused;
  PlayerState playing;
  playing.paused = false;
  // Takes the state by value, so the changes made for one case don't leak into `paused` and
  // `playing`, which the other cases share.
  const auto with = [](PlayerState s, auto change) {
    change(s);
    return s;
  };
  struct Case {
    const char* name;
    PlayerState current;
    PlayerState sent;
    std::chrono::milliseconds since_last;
    bool send;
  };
  // A change of pause or ready, or a new position while paused, goes out even 0 ms after the last
  // send. A duration or speed change while paused, or a new position while playing, is held back
  // until 30 ms have passed: 29 ms is too soon and 30 ms is enough. An unchanged state isn't sent
  // even after a second.
  const Case cases[] = {
      {"nothing new", paused, paused, 1000ms, false},
      {"played", playing, paused, 0ms, true},
      {"paused", paused, playing, 0ms, true},
      {"ready", with(paused, [](auto& s) { s.ready = true; }), paused, 0ms, true},
      {"seek while paused", with(paused, [](auto& s) { s.time_ms = 5; }), paused, 0ms, true},
      {"duration while paused, soon", with(paused, [](auto& s) { s.duration_ms = 9; }), paused,
       29ms, false},
      {"duration while paused, later", with(paused, [](auto& s) { s.duration_ms = 9; }), paused,
       30ms, true},
      {"speed while paused, soon", with(paused, [](auto& s) { s.speed = 2; }), paused, 10ms, false},
      {"position while playing, soon", with(playing, [](auto& s) { s.time_ms = 5; }), playing, 29ms,
       false},
      {"position while playing, later", with(playing, [](auto& s) { s.time_ms = 5; }), playing,
       30ms, true},
      {"nothing new while playing", playing, playing, 1000ms, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(should_send(c.current, c.sent, t0 + c.since_last, t0), c.send) << c.name;
}

TEST(PlayerState, Payload) {
  EXPECT_EQ(player_state_json({}),
            R"({"timeMs":0,"paused":true,"durationMs":0,"speed":1,"ready":false})");
  // The fields are given in declaration order: position, paused, duration, speed, ready. The
  // fraction of a millisecond is kept in the position.
  EXPECT_EQ(player_state_json({1500.25, false, 3000, 2, true}),
            R"({"timeMs":1500.25,"paused":false,"durationMs":3000,"speed":2,"ready":true})");
  // JSON has no way to write not a number, so such a position goes out as 0.
  EXPECT_EQ(player_state_json({std::numeric_limits<double>::quiet_NaN(), true, 0, 1, false}),
            R"({"timeMs":0,"paused":true,"durationMs":0,"speed":1,"ready":false})");
}

TEST(PlayerLimits, ValuesAndRectangles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value, low, high, clamped;
  };
  // Not a number appears with two ranges: it gives 0 where the range contains 0, and the lower
  // bound where the range starts above it.
  const Case cases[] = {
      {nan, k_min_speed, k_max_speed, k_min_speed},
      {inf, 0, 4, 4},
      {-inf, 0, 4, 0},
      {1e308, 0, k_max_seconds, k_max_seconds},
      {-5, 0, 4, 0},
      {2.5, 0, 4, 2.5},
      {nan, 0, 4, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(clamp_value(c.value, c.low, c.high), c.clamped) << c.value;

  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  // The extremes are crossed between position and size, so both limits are reached in each pair of
  // fields.
  const core::PageRect edges = surface_rect({lo, hi, hi, lo});
  EXPECT_EQ(edges.x, -32768);
  EXPECT_EQ(edges.y, 32767);
  EXPECT_EQ(edges.width, 32767);
  EXPECT_EQ(edges.height, -32768);
  // Values in range pass unchanged, and so does a width of 0: raising it to 1 is left to
  // open_checked_player.
  const core::PageRect plain = surface_rect({10, 20, 0, 300});
  EXPECT_EQ(plain.x, 10);
  EXPECT_EQ(plain.width, 0);
  EXPECT_EQ(plain.height, 300);
}

}  // namespace
}  // namespace montaro::review::player
