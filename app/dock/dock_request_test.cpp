// The dock's handler against a real database and a scripted OBS: who is let in, which route
// answers what, notes at a moment, button presses and the state the page polls.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/dock/dock_page.hpp"
#include "app/dock/dock_request.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/testing/flag_fixture.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::dock {
namespace {

using obs::Binding;
using obs::testing::FlagFixture;

// Has 32 characters and ends in "f". The path test relies on both: it cuts the last one off, and
// also swaps it for "0" to get a wrong token of the right length.
constexpr const char* k_token = "0123456789abcdef0123456789abcdef";
constexpr const char* k_refused = "Refused.";
// Written out again here, not shared with the handler, so a changed sentence there fails the tests
// until it is changed here too.
constexpr const char* k_not_found =
    "Not found. Copy the link again from Montaro › Settings › Recording.";
constexpr const char* k_unreadable = "Montaro didn't understand that note.";
constexpr const char* k_ended =
    "Not saved: that recording has ended. Type the note in Montaro instead.";

// Carries the port that the handler expects as long as a test stores no other dock_port. It has no
// Origin header, which is accepted.
const DockHeaders k_local = {{"Host", "127.0.0.1:4465"}};

// An empty route gives "/t/<token>/", the address of the page itself.
std::string link(std::string_view route) {
  return std::string("/t/") + k_token + "/" + std::string(route);
}

// Each object has its own fixture, so a test that makes a new one per case starts without flags,
// settings or log entries from the case before.
class Dock {
 public:
  Dock() { f.setting("dock_token", k_token); }

  DockReply ask(std::string method, std::string target, DockHeaders headers = k_local,
                std::string body = "") {
    // Runs the coroutine to its end and gives back its reply, so tests read as plain calls. The
    // strings are moved into the request, which the coroutine then owns.
    return f.run(dock_request(f.app, DockRequest{std::move(method), std::move(target),
                                                 std::move(headers), std::move(body)}));
  }
  DockReply note(std::string body) {
    return ask("POST", link("api/note"), k_local, std::move(body));
  }

