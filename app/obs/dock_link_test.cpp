/*
 * Tests the dock link against a fresh test state: which port and token come out of the settings,
 * how the token is stored, and how the server's status shows up in the answer. Two more tests pin
 * the JSON written for the dock and the moments read from it.
 */
#include "app/obs/dock_link.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/core/settings.hpp"
#include "app/obs/dock_status.hpp"
#include "app/obs/flags.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::obs {
namespace {

// Reads the row by plain SQL, so a protected value appears as it is stored and not as the token it
// holds.
std::string dock_value(test::TestState& t, const std::string& key) {
  return t.text("SELECT value FROM settings WHERE key = '" + key + "'");
}

// Also true for an empty text, so the length has to be checked separately.
bool lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(DockLink, PortAsStoredOrTheDefault) {
  // 1024 and 65535 are the ends of the accepted range; 1023 and 65536 lie just outside and give
  // the default. A plus sign and leading zeros are read as part of the number, so "+04470" is
  // 4470.
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {std::nullopt, 4465}, {"4470", 4470},  {"+04470", 4470}, {"1024", 1024},
      {"65535", 65535},     {"1023", 4465},  {"80", 4465},     {"0", 4465},
      {"abc", 4465},        {"65536", 4465}, {"", 4465},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text.value_or("(none)"));
    test::TestState t;
    if (text) t.set("dock_port", *text);
    const DockInfo info = dock_info(*t.state);
    EXPECT_EQ(info.port, port);
    // Only the start is compared, because the token after it is random.
    EXPECT_TRUE(info.url.starts_with("http://127.0.0.1:" + std::to_string(port) + "/t/"));
    EXPECT_FALSE(info.running);
    EXPECT_EQ(info.error, std::nullopt);
  }
}

TEST(DockLink, ShowsTheServersStatus) {
  test::TestState t;
  set_dock_status(*t.state, {.running = false, .error = "Port 4465 is taken."});
  DockInfo info = dock_info(*t.state);
  EXPECT_FALSE(info.running);
  EXPECT_EQ(info.error, "Port 4465 is taken.");
  // Replaces the whole status, so the earlier error must be gone as well.
  set_dock_status(*t.state, {.running = true, .error = std::nullopt});
  info = dock_info(*t.state);
  EXPECT_TRUE(info.running);
  EXPECT_EQ(info.error, std::nullopt);
}

TEST(DockLink, TokenIsKeptWhenUsableAndMadeOnceOtherwise) {
  // Not hex digits on purpose: a stored token counts as usable by its length alone.
  const std::string kept(32, 'k');
  // Lengths 31 and 33 sit on either side of the required 32.
  const std::optional<std::string> cases[] = {std::nullopt, std::string(31, 'a'),
                                              std::string(33, 'a'), std::string()};
  for (const auto& given : cases) {
    SCOPED_TRACE(given ? std::to_string(given->size()) + " characters" : "none");
    test::TestState t;
    if (given) t.set("dock_token", *given);
    const std::string made = dock_token(*t.state).value();
    EXPECT_EQ(made.size(), 32u);
    EXPECT_TRUE(lower_hex(made));
    EXPECT_NE(made, given.value_or(""));
    // A second read must find the stored token and not make another.
    EXPECT_EQ(dock_token(*t.state).value(), made);
    EXPECT_EQ(dock_info(*t.state).url, "http://127.0.0.1:4465/t/" + made + "/");
    EXPECT_TRUE(dock_value(t, "dock_token").starts_with(core::k_protected_marker));
    // The token must not appear in clear anywhere in the stored value.
    EXPECT_EQ(dock_value(t, "dock_token").find(made), std::string::npos);
  }
  test::TestState t;
  t.set("dock_token", kept);
  EXPECT_EQ(dock_token(*t.state).value(), kept);
}

TEST(DockLink, ATokenKeptInClearByAnOlderBuildIsProtectedOnFirstRead) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  test::TestState t;
  {
    // Plain SQL stores the token without the protection that write_setting would give it. The
    // block hands the connection back before dock_token asks for it.
    auto connection = t.state->lock_database();
    ASSERT_TRUE(
        connection->db.run("INSERT INTO settings (key, value) VALUES ('dock_token', ?1)", token)
            .ok());
  }
  EXPECT_EQ(dock_token(*t.state).value(), token);
  // Reading alone has rewritten the row in protected form; the read after this shows that the form
  // still gives the same token.
  EXPECT_TRUE(dock_value(t, "dock_token").starts_with(core::k_protected_marker));
  EXPECT_EQ(dock_token(*t.state).value(), token);
}

