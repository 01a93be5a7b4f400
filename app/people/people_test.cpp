/*
 * Runs the `people` and `set_profile` commands and load_people against a scripted HTTP service,
 * and checks picture_data_url and PictureCache on their own. A fixture test scripts the service's
 * replies, makes a call, then compares the answer with the requests the server recorded and with
 * the settings and events left in the core. Loading the list asks for /v1/people first and then
 * for the pictures the cache does not hold under the person's id and tag. What the cache keeps is
 * the finished data URL, not the service's reply. The tests of picture_data_url and PictureCache
 * need neither server nor core.
 */
#include "app/people/people.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "platform/platform.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"

namespace montaro::people {
namespace {

using test::RecordedRequest;
using test::ScriptedReply;

using test::jq;

// Every test's picture tags are its own.
std::string fresh_tag() { return platform::random_hex(8); }

// A signed-in core whose service is the local `server`. Tests script replies either with serve(),
// which answers by path for as many requests as come, or with server.push(), which hands over one
// reply at a time.
class PeopleScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both settings must stand before the first call: the URL leads the core to the local server,
    // and the token comes back as "Bearer tok" in the first test.
    core.t.set("server_url", server.url());
    core.t.set("session_token", "tok");
  }
  // Requests so far as "METHOD target", in order of arrival. They pile up over the whole test, so
  // a second call's requests follow the first's.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Goes to load_people directly instead of through the command, so that the error text and the
  // number of announcements can be checked.
  base::Result<std::vector<Person>> load() {
    return load_people(*core.t.state, [this] { ++announced; });
  }
  // Answers the list with `people` and every picture request from `pictures` by path.
  void serve(std::string people, std::map<std::string, ScriptedReply> pictures) {
    // The lambda owns both arguments because it goes on answering after serve() has returned.
    // Calling serve() again swaps the whole script, as the first test does for its third load.
    server.set_handler(
        [people = std::move(people), pictures = std::move(pictures)](const RecordedRequest& r) {
          if (r.target == "/v1/people") return ScriptedReply::with(200, people);
          auto found = pictures.find(r.target);
          // A picture path the test did not list gets a bare 404, so a forgotten entry shows up as
          // a null picture and an additional request.
          return found != pictures.end() ? found->second : ScriptedReply::with(404, "");
        });
  }

  // Declared before `core`, so it is destroyed after it and the core never outlives the server it
  // talks to.
  test::HttpFixture server;
  test::CommandCore core{"dev"};
  // Counts the calls of the callback that load() passes. It is not reset between loads; a test
  // that loads in a loop must set it to 0 itself.
  std::atomic<int> announced{0};
};

// A picture reply that picture_data_url accepts: 12 characters with one "=", and the last digit
// "o" is 40, whose two lowest bits are zero.
constexpr std::string_view k_png = R"({"mime":"image/png","data":"iVBORw0KGgo="})";

TEST_F(PeopleScripted, PicturesAreFetchedOnceAndAFailedOneIsAskedForAgain) {
  // Persons 1 and 3 share this tag, yet only person 1's picture arrives. The cached one must not
  // be handed to person 3, so the id has to be part of the key.
  const std::string tag = fresh_tag();
  serve(R"([{"id":1,"email":"a@x.io","name":"Ann","avatar":")" + tag +
            R"("},{"id":-2,"email":"b@x.io","name":null},)"
            R"({"id":3,"email":"c@x.io","avatar":")" +
            tag + R"("}])",
        {{"/v1/users/1/avatar", ScriptedReply::with(200, std::string(k_png))},
         {"/v1/users/3/avatar", ScriptedReply::with(500, "")}});
  // The failed picture of person 3 and the missing tag of person -2 both read as null, and a name
  // that is null or left out comes back as null too. The list itself still succeeds.
  const std::string expected =
      R"([{"id":1,"email":"a@x.io","name":"Ann","picture":"data:image/png;base64,iVBORw0KGgo="},)"
      R"({"id":-2,"email":"b@x.io","name":null,"picture":null},)"
      R"({"id":3,"email":"c@x.io","name":null,"picture":null}])";
  test::Answer first = core.call("people");
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(first.json, expected);
  // Person -2 has no avatar tag, so there is no request for that picture: one list and two
  // pictures make three.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /v1/people", "GET /v1/users/1/avatar",
                                                 "GET /v1/users/3/avatar"}));
  // Picture requests carry the session token as well, not only the list request.
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer tok");

  // The cached picture is not asked for again; the failed one is.
  test::Answer second = core.call("people");
  EXPECT_EQ(second.json, expected);
  // Three requests from the first call, then the list again and person 3's picture: five.
  EXPECT_EQ(targets().size(), 5u);
  EXPECT_EQ(targets()[4], "GET /v1/users/3/avatar");

  // A new tag names a new picture, fetched again; a negative id keeps its sign in the path.
  const std::string changed = fresh_tag();
  // Person 1 gets a new tag while the old entry is still cached, and person -2 has a tag for the
  // first time, so both pictures are fetched.
  serve(R"([{"id":1,"email":"a@x.io","avatar":")" + changed +
            R"("},)"
            R"({"id":-2,"email":"b@x.io","avatar":")" +
            changed + R"("}])",
        {{"/v1/users/1/avatar", ScriptedReply::with(200, R"({"mime":"image/gif","data":"R0lG"})")},
         {"/v1/users/-2/avatar", ScriptedReply::with(200, std::string(k_png))}});
  test::Answer third = core.call("people");
  EXPECT_EQ(
      third.json,
      R"([{"id":1,"email":"a@x.io","name":null,"picture":"data:image/gif;base64,R0lG"},)"
      R"({"id":-2,"email":"b@x.io","name":null,"picture":"data:image/png;base64,iVBORw0KGgo="}])");
  // Storing a picture under the new tag leaves the entry under the old one in place; entries go
  // only when the cache needs the room.
  EXPECT_EQ(core.t.state->services().pictures.find(server::UserId{1}, tag),
            std::optional<std::string>("data:image/png;base64,iVBORw0KGgo="));
}

