#include "app/obs/obs_link.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/obs/obs_link_error.hpp"
#include "app/obs/obs_link_queues.hpp"
#include "base/testing/manual_timers.hpp"
#include "tests/support/obs_stand_in.hpp"

namespace montaro::obs {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ObsFrame;
using test::ObsStandIn;

// Compared as a whole string, so the order of the keys counts as well as their values.
constexpr const char* k_plain_identify = R"({"d":{"eventSubscriptions":64,"rpcVersion":1},"op":1})";
constexpr const char* k_closed_text = "the connection to OBS closed";

// Runs the work to its end and passes the result to the test thread. The promise is shared because
// start() returns long before the coroutine sets it.
template <class T>
asio::awaitable<void> deliver_to(std::shared_ptr<std::promise<T>> promise,
                                 asio::awaitable<T> work) {
  promise->set_value(co_await std::move(work));
}

// Guards a hung test; the link's own waits run on the event or in virtual time.
template <class T>
T take(std::future<T>& future) {
  // get() empties the future, so a future can go through take() only once.
  EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
  return future.get();
}

template <class T>
bool is_ready(std::future<T>& future) {
  // A wait of zero only looks; the value stays in the future for a later take().
  return future.wait_for(0s) == std::future_status::ready;
}

// A real runtime on its own thread, and virtual time for the request limit.
class LinkRig {
 public:
  LinkRig() : thread_([this] { io_.run(); }) {}
  // The reader and writer of an open link may still be pending, so letting go of the guard isn't
  // enough: stop() makes run() return anyway. The join has to come before the members go, because
  // the thread uses io_.
  ~LinkRig() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  template <class T>
  std::future<T> start(asio::awaitable<T> work) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> future = promise->get_future();
    // The work runs on the rig's thread, not on the caller's. co_spawn may be called from here
    // while that thread is inside run().
    asio::co_spawn(io_, deliver_to<T>(promise, std::move(work)), asio::detached);
    return future;
  }

  std::future<base::Result<ObsConnection>> open(const std::string& url, const std::string& password,
                                                ObsLinkLimits limits = {}) {
    // obs_connect takes its strings by value, so the caller's may be gone before the opening has
    // run.
    return start(obs_connect(io_.get_executor(), url, password, timers, limits));
  }

  ObsConnection connect(const ObsStandIn& obs, const std::string& password = {},
                        ObsLinkLimits limits = {}) {
    auto future = open(obs.url(), password, limits);
    base::Result<ObsConnection> result = take(future);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().full_text());
    return result.ok() ? *result : ObsConnection{};
  }

  // The coroutine works on the client itself, so the link has to stay alive until the future is
  // ready.
  std::future<base::Result<json::Value>> request(const ObsConnection& link, std::string type) {
    return start(link.client->request(std::move(type), json::Value::make_object()));
  }

  // One wait at a time per link: next() sets the queue's listener, and a second call would replace
  // the first one's.
  std::future<std::optional<ObsEvent>> next_event(const ObsConnection& link) {
    return start(link.events->next());
  }

  // Declared before io_ and so destroyed after it: coroutines that go down with io_ can still
  // reach their timers.
  std::shared_ptr<base::testing::ManualTimers> timers =
      std::make_shared<base::testing::ManualTimers>();

 private:
  asio::io_context io_;
  // Keeps run() from returning while no coroutine is active, such as between two calls of start().
  asio::executor_work_guard<asio::io_context::executor_type> guard_{io_.get_executor()};
  // Stays the last member, because the thread starts in the constructor and needs io_ and guard_
  // to exist.
  std::thread thread_;
};

std::vector<std::string> request_ids(const ObsStandIn& obs) {
  std::vector<std::string> ids;
  for (const auto& d : obs.requests()) ids.push_back(d.value("requestId", std::string()));
  return ids;
}

// The Identify is the first text a client sends, so this finds it without parsing. Connections
// count from 1.
std::string first_text_of(const ObsStandIn& obs, int connection) {
  for (const auto& r : obs.received()) {
    if (r.connection == connection && !r.frame.binary) return r.frame.data;
  }
  return {};
}