  FlagFixture f;
};

Binding flag_button(std::string label, std::string color) {
  // The fields go by position: key, action, label, colour. The empty key means that the button has
  // no shortcut.
  return {"", "flag", std::move(label), std::move(color)};
}

// Each case changes the headers or path of an otherwise good request. A missing Origin passes
// while an empty one is refused, and a header sent twice is refused even when each value alone
// would do. The last two cases give the test its name: their paths are wrong too, so a handler
// that looked at the path first would answer 404.
TEST(DockRequest, TheHostAndOriginChecksComeBeforeThePath) {
  struct Case {
    const char* what;
    DockHeaders headers;
    std::string target;
    unsigned status;
  };
  const std::string page = link("");
  const Case cases[] = {
      {"loopback address", {{"Host", "127.0.0.1:4465"}}, page, 200},
      {"loopback name", {{"Host", "localhost:4465"}}, page, 200},
      {"header name in another case", {{"host", "localhost:4465"}}, page, 200},
      {"missing Host", {}, page, 403},
      {"name in capitals", {{"Host", "LOCALHOST:4465"}}, page, 403},
      {"no port", {{"Host", "127.0.0.1"}}, page, 403},
      {"another port", {{"Host", "127.0.0.1:4466"}}, page, 403},
      {"IPv6 loopback", {{"Host", "[::1]:4465"}}, page, 403},
      {"a rebinding host name", {{"Host", "attacker.example:4465"}}, page, 403},
      {"a name ending like ours", {{"Host", "evil.localhost:4465"}}, page, 403},
      {"Host sent twice", {{"Host", "127.0.0.1:4465"}, {"Host", "localhost:4465"}}, page, 403},
      {"Host with a space after it", {{"Host", "127.0.0.1:4465 "}}, page, 403},
      {"Host that isn't ASCII", {{"Host", "127.0.0.1:4465\xc2\xa0"}}, page, 403},
      {"our origin", {{"Host", "127.0.0.1:4465"}, {"Origin", "http://127.0.0.1:4465"}}, page, 200},
      {"our origin by name",
       {{"Host", "127.0.0.1:4465"}, {"Origin", "http://localhost:4465"}},
       page,
       200},
      {"a web site's origin",
       {{"Host", "127.0.0.1:4465"}, {"Origin", "https://example.com"}},
       page,
       403},
      {"origin null", {{"Host", "127.0.0.1:4465"}, {"Origin", "null"}}, page, 403},
      {"https origin",
       {{"Host", "127.0.0.1:4465"}, {"Origin", "https://127.0.0.1:4465"}},
       page,
       403},
      {"empty origin", {{"Host", "127.0.0.1:4465"}, {"Origin", ""}}, page, 403},
      {"origin sent twice",
       {{"Host", "127.0.0.1:4465"},
        {"Origin", "http://127.0.0.1:4465"},
        {"Origin", "http://127.0.0.1:4465"}},
       page,
       403},
      {"a foreign origin on a wrong path",
       {{"Host", "127.0.0.1:4465"}, {"Origin", "https://example.com"}},
       "/nothing",
       403},
      {"a wrong host on a wrong path", {{"Host", "example.com"}}, "/", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case, so that no case depends on the ones before it.
    Dock d;
    const DockReply reply = d.ask("GET", c.target, c.headers);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(reply.body, k_refused);
    }
  }
}

// The same object is asked before and after the Host changes. With port 5000 stored, the usual
// Host with 4465 is refused and the one with 5000 gets in, without anything being restarted.
TEST(DockRequest, ThePortIsReadForEveryRequest) {
  Dock d;
  d.f.setting("dock_port", "5000");
  EXPECT_EQ(d.ask("GET", link("")).status, 403u);
  EXPECT_EQ(d.ask("GET", link(""), {{"Host", "127.0.0.1:5000"}}).status, 200u);
}

// Paths are matched as sent: no percent decoding, no resolving of dots, no folding of case or
// double slashes; only the query is cut off. A known path with a wrong method also gives 404, not
// 405, so the reply doesn't reveal that the path exists. The number 17 is outside the route's
// range and gives 404, while 16 is inside it and fails later as a missing button, with 409. The
// longest number doesn't fit in 64 bits and must not wrap into a valid one.
TEST(DockRequest, PathsAndMethodsOutsideTheApiAreNotFound) {
  struct Case {
    std::string method;
    std::string target;
    unsigned status;
  };
  const std::string t = k_token;
  const Case cases[] = {
      {"GET", "/t/" + t, 200},
      {"GET", "/t/" + t + "/", 200},
      {"GET", "/t/" + t + "/dock", 200},
      {"GET", "/t/" + t + "/?from=obs", 200},
      {"GET", "/t/" + t + "/dock/", 404},
      {"GET", "/", 404},
      {"GET", "", 404},
      {"GET", "/t/", 404},
      {"GET", "/t//", 404},
      {"GET", "/t//" + t + "/", 404},
      {"GET", "/t/" + t.substr(0, 31) + "/", 404},
      {"GET", "/t/" + t.substr(0, 31) + "0/", 404},
      {"GET", "/t/" + t.substr(0, 16), 404},
      {"GET", "/t/" + t + "0/", 404},
      {"GET", "/T/" + t + "/", 404},
      {"GET", "//t/" + t + "/", 404},
      {"GET", "/x/t/" + t + "/", 404},
      {"GET", "/t/%2e%2e/" + t + "/", 404},
      {"GET", "/t/" + t + "/%2e%2e/dock", 404},
      {"GET", "/t/" + t + "/../dock", 404},
      {"GET", "/t/" + t + "/./dock", 404},
      {"GET", "/t/" + t + "/api/state/", 404},
      {"GET", "/t/" + t + "/API/STATE", 404},
      {"GET", "/t/" + t + "/api%2fstate", 404},
      {"GET", "/t/" + t + "//api/state", 404},
      {"GET", "http://127.0.0.1:4465/t/" + t + "/", 404},
      {"HEAD", "/t/" + t + "/", 404},
      {"OPTIONS", "/t/" + t + "/", 404},
      {"OPTIONS", "/t/" + t + "/api/note", 404},
      {"get", "/t/" + t + "/", 404},
      {"PUT", "/t/" + t + "/undo", 404},
      {"DELETE", "/t/" + t + "/undo", 404},
      {"POST", "/t/" + t + "/", 404},
      {"POST", "/t/" + t + "/api/state", 404},
      {"GET", "/t/" + t + "/api/note", 404},
      {"GET", "/t/" + t + "/api/moment", 404},
      {"GET", "/t/" + t + "/api/clips", 404},
      {"GET", "/t/" + t + "/do/", 404},
      {"GET", "/t/" + t + "/do/0", 404},
      {"GET", "/t/" + t + "/do/17", 404},
      {"GET", "/t/" + t + "/do/-1", 404},
      {"GET", "/t/" + t + "/do/1a", 404},
      {"GET", "/t/" + t + "/do/+", 404},
      {"GET", "/t/" + t + "/do/ 1", 404},
      {"GET", "/t/" + t + "/do/1/", 404},
      {"GET", "/t/" + t + "/do/99999999999999999999999", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    Dock d;
    const DockReply reply = d.ask(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    // The body is the same for each 404, so a nearly right token can't be told from a wrong route.
    if (c.status == 404) {
      EXPECT_EQ(reply.body, k_not_found);
    }
    if (c.status == 200) {
      EXPECT_EQ(reply.body, dock_page());
    }
  }
}

TEST(DockRequest, ATokenIsNeverEmptyAndANewOneTakesEffectAtOnce) {
  Dock d;
  // Shows that the link works at first; without this, the 404 replies below would prove nothing.
  EXPECT_EQ(d.ask("GET", link("api/state")).status, 200u);
  // A stored token of the wrong length is replaced; the old link stops working at once.
  d.f.setting("dock_token", "short");
  // Reading the token replaces the stored one, so after this request neither the old token nor
  // "short" opens the dock.
  EXPECT_EQ(d.ask("GET", link("api/state")).status, 404u);
  EXPECT_EQ(d.ask("GET", "/t/short/api/state").status, 404u);
}

// The four replies come from different ways out of the handler: the page with 200, a wrong path
// with 404, a missing Host with 403 and an unreadable note with 409. A new way out that builds its
// reply without dock_headers should get a place in this list.
TEST(DockRequest, EveryReplyCarriesTheFiveHeadersInOrder) {
  Dock d;
  for (const DockReply& reply :
       {d.ask("GET", link("")), d.ask("GET", "/"), d.ask("GET", link(""), {}), d.note("{")}) {
    ASSERT_EQ(reply.headers.size(), 5u);
    EXPECT_EQ(reply.headers[0].first, "Content-Type");
    EXPECT_EQ(reply.headers[1].first, "Cache-Control");
    EXPECT_EQ(reply.headers[4].first, "Content-Security-Policy");
  }
  EXPECT_EQ(d.ask("GET", link("")).headers[0].second, "text/html; charset=utf-8");
  EXPECT_EQ(d.ask("GET", "/").headers[0].second, "text/plain; charset=utf-8");
}

TEST(DockRequest, ButtonNumbersPressTheirButtonAndAFailureIsLoggedOnceAMinute) {
  Dock d;
  // Three buttons take the numbers 1 to 3; from 4 to 16 a number is a valid route with no button
  // behind it.
  d.f.buttons({flag_button("One", "Red"), flag_button("Two", "Green"), {"", "undo", "Undo", ""}});
  d.f.recording("/v/a.mkv");
  // A press carries no moment of its own, so the handler asks OBS for the position, and the
  // scripted OBS needs an answer ready.
  d.f.obs->answer("GetRecordStatus", obs::testing::record_status(1000));
  struct Case {
    std::string route;
    std::string label;
  };
  // The number is parsed, not compared as text: "+2" presses button 2 and "01" presses button 1.
  for (const Case& c : {Case{"do/1", "One"}, Case{"do/+2", "Two"}, Case{"do/01", "One"}}) {
    SCOPED_TRACE(c.route);
    const DockReply reply = d.ask("GET", link(c.route));
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(d.f.flags().back().label, c.label);
  }
  EXPECT_EQ(d.ask("POST", link("do/3")).status, 200u);  // the undo button
  // Three presses made three flags and the undo took one away, which leaves two.
  EXPECT_EQ(d.f.flags().size(), 2u);

  // Counted after the successful presses, so that the checks below see only what the failures add.
  const std::size_t logged = d.f.flag_activity().size();
  // The fixture's clock stands still between these, so three failures fall in the same minute. The
  // second uses another number but the same sentence, and it adds no entry of its own either.
  for (const char* route : {"do/4", "do/16", "do/4"}) {
    const DockReply reply = d.ask("GET", link(route));
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, "There's no such button. Check Settings › Recording.");
  }
  EXPECT_EQ(d.f.flag_activity().size(), logged + 1);
  // One second past the minute, so the next failure is logged again and the count goes from one
  // extra entry to two.
  d.f.clock.advance(std::chrono::seconds(61));
  EXPECT_EQ(d.ask("GET", link("do/4")).status, 409u);
  EXPECT_EQ(d.f.flag_activity().size(), logged + 2);
}

TEST(DockRequest, UndoAndMomentAnswerTheirSentences) {
  Dock d;
  // The route takes no input, and the body is there to show that it isn't read. OBS isn't
  // connected yet, so no position can be given.
  const DockReply moment = d.ask("POST", link("api/moment"), k_local, "ignored");
  EXPECT_EQ(moment.status, 409u);
  EXPECT_EQ(moment.body, "Not saved: Montaro isn't connected to OBS. Is OBS running?");
  d.f.recording("/v/a.mkv");
  // The position is in milliseconds, so the recording stands at 61.25 seconds.
  d.f.obs->answer("GetRecordStatus", obs::testing::record_status(61'250));
  const DockReply taken = d.ask("POST", link("api/moment"));
  EXPECT_EQ(taken.status, 200u);
  EXPECT_EQ(taken.headers[0].second, "application/json");
  // Where flag_position puts it: the live recording, at or after OBS's answer.
  auto read = json::read_text<obs::Moment>(taken.body);
  ASSERT_TRUE(read) << taken.body;
  EXPECT_EQ(read->file, "/v/a.mkv");
  EXPECT_GE(read->at_ms, 61'250u);
  // A moment has a file or a stream start, not both; moment_has_a_place refuses one that has both.
  EXPECT_FALSE(read->stream_start);
  // Asking for a moment must not save a flag. Undo finds nothing to remove and answers 409, and
  // the list is still empty.
  const DockReply undo = d.ask("GET", link("undo"));
  EXPECT_EQ(undo.status, 409u);
  EXPECT_TRUE(d.f.flags().empty());
}

TEST(DockRequest, ClipsWakeTheTwitchCheck) {
  Dock d;
  const DockReply reply = d.ask("POST", link("api/clips"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "Checking Twitch for new clips…");
  // The signal itself is what the test looks for: taking it succeeds only if the request raised
  // it.
  EXPECT_TRUE(obs::obs_tables(*d.f.state).twitch_wake.take());
}

TEST(DockRequest, BadNotesAreRefusedAndSaveNothing) {
  // This moment is good, as its file is the one being recorded below. A case that uses it
  // therefore fails for the reason in its name and not because of the moment.
  const std::string moment = R"({"file":"/v/a.mkv","atMs":1000,"streamStart":null})";
  std::string many_zeros = "0";
  // Makes 1001 values in all, short in bytes but many in number, so this case tests something
  // other than the "huge" one.
  for (int i = 0; i < 1000; ++i) many_zeros += ",0";
  struct Case {
    const char* what;
    std::string body;
    std::string answer;
  };
  // The cases follow the order of the checks in note_request: first bodies that can't be read,
  // then text that is blank after trimming, then moments without a place. Among the last, 123
  // matches no stream run, while the case with both fields uses 1000, which does exist, so only
  // the clash of the two can refuse it.
  const Case cases[] = {
      {"empty body", "", k_unreadable},
      {"bad JSON", "{", k_unreadable},
      {"not an object", "[\"hi\"," + moment + "]", k_unreadable},
      {"a string", "\"hi\"", k_unreadable},
      {"no text", R"({"moment":)" + moment + "}", k_unreadable},
      {"no moment", R"({"text":"hi"})", k_unreadable},
      {"no atMs", R"({"text":"hi","moment":{"file":"/v/a.mkv"}})", k_unreadable},
      {"text not a string", R"({"text":5,"moment":)" + moment + "}", k_unreadable},
      {"text null", R"({"text":null,"moment":)" + moment + "}", k_unreadable},
      {"moment a string", R"({"text":"hi","moment":"now"})", k_unreadable},
      {"negative atMs", R"({"text":"hi","moment":{"atMs":-1}})", k_unreadable},
      {"text twice", R"({"text":"a","text":"b","moment":)" + moment + "}", k_unreadable},
      {"deep",
       R"({"text":"hi","moment":)" + moment + R"(,"x":)" + std::string(5000, '[') +
           std::string(5000, ']') + "}",
       k_unreadable},
      {"huge",
       R"({"text":"hi","moment":)" + moment + R"(,"x":")" + std::string(20'000, 'a') + "\"}",
       k_unreadable},
      {"many values", R"({"text":"hi","moment":)" + moment + R"(,"x":[)" + many_zeros + "]}",
       k_unreadable},
      {"invalid UTF-8", "{\"text\":\"\xff\",\"moment\":" + moment + "}", k_unreadable},
      {"only white space", R"({"text":" \t\u00a0\u3000 ","moment":)" + moment + "}",
       "Type the note first."},
      {"a file that is not a recording",
       R"({"text":"hi","moment":{"file":"/v/other.mkv","atMs":5}})", k_ended},
      {"no file while OBS records one", R"({"text":"hi","moment":{"atMs":5}})", k_ended},
      {"a stream that never ran", R"({"text":"hi","moment":{"atMs":5,"streamStart":123}})",
       k_ended},
      {"both file and stream",
       R"({"text":"hi","moment":{"file":"/v/a.mkv","atMs":5,"streamStart":1000}})", k_ended},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dock d;
    d.f.recording("/v/a.mkv");
    {
      // The inner block gives the connection back before the request runs, since
      // moment_has_a_place takes the database itself.
      auto connection = d.f.state->lock_database();
      ASSERT_TRUE(connection->db.run(
          "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (1000, 2000, 0)"));
    }
    const DockReply reply = d.note(c.body);
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_TRUE(d.f.flags().empty());
    // The counter that the page shows is kept apart from the saved rows, so both must be
    // unchanged.
    EXPECT_EQ(d.f.link().flags_this_recording, 0u);
  }
}

// The cases take the three ways to a place in moment_has_a_place: the recording OBS makes now, an
// older file in the database and a stream run. They also show that outer spaces are trimmed and
// that an unknown key inside the moment is ignored.
TEST(DockRequest, ANoteIsSavedAtItsMomentCutTo500Characters) {
  Dock d;
  d.f.recording("/v/live.mkv");
  {
    auto connection = d.f.state->lock_database();
    // This file isn't the one being recorded, so only the lookup among known recordings can accept
    // it.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO rec_files (file, wall_start, wall_end, vod) VALUES ('/v/old.mkv', 0, 10, 0)"));
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO stream_runs (wall_start, wall_end, open) VALUES (1000, 2000, 0)"));
  }
  std::string long_text;
  // Each of these characters takes two bytes in UTF-8, so 600 of them make 1200 bytes. The limit
  // counts characters: 500 remain, which are the 1000 bytes that substr keeps in the expected
  // label. A cut at 500 bytes would leave only 250 characters.
  for (int i = 0; i < 600; ++i) long_text += "é";
  struct Case {
    const char* what;
    std::string body;
    std::string label;
  };
  const Case cases[] = {
      {"the live recording", R"({"text":"  live  ","moment":{"file":"/v/live.mkv","atMs":1500}})",
       "live"},
      {"a known recording", R"({"text":"old","moment":{"file":"/v/old.mkv","atMs":2,"extra":1}})",
       "old"},
      {"a stream run", R"({"text":"stream","moment":{"atMs":3,"streamStart":1000}})", "stream"},
      {"600 characters",
       R"({"text":")" + long_text + R"(","moment":{"file":"/v/live.mkv","atMs":4}})",
       long_text.substr(0, 1000)},
  };
  // The cases share one fixture, so the flags add up and the newest is the last row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DockReply reply = d.note(c.body);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    const auto rows = d.f.flags();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().label, c.label);
    EXPECT_EQ(rows.back().color, "Blue");
  }
  // The sentence turns 1500 ms into 0:01.5 and names the file without its folder.
  EXPECT_EQ(d.note(R"({"text":"live","moment":{"file":"/v/live.mkv","atMs":1500}})").body,
            "live at 0:01.5 in live.mkv");
  // A given moment makes no chapter and needs nothing of OBS.
  EXPECT_TRUE(d.f.obs->sent().empty());
}

// Lays a reply out as the golden file has it: the status, one line per header in order, an empty
// line, the body and a final line break. A change to this layout means a change to that file.
std::string full_reply(const DockReply& reply) {
  std::string text = std::to_string(reply.status) + "\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\n";
  return text + "\n" + reply.body + "\n";
}

twitch::TwitchClip clip(std::string id, std::string title, std::int64_t created_ms) {
  twitch::TwitchClip c;
  c.id = std::move(id);
  c.title = std::move(title);
  c.creator = "viewer";
  // Reads c.id and not the parameter, which has already been moved from.
  c.url = "https://clips.example/" + c.id;
  c.duration_ms = 30'000;
  c.created_ms = created_ms;
  return c;
}

// Compares the whole reply as text, so a key that is added, renamed or moved fails here until the
// golden file is updated. This works only because the fixture's clock is fixed; the times below
// are either set outright or counted back from it.
TEST(DockRequest, TheStateReplyMatchesItsGoldenFile) {
  Dock d;
  d.f.buttons({flag_button("Highlight", "Green"), {"ctrl+alt+u", "undo", "Undo", ""}});
  d.f.setting("obs_enabled", "1");
  d.f.setting("twitch_access", "secret");
  d.f.setting("twitch_login", "Streamer");
  obs::update_obs_state(*d.f.state, [](obs::ObsState& s) {
    s.connected = true;
    s.recording = true;
    // The angle brackets here, and the tags, ampersand and quotes in the clip title below, check
    // that such characters come through the JSON as plain text.
    s.file = "/v/recordings/Take <1>.mkv";
    s.file_start = 1'799'999'000'000;
    s.flags_this_recording = 2;
    s.last_flag = "Highlight at 0:05";
  });
  // The created column of a flag is in seconds, while its position and the clips' times are in
  // milliseconds.
  const std::int64_t now_s = d.f.now_ms() / 1000;
  {
    auto connection = d.f.state->lock_database();
    // The second flag has no file, label or colour, only a stream start, so the reply also covers
    // a flag made on a stream and the missing values.
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO obs_flags (file, at_ms, created, label, color, stream_start) VALUES "
        "('/v/recordings/Take <1>.mkv', 5000, ?1, 'Highlight', 'Green', NULL), "
        "(NULL, 7000, ?2, NULL, NULL, 1799990000000)",
        now_s - 100, now_s - 50));
    auto placed = clip("c2", "<b>Nice</b> & \"clean\"", d.f.now_ms() - 70'000);
    placed.note_id = "n1";
    placed.note_file = "/v/recordings/Take <1>.mkv";
    // A position before the start of the file is possible for a clip, and the state must cope with
    // a negative one.
    placed.note_at = -5;
    ASSERT_TRUE(
        twitch::upsert_twitch_clip(*connection, clip("c1", "First", d.f.now_ms() - 200'000)));
    ASSERT_TRUE(twitch::upsert_twitch_clip(*connection, placed));
    // Only c2 gets a placement; c1 stays without one, so the reply holds a clip of each kind.
    ASSERT_TRUE(twitch::save_clip_placement(*connection, "c2", "n1", 1, false,
                                            "/v/recordings/Take <1>.mkv", -5));
  }
  const DockReply reply = d.ask("GET", link("api/state"));
  const std::string golden = test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) /
                                             "app/dock/testdata/state_reply.txt");
  // On failure the full reply is printed, ready to be compared with the golden file or to replace
  // it after an intended change.
  EXPECT_EQ(full_reply(reply), golden) << full_reply(reply);
}

// Only the token is stored here, so each value is what the program gives before any setup. Missing
// values are sent as null and not left out, and the page relies on that: it tests the file, its
// start and the Twitch name with "=== null", and a key left out would show as "undefined".
TEST(DockRequest, TheStateOfAnUnusedLinkIsItsInitialStateWithTheDefaultButtons) {
  Dock d;
  const DockReply reply = d.ask("GET", link("api/state"));
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(
      reply.body,
      R"({"enabled":false,"connected":false,"error":null,"recording":false,"streaming":false,)"
      R"("file":null,"fileStart":null,"flags":0,"streamFlags":0,"last":null,"buttons":[)"
      R"({"n":1,"label":"Flag","color":"Red","key":"Ctrl+Shift+F9","action":"flag"},)"
      R"({"n":2,"label":"Highlight","color":"Green","key":"","action":"flag"},)"
      R"({"n":3,"label":"Cut this","color":"Yellow","key":"","action":"flag"},)"
      R"({"n":4,"label":"Undo last flag","color":"","key":"","action":"undo"}],)"
      R"("recent":[],"twitch":null,"now":1800000000000})");
}

}  // namespace
}  // namespace montaro::dock
