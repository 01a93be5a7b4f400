// Arguments the page could never send, through the real commands: each is refused before its
// handler stores, creates or starts anything, and no reply sends the input back whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/echo.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

TEST(ArgumentChecks, RepeatedKeysAndNulTextsAreRefusedBeforeAnythingHappens) {
  test::TempDir tmp;
  test::CommandCore core{"dev"};
  const std::string a = (tmp / "a").string();
  const std::string b = (tmp / "b").string();
  const std::string cut = (tmp / "x").string();  // what a NUL would leave of `x\0y`
  fs::create_directories(a);
  fs::create_directories(b);
  const struct {
    const char* name;
    std::string args;
    std::string reply;
  } cases[] = {
      {"add_share", R"({"folder":")" + a + R"(","folder":")" + b + R"("})",
       "\"invalid args for command `add_share`: duplicate field `folder` at line 1 column " +
           std::to_string(a.size() + 21) + "\""},
      // Keys the command does not read count too, and so do records' own keys.
      {"add_share", R"({"folder":")" + a + R"(","x":1,"x":2})",
       "\"invalid args for command `add_share`: duplicate field `x` at line 1 column " +
           std::to_string(a.size() + 22) + "\""},
      {"activity_feed", R"({"scope":{"kind":"all","kind":"all"}})",
       "\"invalid args for command `activity_feed`: duplicate field `kind` at line 1 column 29\""},
      {"add_share", R"({"folder":")" + cut + R"(\u0000y"})",
       "\"invalid args `folder` for command `add_share`: invalid value: string \\\"" + cut +
           "\\\\0y\\\", expected a text without NUL\""},
      {"set_downloads_folder", R"({"path":")" + cut + R"(\u0000y"})",
       "\"invalid args `path` for command `set_downloads_folder`: invalid value: string \\\"" +
           cut + "\\\\0y\\\", expected a text without NUL\""},
      {"start_pull", R"({"dest":")" + a + R"(","paths":["ok","x\u0000y"]})",
       R"("invalid args `paths` for command `start_pull`: invalid value: string \"x\\0y\", expected a text without NUL")"},
  };
  for (const auto& c : cases) {
    auto answer = core.call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.json, c.reply) << c.args;
  }
  EXPECT_FALSE(fs::exists(cut));
  EXPECT_EQ(core.call("list_shares").json, "[]");
  EXPECT_NE(core.setting("downloads_folder"), cut);
}

// A megabyte path is quoted by its start, wherever the refusal comes from.
TEST(ArgumentChecks, RepliesQuoteALongInputByItsStart) {
  test::TempDir tmp;
  test::CommandCore core{"dev"};
  const std::string huge = (tmp / std::string(1 << 20, 'p')).string();
  const struct {
    const char* name;
    std::string args;
  } cases[] = {
      {"add_share", R"({"folder":")" + huge + R"("})"},
      {"locate_share", R"({"id":1,"path":")" + huge + R"("})"},
      {"set_downloads_folder", R"({"path":")" + huge + R"("})"},
      {"add_share", R"({"folder":"/x","workspace":")" + huge + R"("})"},
      {"activity_feed", R"({"scope":{"kind":")" + huge + R"("}})"},
  };
  for (const auto& c : cases) {
    auto answer = core.call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json.find(std::string(base::k_echo_bytes + 1, 'p')), std::string::npos)
        << c.name << " " << answer.json.substr(0, 300);
  }
  EXPECT_EQ(not_found_text(huge).size(), base::echo_prefix(huge).size() + 18);
}

}  // namespace
}  // namespace montaro::commands