// A 404 is read in two ways. Without the service's JSON error it means that the server has no such
// endpoint, and the list is empty; with one it is a real refusal, and its message is the answer.
TEST_F(PeopleScripted, AMissingEndpointIsAnEmptyListAndOtherFailuresTheirText) {
  // An empty `answer` means that only the failure is checked, not its wording.
  struct Case {
    ScriptedReply reply;
    bool ok;
    std::string answer;
  } cases[] = {
      {ScriptedReply::with(404, "<html>no</html>"), true, "[]"},
      {ScriptedReply::with(404, R"({"code":"not_found","message":"Gone away."})"), false,
       jq("Gone away.")},
      {ScriptedReply::with(200, R"([{"id":1,"name":"No mail"}])"), false, ""},
      {ScriptedReply::with(200, R"({"id":1})"), false, ""},
  };
  // The third case has an entry without an e-mail, the fourth an object in place of the list.
  // Either one fails the whole load; no partial list comes back.
  for (const Case& c : cases) {
    server.push(c.reply);
    // Requests add up over the loop, so each case is measured from the count just before its call.
    const std::size_t before = server.requests().size();
    test::Answer answer = core.call("people");
    EXPECT_EQ(answer.ok, c.ok) << answer.json;
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json, c.answer);
    }
    EXPECT_EQ(server.requests().size(), before + 1) << "no picture is asked for";
  }
  // A signed-out answer forgets the session.
  server.push(ScriptedReply::with(401, R"({"code":"signed_out","message":"x"})"));
  // The user reads the core's own sentence and not the service's "x". The stored token is removed
  // and the change is announced once.
  test::Answer out = core.call("people");
  EXPECT_EQ(out.json, jq("You were signed out. Please sign in again."));
  EXPECT_FALSE(core.setting("session_token"));
  EXPECT_EQ(core.count("account-changed"), 1);
}

// Loading the list also refreshes the stored `user_name` from the entry whose e-mail equals
// `user_email`, ignoring ASCII case. The callback runs only when the stored name really changes.
TEST_F(PeopleScripted, TheUsersOwnEntryKeepsTheStoredNameInLine) {
  struct Case {
    const char* label;
    std::optional<std::string> email;
    std::optional<std::string> stored;
    std::string list;
    // What `user_name` holds afterwards. An empty string and nullopt differ: a null name over a
    // stored "Old" leaves "", while a user with nothing stored and no name stays without the
    // setting.
    std::optional<std::string> after;
    int announced;
  } cases[] = {
      {"new name", "Me@X.io", "Old", R"([{"id":1,"email":"me@x.io","name":"New"}])", "New", 1},
      {"same name", "me@x.io", "New", R"([{"id":1,"email":"me@x.io","name":"New"}])", "New", 0},
      {"null name clears", "me@x.io", "Old", R"([{"id":1,"email":"me@x.io","name":null}])", "", 1},
      {"nothing stored, no name", "me@x.io", std::nullopt, R"([{"id":1,"email":"me@x.io"}])",
       std::nullopt, 0},
      {"first entry wins", "me@x.io", std::nullopt,
       R"([{"id":1,"email":"ME@x.io","name":"One"},{"id":2,"email":"me@x.io","name":"Two"}])",
       "One", 1},
      {"non-ASCII case is not folded", "\xc3\xa9@x.io", "Old",
       R"([{"id":1,"email":"\u00c9@x.io","name":"New"}])", "Old", 0},
      {"no e-mail stored", std::nullopt, "Old", R"([{"id":1,"email":"me@x.io","name":"N"}])", "Old",
       0},
      {"empty list", "me@x.io", "Old", "[]", "Old", 0},
  };
  // Each case starts with neither setting stored, otherwise the name left by the case before would
  // decide whether anything changed. The inner block gives the database lock back before the
  // settings are written and the list is loaded.
  for (const Case& c : cases) {
    {
      auto connection = core.t.state->lock_database();
      for (const char* key : {"user_email", "user_name"}) {
        ASSERT_TRUE(core::delete_setting(*connection, key));
      }
    }
    if (c.email) core.t.set("user_email", *c.email);
    if (c.stored) core.t.set("user_name", *c.stored);
    // Must come after the previous case's check and before load(), since the counter runs on
    // through all cases.
    announced = 0;
    server.push(ScriptedReply::with(200, c.list));
    auto people = load();
    ASSERT_TRUE(people) << c.label << ": " << people.error().full_text();
    EXPECT_EQ(core.setting("user_name"), c.after) << c.label;
    EXPECT_EQ(announced.load(), c.announced) << c.label;
  }
}