// The inputs and the result are fixed, so a change in the order of password, salt and challenge,
// or in either encoding step, shows up here.
TEST(ObsLinkAuth, MatchesThePublishedExample) {
  EXPECT_EQ(obs_auth_string("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                            "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  // An empty password is hashed like any other. SHA-256 gives 32 bytes and base64 writes 4
  // characters for each 3 bytes begun, so 11 groups make 44 characters.
  EXPECT_EQ(obs_auth_string("", "salt", "challenge").size(), 44u);
}

TEST(ObsLinkOpen, IdentifiesWithOrWithoutThePassword) {
  // The last base64 group holds only 2 of the 32 bytes, so the text is 43 characters and one "=".
  // The key authentication sorts before the other two.
  const std::regex with_auth(
      R"(\{"d":\{"authentication":"[A-Za-z0-9+/]{43}=","eventSubscriptions":64,"rpcVersion":1\},"op":1\})");
  struct Case {
    const char* name;
    std::string obs_password;
    std::string password;
    bool asks;      // the Identify carries an authentication text
    bool accepted;  // else OBS closes with 4009
  };
  const std::vector<Case> cases = {
      {"no password asked, none given", "", "", false, true},
      {"no password asked, one given anyway", "", "secret", false, true},
      {"the right password", "hunter2", "hunter2", true, true},
      {"an empty password still answers", "hunter2", "", true, false},
      {"a wrong password", "hunter2", "hunter3", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    ObsStandIn obs(c.obs_password);
    auto future = rig.open(obs.url(), c.password);
    base::Result<ObsConnection> result = take(future);
    std::string identify = first_text_of(obs, 1);
    if (c.asks) {
      EXPECT_TRUE(std::regex_match(identify, with_auth)) << identify;
    } else {
      EXPECT_EQ(identify, k_plain_identify);
    }
    // Stops the test on the wrong outcome, since the lines below read an error that only a refused
    // opening has.
    ASSERT_EQ(result.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error().message(),
                "OBS refused the password (OBS › Tools › WebSocket Server Settings › Show Connect "
                "Info)");
      EXPECT_EQ(result.error().code(), ObsLinkError::refused_password);
      EXPECT_FALSE(result.error().causes().empty());
      // The password must not turn up in the error or its causes. An empty one is left out because
      // find("") matches at 0 in any text.
      if (!c.password.empty()) {
        EXPECT_EQ(result.error().full_text().find(c.password), std::string::npos);
      }
    }
  }
}

TEST(ObsLinkOpen, RefusesAGreetingThatIsNotAUsableHello) {
  struct Case {
    const char* name;
    std::optional<std::string> hello;
    test::ObsGreeting greeting;
    std::vector<ObsFrame> before;
    std::string message;  // empty: opens
    std::error_code code;
  };
  // The cases follow the checks of the opening: first the op and shape of the greeting, then the
  // challenge, then the salt, then the answer to the Identify. 0.0 equals the Hello's op as a
  // number but is refused as a fraction. Where the challenge is unusable and the salt is missing
  // too, the challenge is reported, as it is looked at first.
  const std::vector<Case> cases = {
      {"op as a fraction",
       R"({"op":0.0,"d":{}})",
       test::ObsGreeting::hello,
       {},
       "OBS answered something unexpected",
       ObsLinkError::unexpected},
      {"another op",
       R"({"op":2,"d":{}})",
       test::ObsGreeting::hello,
       {},
       "OBS answered something unexpected",
       ObsLinkError::unexpected},
      {"not an object",
       "[0]",
       test::ObsGreeting::hello,
       {},
       "OBS answered something unexpected",
       ObsLinkError::unexpected},
      {"challenge a number, salt missing",
       R"({"op":0,"d":{"authentication":{"challenge":5}}})",
       test::ObsGreeting::hello,
       {},
       "no challenge",
       ObsLinkError::no_challenge},
      {"authentication not an object",
       R"({"op":0,"d":{"authentication":true}})",
       test::ObsGreeting::hello,
       {},
       "no challenge",
       ObsLinkError::no_challenge},
      {"salt missing",
       R"({"op":0,"d":{"authentication":{"challenge":"c"}}})",
       test::ObsGreeting::hello,
       {},
       "no salt",
       ObsLinkError::no_salt},
      {"closed after the Identify",
       std::nullopt,
       test::ObsGreeting::close_after_identify,
       {},
       "OBS refused the password (OBS › Tools › WebSocket Server Settings › Show Connect Info)",
       ObsLinkError::refused_password},
      {"a binary frame before the Hello is skipped",
       std::nullopt,
       test::ObsGreeting::hello,
       {ObsFrame{true, "\x01\x02"}},
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    ObsStandIn obs;
    obs.set_greeting(c.greeting);
    obs.set_hello_text(c.hello);
    obs.set_before_hello(c.before);
    auto future = rig.open(obs.url(), "pw");
    base::Result<ObsConnection> result = take(future);
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok());
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(result.error().code(), c.code);
  }
}

// A server of one connection that answers the Identify with `reply` instead of Identified.
class OneReplyServer {
 public:
  // `identify` gets the Identify received; read it once the server is gone.
  OneReplyServer(std::string reply, std::string& identify)
      : identify_(identify),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, reply = std::move(reply)] { serve(reply); }) {}
  // Waits for serve() to end. That needs a client to have connected, since accept() blocks until
  // then, and the connection to be over.
  ~OneReplyServer() { thread_.join(); }
  std::string url() const {
    // The acceptor asked for port 0, which lets the system pick a free one; this reads back the
    // port it got.
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  // Plays the server's side in blocking calls on its own thread. After the first error the
  // remaining steps are skipped through ec.
  void serve(const std::string& reply) {
    namespace websocket = boost::beast::websocket;
    boost::beast::error_code ec;
    websocket::stream<asio::ip::tcp::socket> ws(acceptor_.accept());
    ws.accept(ec);
    ws.text(true);
    // This Hello asks for no authentication, so the Identify that follows must be the plain one
    // whatever password was given.
    if (!ec) ws.write(asio::buffer(std::string(R"({"op":0,"d":{"rpcVersion":1}})")), ec);
    boost::beast::flat_buffer buffer;
    if (!ec) ws.read(buffer, ec);
    identify_ = boost::beast::buffers_to_string(buffer.data());
    if (!ec) ws.write(asio::buffer(reply), ec);
    // Keeps the connection open until the client drops it, so the client fails on the reply itself
    // and not on a closed socket.
    while (!ec) {
      buffer.clear();
      ws.read(buffer, ec);
    }
  }

  std::string& identify_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  // Last member, because the thread uses the acceptor and identify_ as soon as it starts.
  std::thread thread_;
};

TEST(ObsLinkOpen, AnIdentifyAnsweredWithAnythingButIdentifiedIsRefused) {
  // An event, a fraction and an array. 2.0 equals Identified's op 2 as a number, but a fraction
  // isn't taken for an op.
  for (const char* reply : {R"({"op":5,"d":{}})", R"({"op":2.0,"d":{}})", "[2]"}) {
    SCOPED_TRACE(reply);
    LinkRig rig;
    std::optional<base::Result<ObsConnection>> result;
    std::string identify;
    {
      // The server lives only in this block. Its destructor joins the thread that writes identify,
      // which makes reading the string afterwards free of a race; the future has to be taken
      // before that, while the server still answers.
      OneReplyServer server(reply, identify);
      auto future = rig.open(server.url(), "unused");
      result.emplace(take(future));
    }
    EXPECT_EQ(identify, k_plain_identify);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().message(), "OBS refused the connection");
    EXPECT_EQ(result->error().code(), ObsLinkError::refused);
  }
}