TEST(DockLink, ConcurrentFirstReadersAgreeOnOneToken) {
  test::TestState t;
  // Sized before the threads start, so each one writes to its own slot and the vector never moves.
  std::vector<std::string> seen(8);
  {
    // Each jthread joins when this vector is destroyed at the end of the block, so every slot is
    // filled before the comparison.
    std::vector<std::jthread> readers;
    for (auto& slot : seen) {
      readers.emplace_back([&t, &slot] { slot = dock_token(*t.state).value(); });
    }
  }
  for (const auto& token : seen) EXPECT_EQ(token, seen.front());
  EXPECT_EQ(dock_token(*t.state).value(), seen.front());
}

TEST(DockLink, RecordsWriteTheirKeysInOrder) {
  // An absent optional is written as null, not left out.
  EXPECT_EQ(json::to_json(DockInfo{4465, "http://127.0.0.1:4465/t/x/", false, std::nullopt}),
            R"({"port":4465,"url":"http://127.0.0.1:4465/t/x/","running":false,"error":null})");
  EXPECT_EQ(
      json::to_json(std::vector<DockRecentItem>{
          {"flag", "Flag", "Red", 5000, "/rec/a.mkv", "Added to the notes.", true, 17000},
          {"clip", "Clip by ann", "Purple", std::nullopt, std::nullopt, "Waiting.", false, 1}}),
      R"([{"kind":"flag","text":"Flag","color":"Red","at":5000,"file":"/rec/a.mkv",)"
      R"("state":"Added to the notes.","placed":true,"when":17000},)"
      R"({"kind":"clip","text":"Clip by ann","color":"Purple","at":null,"file":null,)"
      R"("state":"Waiting.","placed":false,"when":1}])");
  EXPECT_EQ(json::to_json(DockButton{2, "Highlight", "Green", "", "flag"}),
            R"({"n":2,"label":"Highlight","color":"Green","key":"","action":"flag"})");
  EXPECT_EQ(json::to_json(std::vector<DockButton>{}), "[]");
}

TEST(DockLink, MomentsReadAsTheDockSendsThem) {
  struct Case {
    const char* text;
    std::optional<Moment> moment;  // none: refused
  };
  // A moment is read from an object or from an array of exactly three values in the order file,
  // atMs, streamStart; two or four are refused. atMs is required and must be a whole number from 0
  // up to 18446744073709551615, the largest 64-bit value, while streamStart may be negative. The
  // other two may be null, and in an object they may be missing.
  const Case cases[] = {
      {R"({"atMs":5000})", Moment{std::nullopt, 5000, std::nullopt}},
      {R"({"file":"/rec/a.mkv","atMs":1,"streamStart":null})",
       Moment{"/rec/a.mkv", 1, std::nullopt}},
      {R"({"file":null,"atMs":0,"streamStart":1700000000000,"other":[1,2]})",
       Moment{std::nullopt, 0, 1700000000000}},
      {R"({"streamStart":-5,"atMs":18446744073709551615})",
       Moment{std::nullopt, 18446744073709551615u, -5}},
      {R"(["/rec/a.mkv",7,null])", Moment{"/rec/a.mkv", 7, std::nullopt}},
      {R"([null,7,3])", Moment{std::nullopt, 7, 3}},
      {R"({"file":"/rec/a.mkv"})", std::nullopt},
      {R"({"atMs":null})", std::nullopt},
      {R"({"atMs":-1})", std::nullopt},
      {R"({"atMs":1.5})", std::nullopt},
      {R"({"atMs":"5"})", std::nullopt},
      {R"({"atMs":1,"atMs":2})", std::nullopt},
      {R"({"atMs":1,"file":"a","file":"b"})", std::nullopt},
      {R"({"atMs":1,"file":7})", std::nullopt},
      {R"(["/rec/a.mkv",7])", std::nullopt},
      {R"(["/rec/a.mkv",7,null,1])", std::nullopt},
      {R"([])", std::nullopt},
      {R"(7)", std::nullopt},
      {R"({"atMs":1} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::read_text<Moment>(c.text);
    if (c.moment) {
      ASSERT_TRUE(read.ok()) << read.error().text();
      EXPECT_EQ(*read, *c.moment);
    } else {
      EXPECT_FALSE(read.ok());
    }
  }
  // Written as an object, though an array is accepted when reading.
  EXPECT_EQ(json::to_json(Moment{std::nullopt, 5, 9}), R"({"file":null,"atMs":5,"streamStart":9})");
}

}  // namespace
}  // namespace montaro::obs
