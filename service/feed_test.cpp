// The change feed's long poll against the running service.

#include <functional>
#include <future>
#include <optional>
#include <utility>

#include "app/server/api.hpp"
#include "app/server/records.hpp"
#include "service/test_client.hpp"

namespace montaro::service::test {
namespace {

using nlohmann::json;

// Starts each test with Ann and Bob signed in and one workspace made by Ann, to which Bob does not
// belong yet.
class Feed : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    sign_in_both();
  }

  // Kept apart from `SetUp` so that a test which restarts the service can run it again for new
  // tokens and a new workspace.
  void sign_in_both() {
    ann_ = sign_in("ann@example.com")["token"];
    bob_ = sign_in("bob@example.com", "ep-two")["token"];
    ws_id_ = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann_).json()["id"];
    ws_ = "/v1/workspaces/" + std::to_string(ws_id_);
  }

  // An empty `boot` is answered without waiting and gives the position that later polls start
  // from. The status is checked with EXPECT because ASSERT can't be used in a function that
  // returns a value.
  json first_poll(const std::string& token) {
    HttpReply reply = call("GET", "/v1/changes?since=0&boot=", std::nullopt, token);
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply.json();
  }

  // A poll from the position of an earlier answer, on the application's HTTP client so that its
  // 45 s limit guards against a hang.
  std::future<json> poll_from(const json& position, const std::string& token) {
    std::string url = "http://127.0.0.1:" + std::to_string(service_->port()) +
                      "/v1/changes?since=" + std::to_string(position["seq"].get<std::uint64_t>()) +
                      "&boot=" + position["boot"].get<std::string>();
    // `std::launch::async` matters: a deferred task would not send its poll before `get()`, and
    // `wait_for_polls` would wait in vain. The URL and token are captured by value, so the thread
    // doesn't touch the fixture.
    return std::async(std::launch::async, [url, token] {
      server::HttpRequest request;
      request.url = url;
      request.bearer_token = token;
      request.time_limit = std::chrono::seconds(45);
      auto reply = server::http_exchange(*server::build_http_client(), request);
      // A failed poll gives a null json, whose fields read as null too, so the caller's
      // comparisons fail.
      if (!reply || reply->status != 200) return json();
      return json::parse(reply->body);
    });
  }

  // Until the service has seen `n` polls in all.
  void wait_for_polls(std::size_t n) {
    // The server logs a request before answering it, so a poll that is still waiting counts. The
    // number includes `first_poll`: after one of those, 2 means that the waiting poll has arrived.
    ASSERT_TRUE(montaro::test::wait_for(
        [&] { return service_->request_log().count("GET", "/v1/changes") >= n; }));
  }

  // `ws_` is the path of the workspace whose id is `ws_id_`; the two are set together.
  std::string ann_, bob_, ws_;
  std::int64_t ws_id_ = 0;
};

TEST_F(Feed, AFirstPollAnswersAtOnceWithThePosition) {
  json first = first_poll(ann_);
  EXPECT_FALSE(first["boot"].get<std::string>().empty());
  EXPECT_GT(first["seq"].get<std::uint64_t>(), 0u);  // the workspace was made
  // Making the workspace is not reported, though it moved `seq`: a first poll gives a position to
  // go on from, not past changes.
  EXPECT_EQ(first["workspaces"], json::array());
  EXPECT_EQ(first["mine"], false);
  auto read = montaro::json::read_text<server::Changes>(first.dump());  // the client's own reader
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->boot, first["boot"]);
  EXPECT_EQ(call("GET", "/v1/changes?since=0&boot=", std::nullopt, std::string("x")).status, 401u);
  // A minus sign and trailing text are both refused rather than read as far as they go.
  EXPECT_EQ(call("GET", "/v1/changes?since=-1&boot=x", std::nullopt, ann_).status, 400u);
  EXPECT_EQ(call("GET", "/v1/changes?since=1x", std::nullopt, ann_).status, 400u);
  // A position from another run of the service: everything may have changed.
  json other = call("GET", "/v1/changes?since=1&boot=other", std::nullopt, ann_).json();
  // A `seq` counted by another run can't be compared with this one's, so her workspace and `mine`
  // are both reported at once.
  EXPECT_EQ(other["workspaces"], json::array({ws_id_}));
  EXPECT_EQ(other["mine"], true);
}

TEST_F(Feed, ADocumentWriteWakesAWaitingPollOfAMember) {
  json position = first_poll(ann_);
  auto woken = poll_from(position, ann_);
  wait_for_polls(2);
  ASSERT_EQ(call("PUT", ws_ + "/docs/note:1", json{{"body", "x"}, {"scope", ""}}, ann_).status,
            200u);
  json answer = woken.get();
  EXPECT_EQ(answer["boot"], position["boot"]);
  // One write moves the sequence by one.
  EXPECT_EQ(answer["seq"], position["seq"].get<std::uint64_t>() + 1);
  EXPECT_EQ(answer["workspaces"], json::array({ws_id_}));
  EXPECT_EQ(answer["mine"], false);
}

