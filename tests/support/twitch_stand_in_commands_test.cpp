#include "tests/support/twitch_stand_in_commands.hpp"

#include <gtest/gtest.h>

namespace montaro::test {
namespace {

TEST(TwitchStandInCommands, ReadsEachCommandAndRefusesMalformedOnesWithASentence) {
  struct Case {
    std::string line;
    std::optional<TwitchVerb> verb;  // none: refused
  };
  // The refused rows sit at the edges of the rules: a capital letter in the name, a double space
  // that makes the login empty, 1001 just above the highest count, and a clip missing or mistyping
  // one member at a time. "pending 3\r" stands for a line that kept its carriage return.
  for (const Case& c : std::vector<Case>{
           {"user 42 cleo Cleo Cooks", TwitchVerb::user},
           {"clips []", TwitchVerb::clips},
           {"pending 0", TwitchVerb::pending},
           {"pending 3\r", TwitchVerb::pending},
           {"quit", TwitchVerb::quit},
           {"", std::nullopt},
           {"Quit", std::nullopt},
           {"quit now", std::nullopt},
           {"user 42 cleo", std::nullopt},
           {"user 42  Cleo", std::nullopt},
           {"pending -1", std::nullopt},
           {"pending 1001", std::nullopt},
           {"pending 2x", std::nullopt},
           {"clips", std::nullopt},
           {"clips {}", std::nullopt},
           {"clips [1]", std::nullopt},
           {R"(clips [{"id":"c1"}])", std::nullopt},
           {R"(clips [{"id":"","created_at":"2026-01-01T00:00:00Z"}])", std::nullopt},
           {R"(clips [{"id":"c1","created_at":"t","vod_offset":1.5}])", std::nullopt},
           {R"(clips [{"id":"c1","created_at":"t","title":7}])", std::nullopt},
           {R"(clips [{"id":"c1","created_at":"t","duration":"long"}])", std::nullopt},
       }) {
    // Names the line in a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.line);
    auto read = read_twitch_command(c.line);
    if (!c.verb) {
      // ASSERT and not EXPECT, because std::get on the wrong alternative below would throw.
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_FALSE(std::get<std::string>(read).empty());
      continue;
    }
    // The streamed std::get runs only when the assertion fails, which is when the variant holds
    // the string.
    ASSERT_TRUE(std::holds_alternative<TwitchCommand>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<TwitchCommand>(read).verb, *c.verb);
  }
  auto user = std::get<TwitchCommand>(read_twitch_command("user 42 cleo Cleo Cooks"));
  EXPECT_EQ(user.id, "42");
  EXPECT_EQ(user.login, "cleo");
  EXPECT_EQ(user.display_name, "Cleo Cooks");
  EXPECT_EQ(std::get<TwitchCommand>(read_twitch_command("pending 3")).count, 3);
}

// The first clip gives every member and the second only the two required ones, so the ClipSpec
// defaults show up in the second.
TEST(TwitchStandInCommands, KeepsEachClipsFieldsAndCarriesLinesOut) {
  auto read = read_twitch_command(
      R"(clips [{"id":"c1","created_at":"2026-01-01T00:00:00Z","title":"<b>Big</b>","vod_offset":90,"duration":12.5},{"id":"c2","created_at":"2026-01-01T00:01:00Z"}])");
  ASSERT_TRUE(std::holds_alternative<TwitchCommand>(read)) << std::get<std::string>(read);
  const auto& clips = std::get<TwitchCommand>(read).clips;
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].title, "<b>Big</b>");
  EXPECT_EQ(clips[0].vod_offset, 90);
  EXPECT_EQ(clips[0].duration, 12.5);
  EXPECT_EQ(clips[1].title, "A clip");
  EXPECT_EQ(clips[1].vod_offset, std::nullopt);

  TwitchStandIn twitch(Transport::plain);
  bool quit = false;
  EXPECT_EQ(run_twitch_command_line(twitch, "user 42 cleo Cleo Cooks", quit),
            nlohmann::json({{"ok", true}}));
  // An unclosed array must come back as an error object and leave `quit` false, so a bad line does
  // not end the session.
  EXPECT_EQ(run_twitch_command_line(twitch, "clips [", quit).contains("error"), true);
  EXPECT_FALSE(quit);
  EXPECT_EQ(run_twitch_command_line(twitch, "quit", quit), nlohmann::json({{"ok", true}}));
  EXPECT_TRUE(quit);
}

}  // namespace
}  // namespace montaro::test
