#pragma once
// A stand-in for OBS's WebSocket server (protocol version 5, JSON text) on 127.0.0.1, for tests:
// it greets with Hello (with a password challenge when it has a password), checks the Identify,
// answers the status requests and records chapters, pushes the output events the test asks for,
// records every message it receives, and plays the faults the test scripts.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::test {

// One WebSocket message, as received from a client or as sent to one.
struct ObsFrame {
  bool binary = false;
  std::string data;
};

struct ObsReceived {
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  ObsFrame frame;
};

// What happens on the next connections accepted.
enum class ObsGreeting {
  hello,                 // Hello, then Identified after a right Identify
  silent,                // the upgrade is accepted but no Hello is ever sent
  close_after_identify,  // Hello, then a close (1000) instead of Identified
  flood,                 // Hello and Identified, then RecordStateChanged events without pause
};

// What happens to the responses of the next requests received.
enum class ObsAnswering {
  at_once,  // sent as soon as the request is read
  held,     // kept until release_held()
  missing,  // never sent
};

// What the stand-in has seen so far, handed to a wait's condition under its lock.
struct ObsSeen {
  const std::vector<ObsReceived>& received;
  int connections = 0;   // accepted
  int identified = 0;    // sent Identified
  int closed = 0;        // connections over, for whatever reason
  std::size_t held = 0;  // responses waiting for release_held()
};

class ObsStandIn {
 public:
  // Listens on 127.0.0.1 at once, on the port given or a free one (0). An empty password means
  // no challenge.
  explicit ObsStandIn(std::string password = {}, std::uint16_t port = 0);
  ~ObsStandIn();
  ObsStandIn(const ObsStandIn&) = delete;
  ObsStandIn& operator=(const ObsStandIn&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "ws://127.0.0.1:<port>"

  // The protocol's authentication text: base64(SHA-256(base64(SHA-256(password + salt)) +
  // challenge)).
  static std::string auth_string(std::string_view password, std::string_view salt,
                                 std::string_view challenge);

  void set_greeting(ObsGreeting greeting);
  void set_answering(ObsAnswering answering);
  // The Hello's text exactly as given in place of the one built; nullopt builds it again.
  void set_hello_text(std::optional<std::string> text);
  // Frames sent on every later connection before its Hello (binary and garbage ones).
  void set_before_hello(std::vector<ObsFrame> frames);
  void set_obs_version(std::string version);
  // The `outputDuration` answered by GetRecordStatus and GetStreamStatus.
  void set_output_duration_ms(std::int64_t ms);

  // Sends every held response, in the order the requests came.
  void release_held();

  // Output changes: each updates what the status requests answer and sends its event to every
  // identified connection.
  void start_recording(const std::string& output_path);
  void split_recording(const std::string& new_output_path);  // RecordFileChanged
  void stop_recording(const std::string& output_path);
  void start_streaming();
  void stop_streaming();

  // Any event, its data as given (for missing or wrong-typed fields).
  void push_event(const std::string& event_type, const nlohmann::json& event_data);
  // Any frame to every identified connection (binary, garbage text, an unknown op).
  void send_frame(ObsFrame frame);
  // Closes every open connection with the code.
  void close_all(std::uint16_t code = 1000);

  std::vector<ObsReceived> received() const;
  // The parsed `d` of every Request received (op 6), in order.
  std::vector<nlohmann::json> requests() const;
  // The `chapterName` of every CreateRecordChapter asked for, in order.
  std::vector<std::string> chapters() const;

  // Waits, on the stand-in's own changes, until the condition holds; false after the deadline
  // (a guard against a hung test, not a timing).
  bool wait(const std::function<bool(const ObsSeen&)>& condition,
            std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
  bool wait_identified(int count) const;
  bool wait_requests(std::size_t count) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The Response (op 7) `d` the stand-in gives to a request's `d`, with its state as given; the
// chapter name asked for, if any, is put into `chapter`. Pure, for the fuzz target.
struct ObsOutputs {
  std::string obs_version = "30.2.3";
  bool recording = false;
  bool streaming = false;
  std::int64_t duration_ms = 0;
};
nlohmann::json obs_stand_in_answer(const nlohmann::json& request, const ObsOutputs& outputs,
                                   std::optional<std::string>& chapter);
// The close code for the first message of a connection that the stand-in refuses, as OBS closes:
// 4002 not a JSON object, 4006 no or an unknown op, 4007 another client op before Identify, 4003
// or 4004 a missing or wrong-typed `d` or `rpcVersion`, 4010 an rpcVersion other than 1, 4009 a
// wrong or missing answer to the challenge when it has a password; nothing when it is taken.
std::optional<std::uint16_t> obs_identify_refusal(std::string_view text, std::string_view password,
                                                  std::string_view salt,
                                                  std::string_view challenge);
std::string obs_stand_in_base64(std::string_view bytes);

}  // namespace montaro::test