TEST_F(Feed, AnotherWorkspacesChangeIsNotToldToANonMember) {
  json position = first_poll(bob_);
  auto bobs = poll_from(position, bob_);
  wait_for_polls(2);
  ASSERT_EQ(call("PUT", ws_ + "/docs/note:1", json{{"body", "x"}, {"scope", ""}}, ann_).status,
            200u);
  // Bob's poll goes on waiting until something of his own changes.
  ASSERT_EQ(call("PUT", "/v1/me/docs/resolve-prefs", json{{"body", "b"}}, bob_).status, 200u);
  json answer = bobs.get();
  EXPECT_EQ(answer["workspaces"], json::array());
  EXPECT_EQ(answer["mine"], true);
  // Ann's write counts in the shared sequence although Bob isn't told of it. Had it ended his
  // poll, the answer would show one more, not two, and `mine` would be false.
  EXPECT_EQ(answer["seq"], position["seq"].get<std::uint64_t>() + 2);
}

TEST_F(Feed, JoiningTellsTheMembersAndTheNewcomer) {
  json ann_position = first_poll(ann_);
  json bob_position = first_poll(bob_);
  std::string code =
      call("POST", ws_ + "/invites", json{{"scopes", json::array()}}, ann_).json()["code"];
  ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob_).status, 200u);
  // Both polls start after the joining, so they are answered from what has happened since their
  // positions, without a wake. Bob's position dates from before he was a member, yet the workspace
  // is listed, because membership is read when the poll is answered.
  json to_ann = poll_from(ann_position, ann_).get();
  EXPECT_EQ(to_ann["workspaces"], json::array({ws_id_}));
  EXPECT_EQ(to_ann["mine"], false);
  json to_bob = poll_from(bob_position, bob_).get();
  EXPECT_EQ(to_bob["workspaces"], json::array({ws_id_}));
  EXPECT_EQ(to_bob["mine"], true);
}

TEST_F(Feed, APollWithNothingNewAnswersWhenItsWaitRunsOut) {
  // A service takes its options when it opens, so the shorter hold must be set before `restart()`.
  feed_hold_ = std::chrono::milliseconds(200);
  restart();
  sign_in_both();
  json position = first_poll(ann_);
  json answer = poll_from(position, ann_).get();
  // Compares the whole object: the position must be unchanged, and no other field may appear.
  EXPECT_EQ(answer, (json{{"boot", position["boot"]},
                          {"seq", position["seq"]},
                          {"workspaces", json::array()},
                          {"mine", false}}));
}

// Who hears what after one write of each kind. Ann owns the workspace, Bob is a member and Cy
// belongs to none; a poll that nothing concerns answers "nothing new" when its short wait ends.
class FeedWrites : public Feed {
 protected:
  void SetUp() override {
    // Set before the base `SetUp`, so that the service it sets up already has the short hold.
    // Listeners that should hear nothing wait it out in full.
    feed_hold_ = std::chrono::milliseconds(200);
    Feed::SetUp();
  }

  // New people and a new workspace for each case, so that no case hears another's changes.
  void meet(std::size_t round) {
    const std::string n = std::to_string(round);
    ann_ = sign_in("ann" + n + "@example.com", "ep-a" + n)["token"];
    json bob = sign_in("bob" + n + "@example.com", "ep-b" + n);
    bob_ = bob["token"];
    bob_id_ = bob["user"]["id"];
    cy_email_ = "cy" + n + "@example.com";
    cy_ = sign_in(cy_email_, "ep-c" + n)["token"];
    ws_id_ = call("POST", "/v1/workspaces", json{{"name", "Film"}}, ann_).json()["id"];
    ws_ = "/v1/workspaces/" + std::to_string(ws_id_);
    std::string code =
        call("POST", ws_ + "/invites", json{{"scopes", json::array()}}, ann_).json()["code"];
    // Bob joins before the positions are taken, so the joining isn't heard as part of the case.
    ASSERT_EQ(call("POST", "/v1/invites/" + code + "/accept", std::nullopt, bob_).status, 200u);
  }

  // Any letter but 'a' and 'b' means Cy. The reference is to a fixture field, which the next
  // `meet` overwrites.
  const std::string& token_of(char who) const {
    return who == 'a' ? ann_ : who == 'b' ? bob_ : cy_;
  }

  std::int64_t bob_id_ = 0;
  std::string cy_, cy_email_;
};

struct Heard {
  bool workspace;  // the workspace is in the answer
  bool mine;
};

