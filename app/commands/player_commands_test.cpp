// The player commands as the page calls them: whether a player can be shown, the argument checks,
// and every action without a clip.

#include <gtest/gtest.h>

#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

TEST(PlayerCommands, AvailableWithTheSystemLibrary) {
  test::CommandCore core(std::nullopt);
  const test::Answer first = core.call("player_available");
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.json, "true");
  // The stored outcome, asked again.
  EXPECT_EQ(core.call("player_available").json, "true");
}

TEST(PlayerCommands, NotAvailableWhereNoPlayerWindowCanBeMade) {
  test::CommandCore core(std::nullopt);
  core.shell.player_host_refusal = "There is no X11 display for the player.";
  const test::Answer answer = core.call("player_available");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "false");
  core.shell.player_host_refusal.reset();
  EXPECT_EQ(core.call("player_available").json, "true") << "asked of the shell each time";
}

TEST(PlayerCommands, WithoutAClip) {
  test::CommandCore core(std::nullopt);
  struct Case {
    const char* command;
    const char* args;
    bool ok;
    const char* json;
  };
  const Case cases[] = {
      {"player_close", "{}", true, "null"},
      {"player_close", "{}", true, "null"},
      {"player_do", R"({"what":"play"})", false, R"("No clip is playing.")"},
      {"player_do", R"({"what":"jump","value":null})", false, R"("No clip is playing.")"},
      {"player_do", R"({"what":"volume","track":2,"value":5})", false, R"("No clip is playing.")"},
      {"player_get", R"({"name":"pause"})", false, R"("No clip is playing.")"},
      {"player_rect", R"({"rect":[10,20,0,300]})", false, R"("No clip is playing.")"},
      {"player_rect", R"({"rect":[-2147483648,2147483647,2147483647,-2147483648]})", false,
       R"("No clip is playing.")"},
  };
  for (const Case& c : cases) {
    const test::Answer answer = core.call(c.command, c.args);
    EXPECT_EQ(answer.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.json, c.json) << c.command << " " << c.args;
  }
}

TEST(PlayerCommands, ArgumentsAreChecked) {
  test::CommandCore core(std::nullopt);
  const char* refused[] = {
      R"({"rect":[10.5,20,30,40]})",
      R"({"rect":[1,2,3]})",
      R"({"rect":[1,2,3,2147483648]})",
  };
  for (const char* args : refused) EXPECT_FALSE(core.call("player_rect", args).ok) << args;
  EXPECT_FALSE(core.call("player_do", R"({"what":"volume","track":-1})").ok);
  EXPECT_FALSE(core.call("player_open", R"({"file":"a.mp4","rect":[0,0,1,1],"volumes":[]})").ok);
  // A file that isn't the clip under review is refused before anything else.
  const test::Answer open = core.call(
      "player_open", R"({"file":"/etc/passwd","rect":[0,0,10,10],"volumes":[1],"startMs":0})");
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.json, R"("That file isn't part of this review.")");
}

}  // namespace
}  // namespace montaro::commands