// The type must equal one of the four exactly, so other case or added parameters are refused. For
// the leftover bits, "/9j/4A==" ends in A, which is 0, and passes; "/9j/4B==" ends in B, which is
// 1, and its four lowest bits are not zero. Likewise "o" is 40 and passes before one "=", while
// "p" is 41 and does not.
TEST(PictureDataUrl, OnlyPictureTypesWithStrictBase64BecomeADataUrl) {
  struct Case {
    const char* mime;
    const char* data;
    bool shown;
  } cases[] = {
      {"image/png", "iVBORw0KGgo=", true},
      {"image/jpeg", "/9j/4A==", true},
      {"image/webp", "UklGRg==", true},
      {"image/gif", "R0lGODlh", true},
      {"image/svg+xml", "PHN2Zz4=", false},
      {"text/html", "PGI+", false},
      {"IMAGE/PNG", "iVBORw0KGgo=", false},
      {"image/png;x=1", "iVBORw0KGgo=", false},
      {"image/png", "", false},
      {"image/png", "iVBORw0KGgo", false},    // not a multiple of four
      {"image/png", "iVBO\"w0KGgo=", false},  // would leave the attribute
      {"image/png", "iVBO Rw0KGgo=", false},
      {"image/png", "iVBORw0KGg-_", false},  // the URL-safe alphabet
      {"image/png", "iV=ORw0KGgo=", false},  // padding inside
      {"image/png", "iVBORw0KGgp=", false},  // bits left over are not zero
      {"image/png", "/9j/4B==", false},
      {"image/png", "iVBORw0KG===", false},
  };
  for (const Case& c : cases) {
    auto url = picture_data_url(server::Avatar{c.mime, c.data});
    EXPECT_EQ(url.has_value(), c.shown) << c.mime << " " << c.data;
    if (c.shown) {
      // The parts go into the URL unchanged; nothing is decoded and encoded again.
      EXPECT_EQ(*url, std::string("data:") + c.mime + ";base64," + c.data);
    }
  }
}

// The data here is itself strict base64, so it is the type alone that keeps this picture out.
TEST_F(PeopleScripted, AnUnsafePictureFromTheServiceReadsAsNoPictureAndIsNotCached) {
  const std::string tag = fresh_tag();
  serve(R"([{"id":41,"email":"a@x.io","avatar":")" + tag + R"("}])",
        {{"/v1/users/41/avatar",
          ScriptedReply::with(200, R"({"mime":"text/html","data":"PHNjcmlwdD4="})")}});
  test::Answer answer = core.call("people");
  EXPECT_EQ(answer.json, R"([{"id":41,"email":"a@x.io","name":null,"picture":null}])");
  EXPECT_FALSE(core.t.state->services().pictures.find(server::UserId{41}, tag));
}

// A lookup counts as use. Entry 0 is inserted first but looked up after every insert, so entry 1
// is the oldest unused one and has to go, while 0 and the newest, 299, stay.
TEST(PictureCacheBound, KeepsTheMostRecentlyUsedEntries) {
  PictureCache cache;
  for (std::int64_t id = 0; id < 300; ++id) {
    cache.insert(server::UserId{id}, "t", "url" + std::to_string(id));
    EXPECT_TRUE(cache.find(server::UserId{0}, "t")) << id;  // kept in use
  }
  EXPECT_EQ(cache.size(), PictureCache::k_capacity);
  EXPECT_EQ(cache.find(server::UserId{0}, "t"), std::optional<std::string>("url0"));
  EXPECT_FALSE(cache.find(server::UserId{1}, "t"));
  EXPECT_EQ(cache.find(server::UserId{299}, "t"), std::optional<std::string>("url299"));
  // Inserting under a key already held replaces the value and takes no further room, so the size
  // stays at the capacity.
  cache.insert(server::UserId{299}, "t", "new");
  EXPECT_EQ(cache.find(server::UserId{299}, "t"), std::optional<std::string>("new"));
  EXPECT_EQ(cache.size(), PictureCache::k_capacity);
}