TEST(ObsLinkOpen, GarbageTextBeforeTheHelloIsAParseError) {
  LinkRig rig;
  ObsStandIn obs;
  obs.set_before_hello({ObsFrame{false, "not json"}});
  auto future = rig.open(obs.url(), "");
  base::Result<ObsConnection> result = take(future);
  ASSERT_FALSE(result.ok());
  // A parse error carries the parser's text and no code of the link, so only its presence is
  // checked, not its wording.
  EXPECT_FALSE(result.error().code());
  EXPECT_NE(result.error().message(), "");
}

TEST(ObsLinkOpen, NothingListeningOrABadAddressMeansOBSIsNotRunning) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::string free_url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  // The system gave this port out as free; with the acceptor closed again nothing listens on it,
  // so the connect is refused.
  acceptor.close();
  // The first address fails at the connect. The other two, one without a port and one with another
  // scheme, fail while the address is split, before a socket or a name lookup is used.
  for (const std::string& url :
       {free_url, std::string("ws://127.0.0.1"), std::string("http://x:1")}) {
    SCOPED_TRACE(url);
    LinkRig rig;
    auto future = rig.open(url, "");
    base::Result<ObsConnection> result = take(future);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(),
              "OBS isn't running, or its WebSocket server is off (OBS › Tools › WebSocket Server "
              "Settings)");
    EXPECT_EQ(result.error().code(), ObsLinkError::not_running);
    EXPECT_FALSE(result.error().causes().empty());
  }
}

