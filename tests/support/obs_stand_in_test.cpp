#include "tests/support/obs_stand_in.hpp"

#include <gtest/gtest.h>

#include "tests/support/obs_stand_in_commands.hpp"
#include "tests/support/obs_stand_in_process.hpp"
#include "tests/support/test_support.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace montaro::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

// A plain blocking WebSocket client, enough to drive the stand-in by hand.
class ObsTestClient {
 public:
  explicit ObsTestClient(std::uint16_t port) {
    asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
    ws_.next_layer().connect(at);
    ws_.next_layer().set_option(asio::ip::tcp::no_delay(true));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
  }

  // The next frame, or nullopt once the connection closed (close_code() then tells why).
  std::optional<ObsFrame> read() {
    // A new buffer for each frame, since `read` appends to whatever the buffer holds.
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    // Any read error ends up here, not just a clean close, so tests that care about the cause also
    // check close_code().
    if (ec) return std::nullopt;
    return ObsFrame{!ws_.got_text(), beast::buffers_to_string(buffer.data())};
  }
  // A closed connection and a binary frame both give null, and bad text a discarded value.
  // Comparisons on these then fail in the test instead of throwing here.
  json read_json() {
    auto frame = read();
    if (!frame || frame->binary) return json();
    return json::parse(frame->data, nullptr, false);
  }
  // The frame type stays set on the stream, so both send methods set it every time. Otherwise a
  // text message after a binary one would go out as binary.
  void send(const json& message) {
    ws_.text(true);
    ws_.write(asio::buffer(message.dump()));
  }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
  }
  void close() { ws_.close(websocket::close_code::normal); }
  // Meaningful only after a read has failed because of a close frame.
  std::uint16_t close_code() const { return ws_.reason().code; }

  // Reads the Hello and answers it with an Identify carrying `auth` when given.
  json identify(const std::optional<std::string>& auth) {
    // Must be the first read on the connection, or another frame would be taken for the Hello.
    json hello = read_json();
    json d = {{"rpcVersion", 1}, {"eventSubscriptions", 64}};
    if (auth) d["authentication"] = *auth;
    send({{"op", 1}, {"d", d}});
    return hello;
  }
  // Reads the Hello and sends the Identify with the right answer to whatever challenge came.
  void answer_hello(const std::string& password) {
    json hello = read_json();
    json d = {{"rpcVersion", 1}, {"eventSubscriptions", 64}};
    // A Hello without `authentication` means no password is set, and the Identify then carries
    // none, so one helper serves both kinds of server.
    if (hello["d"].contains("authentication")) {
      const json& a = hello["d"]["authentication"];
      d["authentication"] = ObsStandIn::auth_string(password, a["salt"].get<std::string>(),
                                                    a["challenge"].get<std::string>());
    }
    send({{"op", 1}, {"d", d}});
  }
  // The whole handshake, up to the Identified.
  void identify_with(const std::string& password) {
    // ASSERT_EQ returns only from this helper on failure, so the calling test carries on with a
    // connection that isn't identified.
    answer_hello(password);
    ASSERT_EQ(read_json()["op"], 2);
  }
  // Returns the very next frame without comparing ids. An event or a released answer still in the
  // queue would be returned instead, so callers read those first.
  json request(const std::string& type, const std::string& id, json data = json::object()) {
    send({{"op", 6}, {"d", {{"requestType", type}, {"requestId", id}, {"requestData", data}}}});
    return read_json();
  }

 private:
  // Declared before the stream because the stream is built on it and must be destroyed first.
  asio::io_context io_;
  websocket::stream<asio::ip::tcp::socket> ws_{io_};
};