TEST_F(FeedWrites, EachWriteIsHeardByThoseItConcerns) {
  // `target` and `body` are functions because the table is built before `meet` has made the people
  // and workspace of the round; they read the ids when called.
  struct Case {
    std::string name;
    std::function<void()> prepare;  // before the positions are taken
    char writer;
    std::string method;
    std::function<std::string()> target;
    std::function<json()> body;
    Heard ann, bob, cy;
  };
  // Filled by a case's `prepare` and read later by its `target`, both through references, so they
  // are declared before the table.
  std::string invite_id;
  std::int64_t other_pc = 0;
  // The three pairs at the end of a row are what Ann, Bob and Cy hear, as {workspace, mine}. A
  // workspace is listed just for those who still belong to it when they poll: a removed Bob gets
  // {false, true}, and so do both members once the workspace is deleted.
  const Case cases[] = {
      {"sign out another PC",
       [&] {
         // Signing out a second device leaves the token that Cy polls with valid.
         other_pc = sign_in(cy_email_, "ep-c-other")["device_id"];
       },
       'c',
       "POST",
       [&] { return "/v1/me/devices/" + std::to_string(other_pc) + "/signout"; },
       [] { return json(); },
       {false, false},
       {false, false},
       {false, true}},
      {"rename workspace",
       {},
       'a',
       "PUT",
       [&] { return ws_; },
       [] {
         return json{{"name", "e1:x"}};
       },
       {true, false},
       {true, false},
       {false, false}},
      {"remove member",
       {},
       'a',
       "DELETE",
       [&] { return ws_ + "/members/" + std::to_string(bob_id_); },
       [] { return json(); },
       {true, false},
       {false, true},
       {false, false}},
      {"set a grant",
       {},
       'a',
       "PUT",
       [&] { return ws_ + "/access/grants"; },
       [&] {
         return json{{"user_id", bob_id_}, {"scope", "ws"}, {"allowed", true}};
       },
       {true, false},
       {true, false},
       {false, false}},
      {"put workspace keys",
       {},
       'a',
       "PUT",
       [&] { return ws_ + "/keys"; },
       [] {
         return json{{"epoch", 1}, {"copies", json::array()}, {"make_current", true}};
       },
       {true, false},
       {true, false},
       {false, false}},
      {"decline an e-mail invite",
       [&] {
         // The invite is sent in `prepare`, so that its own news falls before the positions and
         // the poll hears the declining alone.
         json invite{{"scopes", json::array()}, {"email", cy_email_}};
         HttpReply sent = call("POST", ws_ + "/invites", invite, ann_);
         ASSERT_EQ(sent.status, 200u) << sent.body;
         invite_id = sent.json()["code"];
       },
       'c',
       "POST",
       [&] { return "/v1/me/invites/" + invite_id + "/decline"; },
       [] { return json(); },
       {true, false},
       {true, false},
       {false, true}},
      {"delete workspace",
       {},
       'a',
       "DELETE",
       [&] { return ws_; },
       [] { return json(); },
       {false, true},
       {false, true},
       {false, false}},
      {"change profile",
       {},
       'b',
       "PUT",
       [] { return std::string("/v1/me/profile"); },
       [] {
         return json{{"name", "Bob B"}, {"clear_avatar", false}};
       },
       {true, false},
       {true, true},
       {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    meet(static_cast<std::size_t>(&c - cases));
    if (c.prepare) c.prepare();
    // Taken after `meet` and `prepare` and before the write, so the one write under test is what
    // lies between position and poll.
    const json ann_at = first_poll(ann_), bob_at = first_poll(bob_), cy_at = first_poll(cy_);
    json body = c.body();
    // A null json stands for a request without a body.
    HttpReply wrote =
        call(c.method, c.target(), body.is_null() ? std::nullopt : std::optional<json>(body),
             token_of(c.writer));
    ASSERT_EQ(wrote.status, 200u) << wrote.body;
    const struct {
      char who;
      const json& at;
      Heard heard;
    } listeners[] = {{'a', ann_at, c.ann}, {'b', bob_at, c.bob}, {'c', cy_at, c.cy}};
    // The polls run one after another, which loses nothing: each asks from its own position.
    // Renaming, for instance, answers Ann and Bob at once, while Cy's poll lasts the 200 ms.
    for (const auto& listener : listeners) {
      SCOPED_TRACE(std::string(1, listener.who));
      json answer = poll_from(listener.at, token_of(listener.who)).get();
      // An exact match is possible because the round's people are new and share a single
      // workspace.
      EXPECT_EQ(answer["workspaces"],
                listener.heard.workspace ? json::array({ws_id_}) : json::array());
      EXPECT_EQ(answer["mine"], listener.heard.mine);
    }
  }
}

}  // namespace
}  // namespace montaro::service::test