TEST(ObsLinkOpen, ASilentPortKeepsTheOpeningWaitingUntilItCloses) {
  LinkRig rig;
  // Held by pointer so the server can be torn down in the middle of the test.
  auto obs = std::make_unique<ObsStandIn>();
  obs->set_greeting(test::ObsGreeting::silent);
  auto future = rig.open(obs->url(), "");
  ASSERT_TRUE(obs->wait([](const test::ObsSeen& seen) { return seen.connections == 1; }));
  EXPECT_FALSE(is_ready(future));
  obs.reset();
  base::Result<ObsConnection> result = take(future);
  EXPECT_FALSE(result.ok());
}

TEST(ObsLinkOpen, AnOpeningPastItsLimitEndsAndClosesItsSocketButAnOpenLinkStays) {
  LinkRig rig;
  ObsStandIn obs;
  obs.set_greeting(test::ObsGreeting::silent);
  auto future = rig.open(obs.url(), "");
  // The open timer starts before the connect, so it is running by the time a connection is seen;
  // advancing earlier could miss it.
  ASSERT_TRUE(obs.wait([](const test::ObsSeen& seen) { return seen.connections == 1; }));
  rig.timers->advance(ObsLinkLimits{}.open_limit);
  EXPECT_FALSE(take(future).ok());
  EXPECT_TRUE(obs.wait([](const test::ObsSeen& seen) { return seen.closed == 1; }));

  obs.set_greeting(test::ObsGreeting::hello);
  ObsConnection link = rig.connect(obs);
  // Twice the limit, 30 s: the timer was cancelled when the opening succeeded, so this must not
  // close the link, and the request below shows it still works.
  rig.timers->advance(ObsLinkLimits{}.open_limit * 2);
  auto answer = rig.request(link, "GetVersion");
  EXPECT_TRUE(take(answer).ok());
}