// Pins the order of password, salt and challenge to known values. The handshake tests can't do
// this, since both of their sides use the same function and would share a mistake.
TEST(ObsStandInAuth, MatchesThePublishedExample) {
  EXPECT_EQ(
      ObsStandIn::auth_string("supersecretpassword", "lM3MkjlwJWiUj5dS0ybMDgWBctciSHY4B5sXIx3uuxQ=",
                              "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
      "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

// Each case gets a server and a client of its own, so the connection number is 1 every time.
TEST(ObsStandInHandshake, IdentifiesOrClosesWith4009) {
  struct Case {
    const char* name;
    std::string password;
    enum { none, right, wrong } answer;
    bool identified;
  };
  // The password holds a letter outside ASCII, which shows that the hash goes over its bytes
  // unchanged.
  for (const Case& c : {Case{"no password, no answer", "", Case::none, true},
                        Case{"no password, any answer is ignored", "", Case::wrong, true},
                        Case{"password, right answer", "pässword", Case::right, true},
                        Case{"password, wrong answer", "pässword", Case::wrong, false},
                        Case{"password, no answer", "pässword", Case::none, false}}) {
    SCOPED_TRACE(c.name);
    ObsStandIn obs(c.password);
    ObsTestClient client(obs.port());
    json hello = client.read_json();
    EXPECT_EQ(hello["op"], 0);
    EXPECT_EQ(hello["d"]["rpcVersion"], 1);
    // The challenge is offered exactly when a password is set.
    EXPECT_EQ(hello["d"].contains("authentication"), !c.password.empty());
    json d = {{"rpcVersion", 1}, {"eventSubscriptions", 64}};
    if (c.answer == Case::right) {
      const json& a = hello["d"]["authentication"];
      d["authentication"] = ObsStandIn::auth_string(c.password, a["salt"].get<std::string>(),
                                                    a["challenge"].get<std::string>());
    } else if (c.answer == Case::wrong) {
      // 20 characters can't equal the 44 of a base64 SHA-256, so this is wrong for every
      // challenge.
      d["authentication"] = "bm90IHRoZSBhbnN3ZXI=";
    }
    client.send({{"op", 1}, {"d", d}});
    auto reply = client.read();
    if (c.identified) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(json::parse(reply->data)["op"], 2);
      // The client can have its Identified before the server's count is looked at, so the test
      // waits for the count instead of reading it once.
      EXPECT_TRUE(obs.wait_identified(1));
    } else {
      // The refusal shows only as a close: no message comes before it.
      EXPECT_FALSE(reply);
      EXPECT_EQ(client.close_code(), 4009);
    }
    std::vector<ObsReceived> got = obs.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].connection, 1);
    // The record holds the Identify as it was sent, also when it was refused. Comparing parsed
    // JSON leaves the order of keys out of it.
    EXPECT_EQ(json::parse(got[0].frame.data), json({{"op", 1}, {"d", d}}));
  }
}

// Calls the check directly with a fixed salt and challenge, so each code can be tied to one fault
// without a connection.
TEST(ObsStandInHandshake, RefusesAMalformedFirstMessageWithOBSsCloseCode) {
  const std::string right = ObsStandIn::auth_string("pw", "salt", "challenge");
  struct Case {
    std::string text;
    std::string password;
    std::optional<std::uint16_t> refusal;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"op":1,"d":{"rpcVersion":1}})", "", std::nullopt},
           {R"({"op":1,"d":{"rpcVersion":1,"authentication":")" + right + R"("}})", "pw",
            std::nullopt},
           {"{not json", "", 4002},
           {"[1]", "", 4002},
           {R"({"d":{}})", "", 4006},
           {R"({"op":"1","d":{}})", "", 4006},
           {R"({"op":42,"d":{}})", "", 4006},
           {R"({"op":6,"d":{"requestType":"GetVersion","requestId":"1"}})", "", 4007},
           {R"({"op":1})", "", 4003},
           {R"({"op":1,"d":[]})", "", 4004},
           {R"({"op":1,"d":{}})", "", 4003},
           {R"({"op":1,"d":{"rpcVersion":"1"}})", "", 4004},
           {R"({"op":1,"d":{"rpcVersion":2}})", "", 4010},
           {R"({"op":1,"d":{"rpcVersion":1}})", "pw", 4009},
           {R"({"op":1,"d":{"rpcVersion":1,"authentication":7}})", "pw", 4009},
       }) {
    // The message itself labels a failure, as the cases have no names.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(obs_identify_refusal(c.text, c.password, "salt", "challenge"), c.refusal);
  }
}