// The reply to a profile change. Its name "Kim" is what must end up in `user_name`, whatever the
// command was given.
constexpr std::string_view k_user = R"({"id":5,"email":"me@x.io","name":"Kim","avatar":"ab12"})";

// Arguments left out or null are sent as explicit nulls, and the name goes out untrimmed, as " Kim
// " shows. The picture of 43,698 characters is the longest accepted; the next test refuses one
// more.
TEST_F(PeopleScripted, SetProfileSendsWhatItIsGivenAndStoresTheServicesName) {
  struct Case {
    std::string args;
    std::string body;
  } cases[] = {
      {R"({"clear":false})", R"({"name":null,"avatar":null,"clear_avatar":false})"},
      {R"({"name":" Kim ","picture":null,"clear":false})",
       R"({"name":" Kim ","avatar":null,"clear_avatar":false})"},
      {R"({"picture":"AAAA","clear":true})",
       R"({"name":null,"avatar":"AAAA","clear_avatar":true})"},
      {R"({"name":"Kim","picture":")" + std::string(43'698, 'A') + R"(","clear":false})",
       R"({"name":"Kim","avatar":")" + std::string(43'698, 'A') + R"(","clear_avatar":false})"},
  };
  core.t.set("user_name", "Old");
  for (const Case& c : cases) {
    server.push(ScriptedReply::with(200, std::string(k_user)));
    // The event count runs on over the cases, so each is compared with the count taken just before
    // its call.
    const int events = core.count("people-changed");
    test::Answer answer = core.call("set_profile", c.args);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, k_user);
    RecordedRequest sent = server.requests().back();
    EXPECT_EQ(sent.method + " " + sent.target, "PUT /v1/me/profile");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(core.count("people-changed"), events + 1);
    // The first case sends no name at all and still turns "Old" into "Kim", so the stored name
    // comes from the reply and not from the arguments.
    EXPECT_EQ(core.setting("user_name"), "Kim");
  }
  // A user without a name comes back without the key and empties the stored name.
  server.push(ScriptedReply::with(200, R"({"id":5,"email":"me@x.io","name":null})"));
  test::Answer unnamed = core.call("set_profile", R"({"clear":true})");
  EXPECT_EQ(unnamed.json, R"({"id":5,"email":"me@x.io"})");
  // The setting becomes an empty string and is not removed, as with a null name in the people
  // list.
  EXPECT_EQ(core.setting("user_name"), "");
}

// Refusals decided on this side must send nothing; failures from the service must come after
// exactly one request. In both kinds the stored name and the event count stay as they were.
TEST_F(PeopleScripted, SetProfileRefusalsAndFailures) {
  struct Case {
    std::string args;
    std::optional<ScriptedReply> reply;  // none: nothing may be sent
    std::string answer;
  } cases[] = {
      {R"({"picture":")" + std::string(43'699, 'A') + R"(","clear":false})", std::nullopt,
       jq("That picture is too large.")},
      {R"({"name":"Kim"})", std::nullopt, jq("command set_profile missing required key clear")},
      {R"({"name":3,"clear":false})", std::nullopt,
       jq("invalid args `name` for command `set_profile`: invalid type: integer `3`, expected a "
          "string")},
      {R"({"clear":false})", ScriptedReply::with(404, ""),
       jq("The Montaro server needs updating for names and pictures.")},
      {R"({"clear":false})",
       ScriptedReply::with(404, R"({"code":"not_found","message":"No such user."})"),
       jq("No such user.")},
      {R"({"clear":false})", ScriptedReply::with(200, R"({"id":5})"), ""},
  };
  core.t.set("user_name", "Old");
  for (const Case& c : cases) {
    const std::size_t before = server.requests().size();
    // Only cases that reach the service script a reply.
    if (c.reply) server.push(*c.reply);
    test::Answer answer = core.call("set_profile", c.args);
    EXPECT_FALSE(answer.ok) << c.args.substr(0, 40);
    // The last case, a 200 reply with nothing but an id, leaves its wording open and checks just
    // that the call fails.
    if (!c.answer.empty()) {
      EXPECT_EQ(answer.json, c.answer);
    }
    EXPECT_EQ(server.requests().size(), before + (c.reply ? 1 : 0));
  }
  // Checked after the loop, so one event or one changed name in any of the cases is enough to
  // fail.
  EXPECT_EQ(core.count("people-changed"), 0);
  EXPECT_EQ(core.setting("user_name"), "Old");
}

}  // namespace
}  // namespace montaro::people