TEST(ObsLinkRequests, IdsCountFromOneOnEachConnection) {
  LinkRig rig;
  ObsStandIn obs;
  obs.set_obs_version("31.0.1");
  // The first round's handles go at the end of its pass, so the second round has a connection, and
  // a count, of its own.
  for (int round = 0; round < 2; ++round) {
    ObsConnection link = rig.connect(obs);
    for (int i = 0; i < 3; ++i) {
      auto future = rig.request(link, "GetVersion");
      base::Result<json::Value> answer = take(future);
      ASSERT_TRUE(answer.ok()) << answer.error().full_text();
      const json::Value* version = answer->find("obsVersion");
      ASSERT_NE(version, nullptr);
      EXPECT_EQ(version->as_string(), "31.0.1");
    }
  }
  EXPECT_EQ(request_ids(obs), (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
  ASSERT_FALSE(obs.requests().empty());
  EXPECT_EQ(obs.requests()[0].value("requestType", ""), "GetVersion");
  EXPECT_TRUE(obs.requests()[0]["requestData"].is_object());
}

TEST(ObsLinkRequests, AHeldResponseTimesOutAndArrivesToNobody) {
  LinkRig rig;
  ObsStandIn obs;
  ObsConnection link = rig.connect(obs);
  obs.set_answering(test::ObsAnswering::held);
  auto late = rig.request(link, "GetVersion");
  ASSERT_TRUE(obs.wait_requests(1));
  // The default limit is 10000 ms: 9999 leaves the request waiting and 1 more ends it.
  rig.timers->advance(9999ms);
  EXPECT_FALSE(is_ready(late));
  rig.timers->advance(1ms);
  base::Result<json::Value> answer = take(late);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), "OBS didn't answer GetVersion");
  EXPECT_EQ(answer.error().code(), ObsLinkError::no_answer);

  // The late response is dropped; the link goes on and the next request is answered.
  obs.release_held();
  obs.set_answering(test::ObsAnswering::at_once);
  auto next = rig.request(link, "GetRecordStatus");
  base::Result<json::Value> second = take(next);
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  EXPECT_NE(second->find("outputActive"), nullptr);
  EXPECT_EQ(request_ids(obs), (std::vector<std::string>{"1", "2"}));
  // Both requests and the opening cancel their timers when they finish, so none may be left
  // running.
  EXPECT_TRUE(rig.timers->pending().empty());
}

TEST(ObsLinkRequests, WaitingRequestsFailAtOnceWhenOBSCloses) {
  LinkRig rig;
  ObsStandIn obs;
  ObsConnection link = rig.connect(obs);
  obs.set_answering(test::ObsAnswering::missing);
  auto a = rig.request(link, "GetVersion");
  auto b = rig.request(link, "GetStreamStatus");
  // Both have to be with OBS before it closes; one that came later would be refused at the table
  // and not test the waiting.
  ASSERT_TRUE(obs.wait_requests(2));
  // Parked before the close, so this also checks that the end of the queue wakes a waiter, not
  // just an event.
  auto ended = rig.next_event(link);
  obs.close_all();
  for (auto* future : {&a, &b}) {
    base::Result<json::Value> answer = take(*future);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), k_closed_text);
    EXPECT_EQ(answer.error().code(), ObsLinkError::closed);
  }
  EXPECT_EQ(take(ended), std::nullopt);
  EXPECT_TRUE(link.events->ended());
  // OBS closed the connection, so there is no reason; only an end caused by the link has one.
  EXPECT_EQ(link.events->end_reason(), std::nullopt);

  // After the connection is over a request fails at once, without waiting out the limit.
  auto after = rig.request(link, "GetVersion");
  base::Result<json::Value> answer = take(after);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), k_closed_text);
  // Still the two from before: the table refuses the entry once closed, so the third request never
  // reaches the writer.
  EXPECT_EQ(obs.requests().size(), 2u);
}

TEST(ObsLinkReader, SkipsWhatItCannotUseAndPassesEventsOn) {
  LinkRig rig;
  ObsStandIn obs;
  ObsConnection link = rig.connect(obs);
  auto waiting = rig.next_event(link);  // waits before anything came
  // The first six frames are dropped: binary data, broken JSON, an unknown op, a fraction, a
  // negative op and a response to an id nobody asked with. The last three are events with parts
  // missing or of the wrong type, and they still come through.
  for (const ObsFrame& frame : std::vector<ObsFrame>{
           {true, "\x05\x00\x01"},
           {false, "not json {"},
           {false, R"({"op":9,"d":{"eventType":"Nine"}})"},
           {false, R"({"op":5.0,"d":{"eventType":"Fraction"}})"},
           {false, R"({"op":-5,"d":{"eventType":"Negative"}})"},
           {false, R"({"op":7,"d":{"requestId":"77","requestStatus":{"result":true}}})"},
           {false, R"({"op":5,"d":{}})"},
           {false, R"({"op":5,"d":{"eventType":3,"eventData":{"a":1}}})"},
           {false, R"({"op":5})"},
       }) {
    obs.send_frame(frame);
  }
  obs.push_event("RecordStateChanged", {{"outputActive", true}});

  struct Want {
    std::string type;
    std::string data;
  };
  const std::vector<Want> wanted = {{"", "null"},
                                    {"", R"({"a":1})"},
                                    {"", "null"},
                                    {"RecordStateChanged", R"({"outputActive":true})"}};
  std::optional<ObsEvent> first = take(waiting);
  ASSERT_TRUE(first.has_value());
  std::vector<ObsEvent> got{*first};
  // Starts at 1 because the wait begun before the frames has taken the first event already.
  for (std::size_t i = 1; i < wanted.size(); ++i) {
    auto future = rig.next_event(link);
    std::optional<ObsEvent> event = take(future);
    ASSERT_TRUE(event.has_value());
    got.push_back(*event);
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, wanted[i].type);
    EXPECT_EQ(got[i].data.dump(), wanted[i].data);
  }
  // Still open: a request is answered.
  auto future = rig.request(link, "GetVersion");
  EXPECT_TRUE(take(future).ok());
}