// The bytes are an Identify that would pass as text, so the frame type alone causes the 4002.
TEST(ObsStandInHandshake, ABinaryIdentifyIsUndecodable) {
  ObsStandIn obs;
  ObsTestClient client(obs.port());
  client.read_json();
  client.send_binary(R"({"op":1,"d":{"rpcVersion":1}})");
  EXPECT_FALSE(client.read());
  EXPECT_EQ(client.close_code(), 4002);
}

// The whole `authentication` objects are compared, so a difference in either salt or challenge is
// enough. Both connections are open at once.
TEST(ObsStandInHandshake, EachConnectionGetsItsOwnChallenge) {
  ObsStandIn obs("pw");
  ObsTestClient first(obs.port());
  ObsTestClient second(obs.port());
  EXPECT_NE(first.read_json()["d"]["authentication"], second.read_json()["d"]["authentication"]);
}

// Follows one connection through idle, recording and an unknown type. The order matters, since the
// counts at the end cover all seven requests.
TEST(ObsStandInRequests, AnswerWithTheRequestIdAndRecordChapters) {
  ObsStandIn obs("pw");
  obs.set_obs_version("31.0.1");
  // Set while nothing records, so the idle status below must still report 0.
  obs.set_output_duration_ms(61'500);
  ObsTestClient client(obs.port());
  client.identify_with("pw");

  json version = client.request("GetVersion", "1");
  EXPECT_EQ(version["op"], 7);
  EXPECT_EQ(version["d"]["requestId"], "1");
  EXPECT_EQ(version["d"]["requestType"], "GetVersion");
  EXPECT_EQ(version["d"]["requestStatus"]["result"], true);
  EXPECT_EQ(version["d"]["requestStatus"]["code"], 100);
  EXPECT_EQ(version["d"]["responseData"]["obsVersion"], "31.0.1");
  EXPECT_EQ(version["d"]["responseData"]["availableRequests"],
            json({"GetVersion", "GetRecordStatus", "GetStreamStatus", "CreateRecordChapter"}));

  json idle = client.request("GetRecordStatus", "2")["d"];
  EXPECT_EQ(idle["requestId"], "2");
  EXPECT_EQ(idle["responseData"]["outputActive"], false);
  EXPECT_EQ(idle["responseData"]["outputDuration"], 0);
  EXPECT_EQ(idle["responseData"]["outputTimecode"], "00:00:00.000");
  EXPECT_EQ(idle["responseData"]["outputPaused"], false);

  // The name is refused with 501 here and yet turns up in the list of chapters at the end.
  json refused = client.request("CreateRecordChapter", "3", {{"chapterName", "Before"}})["d"];
  EXPECT_EQ(refused["requestStatus"]["result"], false);
  EXPECT_EQ(refused["requestStatus"]["code"], 501);
  EXPECT_TRUE(refused["requestStatus"]["comment"].is_string());

  obs.start_recording("/videos/a.mkv");
  // Starting to record pushes an event, which must be read here or the next request would take it
  // for its answer.
  EXPECT_EQ(client.read_json()["d"]["eventType"], "RecordStateChanged");
  json busy = client.request("GetRecordStatus", "4")["d"];
  EXPECT_EQ(busy["responseData"]["outputActive"], true);
  EXPECT_EQ(busy["responseData"]["outputDuration"], 61'500);
  EXPECT_EQ(busy["responseData"]["outputTimecode"], "00:01:01.500");
  // Streaming is still off although recording is on: each status follows its own output.
  json stream = client.request("GetStreamStatus", "5")["d"]["responseData"];
  EXPECT_EQ(stream["outputActive"], false);
  EXPECT_EQ(stream["outputReconnecting"], false);
  EXPECT_FALSE(stream.contains("outputPaused"));
  json chapter = client.request("CreateRecordChapter", "6", {{"chapterName", "Goal"}})["d"];
  EXPECT_EQ(chapter["requestId"], "6");
  EXPECT_EQ(chapter["requestStatus"]["result"], true);
  EXPECT_FALSE(chapter.contains("responseData"));

  json unknown = client.request("StartVirtualCam", "7")["d"];
  EXPECT_EQ(unknown["requestStatus"]["result"], false);
  EXPECT_EQ(unknown["requestStatus"]["code"], 204);

  // "Before" was refused and "Goal" accepted, and both are listed in the order they came.
  EXPECT_EQ(obs.chapters(), (std::vector<std::string>{"Before", "Goal"}));
  std::vector<json> asked = obs.requests();
  // Refused and unknown requests count as well: ids 1 to 7.
  ASSERT_EQ(asked.size(), 7u);
  // Index 5 is the request with id 6. The record holds the `d` part without the `op` around it.
  EXPECT_EQ(asked[5], json({{"requestType", "CreateRecordChapter"},
                            {"requestId", "6"},
                            {"requestData", {{"chapterName", "Goal"}}}}));
}

// Runs each action and reads one event for it, so an action that sent none would block here and
// one that sent two would upset the next case.
TEST(ObsStandInEvents, ReachTheIdentifiedClient) {
  ObsStandIn obs;
  ObsTestClient client(obs.port());
  client.identify_with("");
  // Makes sure the server counts the connection as identified before the first event is pushed.
  ASSERT_TRUE(obs.wait_identified(1));

  struct Case {
    // The actions capture `obs` by reference and run only in the loop below, so the order of the
    // cases is the order of the events.
    std::function<void()> act;
    json event;
  };
  const std::vector<Case> cases = {
      {[&] { obs.start_recording("/videos/a.mkv"); },
       {{"eventType", "RecordStateChanged"},
        {"eventData",
         {{"outputActive", true},
          {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"},
          {"outputPath", "/videos/a.mkv"}}}}},
      {[&] { obs.split_recording("/videos/b.mkv"); },
       {{"eventType", "RecordFileChanged"}, {"eventData", {{"newOutputPath", "/videos/b.mkv"}}}}},
      {[&] { obs.stop_recording("/videos/b.mkv"); },
       {{"eventType", "RecordStateChanged"},
        {"eventData",
         {{"outputActive", false},
          {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"},
          {"outputPath", "/videos/b.mkv"}}}}},
      {[&] { obs.start_streaming(); },
       {{"eventType", "StreamStateChanged"},
        {"eventData", {{"outputActive", true}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"}}}}},
      {[&] { obs.stop_streaming(); },
       {{"eventType", "StreamStateChanged"},
        {"eventData", {{"outputActive", false}, {"outputState", "OBS_WEBSOCKET_OUTPUT_STOPPED"}}}}},
      {[&] {
         // A path that is a number is passed on unchanged, so tests can send clients an event with
         // the wrong type in it.
         obs.push_event("RecordFileChanged", {{"newOutputPath", 7}});
       },
       {{"eventType", "RecordFileChanged"}, {"eventData", {{"newOutputPath", 7}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event.dump());
    c.act();
    json message = client.read_json();
    EXPECT_EQ(message["op"], 5);
    EXPECT_EQ(message["d"]["eventType"], c.event["eventType"]);
    EXPECT_EQ(message["d"]["eventData"], c.event["eventData"]);
    EXPECT_EQ(message["d"]["eventIntent"], 64);
  }
}

// The connection is accepted and what the client sends is recorded, but no handshake takes place.
TEST(ObsStandInFaults, SilentPortNeverSaysHello) {
  ObsStandIn obs;
  // Set before the client connects, since the greeting belongs to the start of a connection.
  obs.set_greeting(ObsGreeting::silent);
  ObsTestClient client(obs.port());
  client.send({{"op", 1}, {"d", json::object()}});
  // Waits until the frame has arrived, so that the close below can't overtake the record of it.
  ASSERT_TRUE(obs.wait([](const ObsSeen& seen) { return seen.received.size() == 1; }));
  client.close();
  // Our own close answered: anything the stand-in had sent would have come first.
  EXPECT_FALSE(client.read());
  EXPECT_EQ(obs.received().size(), 1u);
  // The server notices the close on its own time, hence the wait. `identified` must still be 0
  // although an op 1 came in.
  EXPECT_TRUE(
      obs.wait([](const ObsSeen& seen) { return seen.closed == 1 && seen.identified == 0; }));
}

// The password is answered correctly, so the close with 1000 comes from the greeting and not from
// a refusal, which would be 4009.
TEST(ObsStandInFaults, ClosesAfterIdentify) {
  ObsStandIn obs("pw");
  obs.set_greeting(ObsGreeting::close_after_identify);
  ObsTestClient client(obs.port());
  client.answer_hello("pw");
  EXPECT_FALSE(client.read());
  EXPECT_EQ(client.close_code(), 1000);
  EXPECT_EQ(obs.received().size(), 1u);

  // The greeting can be changed while the server runs, and the next connection then gets the
  // normal handshake.
  obs.set_greeting(ObsGreeting::hello);
  ObsTestClient again(obs.port());
  again.identify_with("pw");
  EXPECT_TRUE(obs.wait_identified(1));
}

TEST(ObsStandInFaults, HeldResponseComesOnlyWhenReleased) {
  ObsStandIn obs;
  ObsTestClient client(obs.port());
  client.identify_with("");
  // Switched after the handshake, so that only the request below is affected.
  obs.set_answering(ObsAnswering::held);
  client.send({{"op", 6}, {"d", {{"requestType", "GetVersion"}, {"requestId", "1"}}}});
  // The request must be held before answering is switched back. Otherwise it might be handled
  // under `at_once` and be answered straight away.
  ASSERT_TRUE(obs.wait([](const ObsSeen& seen) { return seen.held == 1; }));
  obs.set_answering(ObsAnswering::at_once);
  // Request 2 overtakes request 1, which shows that going back to `at_once` doesn't release what
  // is already held.
  EXPECT_EQ(client.request("GetRecordStatus", "2")["d"]["requestId"], "2");
  obs.release_held();
  json late = client.read_json();
  // The late answer carries the id of its own request, by which a client can match answers that
  // come out of order.
  EXPECT_EQ(late["d"]["requestId"], "1");
  EXPECT_EQ(late["d"]["requestType"], "GetVersion");
}

// Unlike a held answer, this one can't be released later.
TEST(ObsStandInFaults, MissingResponseNeverComes) {
  ObsStandIn obs;
  ObsTestClient client(obs.port());
  client.identify_with("");
  obs.set_answering(ObsAnswering::missing);
  client.send({{"op", 6}, {"d", {{"requestType", "GetVersion"}, {"requestId", "1"}}}});
  // As with holding, the request must have been counted before the setting changes back.
  ASSERT_TRUE(obs.wait_requests(1));
  obs.set_answering(ObsAnswering::at_once);
  EXPECT_EQ(client.request("GetVersion", "2")["d"]["requestId"], "2");
  // Would send the answer to request 1 if it had been held instead of dropped.
  obs.release_held();
  obs.start_streaming();
  // The next frame is the event: nothing for request 1 was kept or sent.
  EXPECT_EQ(client.read_json()["op"], 5);
}

TEST(ObsStandInFaults, BinaryAndGarbageFrames) {
  ObsStandIn obs;
  // The length is given because the bytes start with a zero, at which a plain C string would end.
  // The second frame is text that isn't JSON.
  obs.set_before_hello({ObsFrame{true, std::string("\x00\xff", 2)}, ObsFrame{false, "{not json"}});
  ObsTestClient client(obs.port());
  auto binary = client.read();
  ASSERT_TRUE(binary);
  EXPECT_TRUE(binary->binary);
  EXPECT_EQ(binary->data, std::string("\x00\xff", 2));
  auto garbage = client.read();
  ASSERT_TRUE(garbage);
  EXPECT_FALSE(garbage->binary);
  EXPECT_EQ(garbage->data, "{not json");
  client.identify(std::nullopt);  // reads the Hello, which comes after them
  ASSERT_EQ(client.read_json()["op"], 2);

  // After the handshake the same kinds of frame go out as given: binary, broken JSON, and valid
  // JSON with an op of 42.
  for (const ObsFrame& frame :
       {ObsFrame{true, "bin"}, ObsFrame{false, "]["}, ObsFrame{false, R"({"op":42,"d":{}})"}}) {
    obs.send_frame(frame);
    auto got = client.read();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->binary, frame.binary);
    EXPECT_EQ(got->data, frame.data);
  }
}

// The password would normally demand an answer, but the scripted Hello offers no challenge for
// one.
TEST(ObsStandInFaults, HelloTextAsScripted) {
  ObsStandIn obs("pw");
  obs.set_hello_text(R"({"op":0,"d":{}})");
  ObsTestClient client(obs.port());
  EXPECT_EQ(client.read_json(), json({{"op", 0}, {"d", json::object()}}));
  // With its own Hello it has no challenge to check, so any Identify is taken.
  client.send({{"op", 1}, {"d", {{"rpcVersion", 1}}}});
  EXPECT_EQ(client.read_json()["op"], 2);
}

// Checks that the code given is the one the client receives, here 1001.
TEST(ObsStandInFaults, CloseAllEndsIdentifiedConnections) {
  ObsStandIn obs;
  ObsTestClient client(obs.port());
  client.identify_with("");
  // The client may have its Identified before the server has counted it, so closing waits for the
  // count.
  ASSERT_TRUE(obs.wait_identified(1));
  obs.close_all(1001);
  EXPECT_FALSE(client.read());
  EXPECT_EQ(client.close_code(), 1001);
}

// Covers the limits of each kind of argument: a path with a space, a trailing carriage return, the
// default close code, a reserved one, 0 as a count and a number too large for 64 bits.
TEST(ObsStandInCommands, ReadsEachLineOrSaysWhatIsWrong) {
  struct Case {
    std::string line;
    std::optional<ObsVerb> verb;  // none: refused
    // Text and number default to what a fresh command holds, so a case that leaves them out also
    // checks that the reader left those fields alone.
    std::string text = {};
    std::int64_t number = 0;
  };
  for (const Case& c : std::vector<Case>{
           {"start_recording /videos/a b.mkv", ObsVerb::start_recording, "/videos/a b.mkv"},
           {"split_recording /videos/b.mkv\r", ObsVerb::split_recording, "/videos/b.mkv"},
           {"stop_streaming", ObsVerb::stop_streaming},
           {"set_duration 61500", ObsVerb::set_duration, "", 61'500},
           {"set_version 31.0.1", ObsVerb::set_version, "31.0.1"},
           {"close_all", ObsVerb::close_all, "", 1000},
           {"close_all 4011", ObsVerb::close_all, "", 4011},
           {"wait_requests 3", ObsVerb::wait_requests, "", 3},
           {"wait_identified 0", std::nullopt},
           {"quit", ObsVerb::quit},
           {"", std::nullopt},
           {"start_recording", std::nullopt},
           {"start_recording ", std::nullopt},
           {"stop_streaming now", std::nullopt},
           {"set_duration -1", std::nullopt},
           {"set_duration 1.5", std::nullopt},
           {"set_duration 99999999999999999999", std::nullopt},
           {"set_answering later", std::nullopt},
           {"set_greeting", std::nullopt},
           {"close_all 1005", std::nullopt},
           {"close_all 5000", std::nullopt},
           {"Quit", std::nullopt},
       }) {
    SCOPED_TRACE(c.line);
    auto read = read_obs_command(c.line);
    if (!c.verb) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      // Only the presence of a sentence is checked, so its wording can change without breaking the
      // test.
      EXPECT_FALSE(std::get<std::string>(read).empty());
      continue;
    }
    // The message is evaluated only on failure, when the variant does hold the string.
    ASSERT_TRUE(std::holds_alternative<ObsCommand>(read)) << std::get<std::string>(read);
    const ObsCommand& command = std::get<ObsCommand>(read);
    EXPECT_EQ(command.verb, *c.verb);
    EXPECT_EQ(command.text, c.text);
    EXPECT_EQ(command.number, c.number);
  }
  // The two enum arguments are checked apart from the table, whose cases have no field for them.
  auto held = read_obs_command("set_answering held");
  ASSERT_TRUE(std::holds_alternative<ObsCommand>(held));
  EXPECT_EQ(std::get<ObsCommand>(held).answering, ObsAnswering::held);
  auto closing = read_obs_command("set_greeting close_after_identify");
  ASSERT_TRUE(std::holds_alternative<ObsCommand>(closing));
  EXPECT_EQ(std::get<ObsCommand>(closing).greeting, ObsGreeting::close_after_identify);
}

// Finds the built program before each test and skips the test where it isn't there, so a partial
// build doesn't fail.
class ObsStandInProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = obs_stand_in_program(build_dir());
    // The skip returns from SetUp, so `program` stays empty, and the test body doesn't run.
    if (!found) GTEST_SKIP() << "obs_stand_in is not built";
    program = *found;
  }
  std::filesystem::path program;
};

// Goes through the program's pipes and a WebSocket at the same time. Each command waits for its
// answer, so a setting is in place before the client's next request.
TEST_F(ObsStandInProgram, DrivenThroughItsStandardInput) {
  ObsStandInProcess obs(program, "pw");
  EXPECT_EQ(obs.command("set_version 31.1.0"), json({{"ok", true}}));
  EXPECT_EQ(obs.command("set_duration 1500"), json({{"ok", true}}));
  ObsTestClient client(obs.port());
  client.identify_with("pw");
  // Returns only once the connection is counted, so the start of recording below reaches an
  // identified client.
  EXPECT_EQ(obs.command("wait_identified 1"), json({{"ok", true}}));
  EXPECT_EQ(client.request("GetVersion", "1")["d"]["responseData"]["obsVersion"], "31.1.0");

  EXPECT_EQ(obs.command("start_recording /videos/a b.mkv"), json({{"ok", true}}));
  // Read before the next request, which would otherwise get this event as its answer.
  json started = client.read_json()["d"];
  EXPECT_EQ(started["eventType"], "RecordStateChanged");
  EXPECT_EQ(started["eventData"]["outputPath"], "/videos/a b.mkv");
  EXPECT_EQ(client.request("GetRecordStatus", "2")["d"]["responseData"]["outputDuration"], 1500);
  EXPECT_EQ(client.request("CreateRecordChapter", "3",
                           {{"chapterName", "Goal"}})["d"]["requestStatus"]["result"],
            true);
  EXPECT_EQ(obs.command("chapters"), json({{"chapters", {"Goal"}}}));
  // The list shows the types in the order they came, and commands on the standard input don't
  // appear in it.
  EXPECT_EQ(obs.command("requests"),
            json({{"requests", {"GetVersion", "GetRecordStatus", "CreateRecordChapter"}}}));

  EXPECT_EQ(obs.command("set_answering held"), json({{"ok", true}}));
  // Sent without reading, since the answer is held and a read would block. The count of 4 covers
  // the three requests before it.
  client.send({{"op", 6}, {"d", {{"requestType", "GetStreamStatus"}, {"requestId", "4"}}}});
  // Its answer waits for the release.
  ASSERT_EQ(obs.command("wait_requests 4")["requests"].size(), 4u);
  EXPECT_EQ(obs.command("release_held"), json({{"ok", true}}));
  EXPECT_EQ(client.read_json()["d"]["requestId"], "4");

  // A line that can't be read gets an error as its answer, and the program goes on taking
  // commands.
  json refused = obs.command("start_recording");
  EXPECT_TRUE(refused["error"].is_string());
  EXPECT_TRUE(obs.command("fly")["error"].is_string());

  // 4011 lies in the range of private codes and has to reach the client unchanged.
  EXPECT_EQ(obs.command("close_all 4011"), json({{"ok", true}}));
  EXPECT_FALSE(client.read());
  EXPECT_EQ(client.close_code(), 4011);
  // The answer to "quit" still comes before the program ends, and close() then collects exit code
  // 0.
  EXPECT_EQ(obs.command("quit"), json({{"ok", true}}));
  EXPECT_EQ(obs.close(), 0);
}

// No "quit" is sent: the end of input alone must end the program with 0, even with a client
// connected.
TEST_F(ObsStandInProgram, EndsWhenItsInputCloses) {
  ObsStandInProcess obs(program);
  ObsTestClient client(obs.port());
  client.identify_with("");
  EXPECT_EQ(obs.close(), 0);
  // The client's connection ends with the program, and the close code is left unchecked.
  EXPECT_FALSE(client.read());
}

TEST_F(ObsStandInProgram, ListensOnThePortAskedFor) {
  // Declared first so that it still holds the port while the program tries to take it.
  ObsStandIn taken;
  // The port is held by the in-process stand-in, so the program can't listen there and says so.
  EXPECT_THROW(ObsStandInProcess(program, "", taken.port()), std::runtime_error);
}

}  // namespace
}  // namespace montaro::test
