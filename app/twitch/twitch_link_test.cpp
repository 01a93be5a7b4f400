// Which addresses count as Twitch pages, how an accepted one reaches the desktop's opener, and
// the reader of the account lookup.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/twitch/twitch_link.hpp"
#include "app/twitch/twitch_user.hpp"
#include "json/parse.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::twitch {
namespace {

// One address and whether it may be opened. `url` is a std::string and no plain pointer because
// one case holds a NUL, which would cut a C string short.
struct PageCase {
  const char* what;
  std::string url;
  bool accepted;
};

// Shared by the test of the check and the test of the opener, so both are held to the same
// addresses.
const std::vector<PageCase>& page_cases() {
  // The NUL case gives its length by hand: the prefix is 22 bytes and `a`, NUL, `b` make 25. Bytes
  // C2 85 are U+0085 and refused, while C3 A9 is a letter and passes, because only the lead byte
  // C2 can begin a control character of the second set.
  static const std::vector<PageCase> cases = {
      {"www", "https://www.twitch.tv/teamstream", true},
      {"clips with a query and fragment", "https://clips.twitch.tv/Clip-1?t=3#x", true},
      {"bare domain", "https://twitch.tv/videos/123", true},
      {"id service", "https://id.twitch.tv/activate?device-code=ABCD", true},
      {"a prefix alone", "https://www.twitch.tv/", true},
      {"percent escapes stay as they are", "https://www.twitch.tv/a%20b", true},
      {"upper case host", "https://WWW.TWITCH.TV/teamstream", false},
      {"upper case scheme", "HTTPS://www.twitch.tv/x", false},
      {"plain http", "http://www.twitch.tv/x", false},
      {"no slash after the host", "https://www.twitch.tv", false},
      {"another host starting alike", "https://www.twitch.tv.example.test/", false},
      {"user info before another host", "https://twitch.tv@example.test/", false},
      {"a host of its own", "https://example.test/https://www.twitch.tv/", false},
      {"space", "https://www.twitch.tv/a b", false},
      {"double quote", "https://www.twitch.tv/a\"b", false},
      {"line feed", "https://www.twitch.tv/a\nb", false},
      {"carriage return", "https://www.twitch.tv/a\rb", false},
      {"tab", "https://www.twitch.tv/a\tb", false},
      {"NUL", std::string("https://www.twitch.tv/a\0b", 25), false},
      {"escape", "https://www.twitch.tv/a\x1b[0mb", false},
      {"delete", "https://www.twitch.tv/a\x7f", false},
      {"a control character of the second set", "https://www.twitch.tv/a\xc2\x85", false},
      {"letters beyond ASCII", "https://www.twitch.tv/caf\xc3\xa9", true},
      {"empty", "", false},
  };
  return cases;
}

TEST(TwitchPage, AcceptsExactlyTheFourPrefixesWithoutControlsSpacesOrQuotes) {
  for (const PageCase& c : page_cases()) {
    EXPECT_EQ(is_twitch_page(c.url), c.accepted) << c.what;
  }
}

// Puts a small shell script in the browser's place, named through an environment variable, so a
// test can see exactly what the opener was given and choose its exit code.
class OpenTwitchPage : public ::testing::Test {
 protected:
  // An opener that records its arguments, one a line, and ends with `code`.
  void opener_ending(int code) {
    test::write_file(opener_, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\nexit " +
                                  std::to_string(code) + "\n");
    // Without the execute permission the script couldn't be started as a program.
    std::filesystem::permissions(opener_, std::filesystem::perms::owner_all);
  }
  // Gives what the opener wrote, or nothing when it never ran. The file is removed once read;
  // otherwise a refused address would find the record of the accepted one before it.
  std::optional<std::string> recorded() {
    auto args = opener_.string() + ".args";
    if (!std::filesystem::exists(args)) return std::nullopt;
    auto text = test::read_file(args);
    std::filesystem::remove(args);
    return text;
  }

  // The order of these three members matters: the script's path is built from the directory, and
  // the variable's value from that path.
  test::TempDir dir_;
  std::filesystem::path opener_ = dir_ / "opener";
  test::EnvGuard program_{"MONTARO_OPEN_PROGRAM", opener_.string()};
};

TEST_F(OpenTwitchPage, HandsAnAcceptedAddressOverAsOneArgumentAndRefusesTheRest) {
  opener_ending(0);
  for (const PageCase& c : page_cases()) {
    auto opened = open_twitch_page(c.url);
    if (c.accepted) {
      EXPECT_TRUE(opened) << c.what;
      // Read straight after the call, so this also relies on the opener having finished by the
      // time `open_twitch_page` returns.
      EXPECT_EQ(recorded(), "1\n" + c.url + "\n") << c.what;
    } else {
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(base::error_text(opened.error()), "That isn't a Twitch page.") << c.what;
      // No record means the opener was never started, not merely that an error came back.
      EXPECT_EQ(recorded(), std::nullopt) << c.what;
    }
  }
}

TEST_F(OpenTwitchPage, AFailedOpenerTellsItsCodeAndTheAddress) {
  opener_ending(3);
  auto opened = open_twitch_page("https://clips.twitch.tv/Clip-1");
  ASSERT_FALSE(opened);
  EXPECT_EQ(base::error_text(opened.error()),
            "This PC couldn't open the browser (code 3). Open https://clips.twitch.tv/Clip-1 by "
            "hand.");
}

TEST(TwitchUser, ReadsTheFirstRecordAndFallsBack) {
  struct Case {
    const char* body;
    TwitchUser expected;
  };
  // The expected pair is the id, then the name to show: `display_name` if it is a string, else
  // `login`, else empty. A number as the id empties only the id, and the second record is ignored.
  // Where `data` isn't an array with an object first, both are empty.
  const std::vector<Case> cases = {
      {R"({"data":[{"id":"1","login":"a","display_name":"A"},{"id":"2"}]})", {"1", "A"}},
      {R"({"data":[{"id":"1","login":"a","display_name":null}]})", {"1", "a"}},
      {R"({"data":[{"id":1,"login":"a","display_name":5}]})", {"", "a"}},
      {R"({"data":[{"id":"1"}]})", {"1", ""}},
      {R"({"data":[]})", {"", ""}},
      {R"({"data":{"id":"1"}})", {"", ""}},
      {R"({"data":["x"]})", {"", ""}},
      {R"([{"id":"1"}])", {"", ""}},
      {"null", {"", ""}},
  };
  for (const Case& c : cases) {
    auto body = json::parse(c.body);
    ASSERT_TRUE(body) << c.body;
    EXPECT_EQ(read_twitch_user(*body), c.expected) << c.body;
  }
}

}  // namespace
}  // namespace montaro::twitch