TEST(ObsLinkBounds, AFloodEndsTheConnectionWithItsReason) {
  struct Case {
    const char* name;
    ObsLinkLimits limits;
    int events;           // pushed, none taken
    std::size_t padding;  // bytes of data in each
    std::size_t kept;     // events the queue still hands out
    std::string reason;
  };
  // 1024 bytes is the "1 KiB" in the reason, and one event with 2000 bytes of padding goes over
  // it.
  ObsLinkLimits small_messages;
  small_messages.max_message_bytes = 1024;
  // With room for 2, the third event is refused and ends the connection, while the first two can
  // still be taken.
  ObsLinkLimits few_events;
  few_events.max_events = 2;
  const std::vector<Case> cases = {
      {"a message over the cap", small_messages, 1, 2000, 0,
       "OBS sent a message larger than 1 KiB, so Montaro dropped the link."},
      {"more events than the queue holds", few_events, 3, 10, 2,
       "OBS sent events faster than Montaro could take them, so Montaro dropped the link."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkRig rig;
    ObsStandIn obs;
    ObsConnection link = rig.connect(obs, "", c.limits);
    for (int i = 0; i < c.events; ++i) {
      obs.push_event("StreamStateChanged", {{"pad", std::string(c.padding, 'x')}});
    }
    // No event is taken until the link has closed: taking one earlier would make room in the
    // queue, and the overflow might not happen.
    ASSERT_TRUE(obs.wait([](const test::ObsSeen& seen) { return seen.closed == 1; }));
    std::size_t kept = 0;
    for (;;) {
      auto future = rig.next_event(link);
      if (!take(future)) break;
      ++kept;
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(link.events->end_reason(), c.reason);
    auto after = rig.request(link, "GetVersion");
    EXPECT_EQ(take(after).error().code(), ObsLinkError::closed);
  }
}

TEST(ObsLinkBounds, ReleasingClientAndEventsClosesTheConnection) {
  LinkRig rig;
  ObsStandIn obs;
  {
    ObsConnection link = rig.connect(obs);
    // Gives up one of the two holds on the socket. The client has the other until the block ends,
    // and only then is the connection closed.
    link.events.reset();
    ASSERT_TRUE(obs.wait_identified(1));
  }
  EXPECT_TRUE(obs.wait([](const test::ObsSeen& seen) { return seen.closed == 1; }));
}

TEST(ObsLinkBounds, TheWriterQueueRefusesOneMoreThanItHolds) {
  // Nobody pops here, so each message stays in the queue and counts towards the 2.
  detail::WriterQueue queue(2);
  EXPECT_EQ(queue.push("a"), detail::WriterQueue::Push::queued);
  EXPECT_EQ(queue.push("b"), detail::WriterQueue::Push::queued);
  EXPECT_EQ(queue.push("c"), detail::WriterQueue::Push::full);
  queue.close();
  // The queue is still full, but closed is checked first, so that is the answer.
  EXPECT_EQ(queue.push("d"), detail::WriterQueue::Push::closed);
}

}  // namespace
}  // namespace montaro::obs
