/*
 * Plays the server side of an OBS WebSocket connection for tests, with one background thread
 * running all socket work. The accept loop starts a coroutine for each connection, which greets,
 * checks the Identify, then reads requests while a second coroutine does the writing. Calls from
 * the test change the script and counters under a mutex, and post frames to the io thread, where
 * sessions are touched without a lock. Changes to the shared state wake the waiting tests, so a
 * test waits for what it needs to see instead of sleeping.
 */
#include "tests/support/obs_stand_in.hpp"

#include <openssl/rand.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace montaro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

namespace {

// Goes out as the `eventIntent` of events of any type, those of push_event included. Events are
// not filtered by what a client subscribed to.
constexpr int k_outputs_subscription = 64;

std::string random_base64() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    throw std::runtime_error("OBS stand-in: no random bytes");
  // The length is passed explicitly because random bytes may contain a zero.
  return obs_stand_in_base64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string output_state(bool active) {
  return active ? "OBS_WEBSOCKET_OUTPUT_STARTED" : "OBS_WEBSOCKET_OUTPUT_STOPPED";
}

}  // namespace

struct ObsStandIn::Impl {
  // Kept alive by the coroutines that serve it. The list in Impl and the held responses have weak
  // pointers, so neither prolongs a finished connection.
  struct Session {
    Session(tcp::socket socket, int id)
        : ws(std::move(socket)), wake(ws.get_executor()), number(id) {}
    websocket::stream<tcp::socket> ws;
    // Used as a signal, not a clock: cancelling it wakes the writer.
    asio::steady_timer wake;
    std::deque<ObsFrame> out;
    std::optional<std::uint16_t> close_code;  // after the queued frames
    int number;
    bool identified = false;
    bool flood = false;  // another event whenever nothing else waits to go out
    bool over = false;
  };

  struct Held {
    std::weak_ptr<Session> session;
    std::string text;
  };

  // Built in this order; the thread stops before the io context and the sessions go.
  std::string password;
  asio::io_context io;
  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  // Notified after changes to the fields under the mutex. A change made without a notification
  // could leave a wait asleep until its deadline.
  mutable std::condition_variable changed;
  ObsGreeting greeting = ObsGreeting::hello;
  ObsAnswering answering = ObsAnswering::at_once;
  std::optional<std::string> hello_text;
  std::vector<ObsFrame> before_hello;
  ObsOutputs outputs;
  std::vector<ObsReceived> received;
  std::vector<json> requests;
  std::vector<std::string> chapters;
  std::vector<Held> held;
  int connections = 0;
  int identified = 0;
  int closed = 0;
  std::vector<std::weak_ptr<Session>> sessions;  // touched on the io thread only
  std::thread thread;

  // The acceptor binds and listens here, before the thread exists, so a client may connect as soon
  // as construction is done. Port 0 lets the system choose one.
  Impl(std::string secret, std::uint16_t port)
      : password(std::move(secret)),
        acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}

  // The change runs with the mutex held, so it must not call note() or any method that locks it
  // again. Waiters are notified after the unlock, so they don't wake just to block on it.
  void note(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }

  // Runs on the io thread: queues the frame and wakes the session's writer.
  static void enqueue(const std::shared_ptr<Session>& session, ObsFrame frame) {
    if (session->over) return;
    session->out.push_back(std::move(frame));
    // Ends the writer's wait if there is one. If the writer is busy sending, nothing is lost: it
    // looks at the queue again before it next waits, and both run on the one io thread.
    session->wake.cancel();
  }

  // The first code stands; later ones are ignored. Frames may still be queued after it, and they
  // go out before the close.
  static void enqueue_close(const std::shared_ptr<Session>& session, std::uint16_t code) {
    if (session->over || session->close_code) return;
    session->close_code = code;
    session->wake.cancel();
  }

  // Posted because sessions belong to the io thread. Who is identified is decided when the posted
  // work runs, and a connection identified later doesn't get the frame afterwards.
  void to_identified(ObsFrame frame) {
    asio::post(io, [self = this, frame = std::move(frame)] {
      for (const auto& weak : self->sessions) {
        if (auto session = weak.lock(); session && session->identified) enqueue(session, frame);
      }
    });
  }

  static ObsFrame event_frame(const std::string& type, const json& data) {
    json message = {
        {"op", 5},
        {"d", {{"eventType", type}, {"eventIntent", k_outputs_subscription}, {"eventData", data}}}};
    return ObsFrame{false, message.dump()};
  }

  void send_event(const std::string& type, const json& data) {
    to_identified(event_frame(type, data));
  }

  // What a flooding connection sends again and again.
  const ObsFrame flood_frame =
      event_frame("RecordStateChanged", json{{"outputActive", true},
                                             {"outputState", "OBS_WEBSOCKET_OUTPUT_STARTED"},
                                             {"outputPath", "/rec/flood.mkv"}});

  // Fills `challenge_salt` (challenge first, salt second) only when there is a password. The
  // caller needs the same pair to check the Identify, and each connection gets fresh values.
  std::string build_hello(std::optional<std::pair<std::string, std::string>>& challenge_salt) {
    json d = {{"obsWebSocketVersion", "5.5.2"}, {"rpcVersion", 1}};
    if (!password.empty()) {
      challenge_salt.emplace(random_base64(), random_base64());
      d["authentication"] = {{"challenge", challenge_salt->first},
                             {"salt", challenge_salt->second}};
    }
    return json{{"op", 0}, {"d", d}}.dump();
  }

  // Gives nullopt once the connection has failed or closed, which is how the read loops end. A
  // message is recorded before it is acted on, so refused and ignored ones show in received() too.
  asio::awaitable<std::optional<ObsFrame>> read_frame(const std::shared_ptr<Session>& session) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await session->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return std::nullopt;
    ObsFrame frame{!session->ws.got_text(), beast::buffers_to_string(buffer.data())};
    note([&] { received.push_back(ObsReceived{session->number, frame}); });
    co_return frame;
  }

  // Once started, the one place that writes to the socket, since a WebSocket stream allows one
  // write at a time. It sleeps until there is a frame, a close code, a flood or the end of the
  // session, and sends queued frames before closing.
  asio::awaitable<void> writer(std::shared_ptr<Session> session) {
    beast::error_code ec;
    for (;;) {
      while (session->out.empty() && !session->close_code && !session->over && !session->flood) {
        // With an expiry that never comes, only a cancel ends the wait. Its error is expected and
        // ignored, and the loop condition decides what to do.
        session->wake.expires_at(asio::steady_timer::time_point::max());
        beast::error_code ignored;
        co_await session->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      if (session->over) co_return;
      // Refills only an empty queue, so responses and pushed events still get their turn during a
      // flood. A close code stops the refilling, otherwise the queue would never empty and the
      // close would never be sent.
      if (session->out.empty() && session->flood && !session->close_code) {
        session->out.push_back(flood_frame);
      }
      if (session->out.empty()) {
        co_await session->ws.async_close(websocket::close_reason(*session->close_code),
                                         asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      // The write refers to the bytes without copying them, so the frame moves into this coroutine
      // and lives until the write is done.
      ObsFrame frame = std::move(session->out.front());
      session->out.pop_front();
      session->ws.binary(frame.binary);
      co_await session->ws.async_write(asio::buffer(frame.data),
                                       asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  // Answers only JSON objects with op 6 and a `d`; other text is dropped without a reply, and
  // parsing is told not to throw on garbage.
  void answer(const std::shared_ptr<Session>& session, const std::string& text) {
    json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object() || !message.contains("op") ||
        message["op"] != 6 || !message.contains("d")) {
      return;
    }
    ObsAnswering how = ObsAnswering::at_once;
    json d;
    {
      // One lock covers the whole step, so a test that sees the request counted also finds its
      // chapter and its held response.
      std::lock_guard lock(mutex);
      std::optional<std::string> chapter;
      d = obs_stand_in_answer(message["d"], outputs, chapter);
      requests.push_back(message["d"]);
      if (chapter) chapters.push_back(*chapter);
      how = answering;
      // The text is built now, so a held response keeps the state of its request: a status asked
      // for before start_recording() still says not recording when released after it.
      if (how == ObsAnswering::held)
        held.push_back(Held{session, json{{"op", 7}, {"d", d}}.dump()});
    }
    changed.notify_all();
    if (how == ObsAnswering::at_once)
      enqueue(session, ObsFrame{false, json{{"op", 7}, {"d", d}}.dump()});
  }

  asio::awaitable<void> serve(std::shared_ptr<Session> session) {
    ObsGreeting how = ObsGreeting::hello;
    std::optional<std::string> hello;
    std::vector<ObsFrame> first;
    {
      // The script is copied once per connection, so later changes to the greeting affect later
      // connections only. The answering mode is instead read anew for each request.
      std::lock_guard lock(mutex);
      how = greeting;
      hello = hello_text;
      first = before_hello;
    }
    beast::error_code ec;
    // 16 * 1024 * 1024 is 16,777,216 bytes; a larger message fails the read and so ends the
    // connection.
    session->ws.read_message_max(16 * 1024 * 1024);
    co_await session->ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && how != ObsGreeting::silent) {
      std::optional<std::pair<std::string, std::string>> challenge_salt;
      // A scripted Hello creates no challenge, so the Identify that follows is accepted with any
      // text content; only a binary frame is refused.
      std::string greeting_text = hello ? *hello : build_hello(challenge_salt);
      // Written directly, which is possible because the writer starts only after Identified is
      // queued.
      for (const ObsFrame& frame : first) {
        session->ws.binary(frame.binary);
        co_await session->ws.async_write(asio::buffer(frame.data),
                                         asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
      if (!ec) {
        session->ws.text(true);
        co_await session->ws.async_write(asio::buffer(greeting_text),
                                         asio::redirect_error(asio::use_awaitable, ec));
      }
      std::optional<ObsFrame> identify;
      if (!ec) identify = co_await read_frame(session);
      if (!ec && identify) {
        std::optional<std::uint16_t> refused;
        // JSON goes in text frames only: OBS can't decode a binary one.
        if (identify->binary) {
          refused = 4002;
        } else if (!hello) {
          refused = obs_identify_refusal(identify->data, password,
                                         challenge_salt ? challenge_salt->second : "",
                                         challenge_salt ? challenge_salt->first : "");
        }
        // A refusal already found keeps its own code; 1000 is for an Identify that would have been
        // taken.
        if (!refused && how == ObsGreeting::close_after_identify) refused = 1000;
        if (refused) {
          co_await session->ws.async_close(websocket::close_reason(*refused),
                                           asio::redirect_error(asio::use_awaitable, ec));
          // Reads on until the client's close answers ours.
          while (co_await read_frame(session)) {
          }
        } else {
          // Identified goes first through the writer, so whatever the test pushes once it has
          // seen it (or seen the count) comes after it.
          session->identified = true;
          session->flood = how == ObsGreeting::flood;
          enqueue(session,
                  ObsFrame{false, json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump()});
          asio::co_spawn(io, writer(session), asio::detached);
          note([&] { ++identified; });
          while (auto frame = co_await read_frame(session)) {
            if (!frame->binary) answer(session, frame->data);
          }
        }
      }
    } else if (!ec) {
      // Without a Hello the connection is still read, to record what the client sends and to
      // notice when it leaves. It never becomes identified, so pushed events pass it by.
      while (co_await read_frame(session)) {
      }
    }
    // Wakes the writer so that it returns and lets go of the session; otherwise it would sleep on
    // with the socket still held. A failed upgrade also ends here and counts as closed.
    session->over = true;
    session->wake.cancel();
    note([&] { ++closed; });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      int id = 0;
      note([&] { id = ++connections; });
      auto session = std::make_shared<Session>(std::move(socket), id);
      // Drops the entries of finished sessions, so the list doesn't grow with each reconnect.
      std::erase_if(sessions, [](const auto& weak) { return weak.expired(); });
      sessions.push_back(session);
      asio::co_spawn(io, serve(session), asio::detached);
    }
  }
};

ObsStandIn::ObsStandIn(std::string password, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(password), port)) {
  // Spawned before the thread starts, because run() returns at once when there is no work. The
  // pending accept then keeps it running.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

ObsStandIn::~ObsStandIn() {
  // The accept loop never runs out of work, so join() would hang without the stop. Clients get no
  // close frame; their sockets go with the io context.
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t ObsStandIn::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string ObsStandIn::url() const { return "ws://127.0.0.1:" + std::to_string(port()); }

void ObsStandIn::set_greeting(ObsGreeting greeting) {
  impl_->note([&] { impl_->greeting = greeting; });
}

void ObsStandIn::set_answering(ObsAnswering answering) {
  impl_->note([&] { impl_->answering = answering; });
}

void ObsStandIn::set_hello_text(std::optional<std::string> text) {
  impl_->note([&] { impl_->hello_text = std::move(text); });
}

void ObsStandIn::set_before_hello(std::vector<ObsFrame> frames) {
  impl_->note([&] { impl_->before_hello = std::move(frames); });
}

void ObsStandIn::set_obs_version(std::string version) {
  impl_->note([&] { impl_->outputs.obs_version = std::move(version); });
}

void ObsStandIn::set_output_duration_ms(std::int64_t ms) {
  impl_->note([&] { impl_->outputs.duration_ms = ms; });
}

void ObsStandIn::release_held() {
  std::vector<Impl::Held> released;
  // Takes the held responses out in one step. Those held after this wait for the next release, and
  // those whose connection is gone are skipped.
  impl_->note([&] { released.swap(impl_->held); });
  asio::post(impl_->io, [released = std::move(released)] {
    for (const auto& one : released) {
      if (auto session = one.session.lock()) Impl::enqueue(session, ObsFrame{false, one.text});
    }
  });
}

void ObsStandIn::start_recording(const std::string& output_path) {
  // State first, then the event: a client that asks for the status on seeing the event already
  // gets the new answer. The other start and stop methods keep the same order.
  impl_->note([&] { impl_->outputs.recording = true; });
  impl_->send_event(
      "RecordStateChanged",
      {{"outputActive", true}, {"outputState", output_state(true)}, {"outputPath", output_path}});
}

void ObsStandIn::split_recording(const std::string& new_output_path) {
  impl_->send_event("RecordFileChanged", {{"newOutputPath", new_output_path}});
}

void ObsStandIn::stop_recording(const std::string& output_path) {
  impl_->note([&] { impl_->outputs.recording = false; });
  impl_->send_event(
      "RecordStateChanged",
      {{"outputActive", false}, {"outputState", output_state(false)}, {"outputPath", output_path}});
}

void ObsStandIn::start_streaming() {
  impl_->note([&] { impl_->outputs.streaming = true; });
  impl_->send_event("StreamStateChanged",
                    {{"outputActive", true}, {"outputState", output_state(true)}});
}

void ObsStandIn::stop_streaming() {
  impl_->note([&] { impl_->outputs.streaming = false; });
  impl_->send_event("StreamStateChanged",
                    {{"outputActive", false}, {"outputState", output_state(false)}});
}

// Leaves the recording and streaming state alone, so a pushed RecordStateChanged doesn't alter the
// status answers.
void ObsStandIn::push_event(const std::string& event_type, const nlohmann::json& event_data) {
  impl_->send_event(event_type, event_data);
}

void ObsStandIn::send_frame(ObsFrame frame) { impl_->to_identified(std::move(frame)); }

// Reaches identified connections only, behind frames already queued for them. It returns before
// the closes happen; wait on `closed` to see them.
void ObsStandIn::close_all(std::uint16_t code) {
  asio::post(impl_->io, [impl = impl_.get(), code] {
    for (const auto& weak : impl->sessions) {
      if (auto session = weak.lock(); session && session->identified)
        Impl::enqueue_close(session, code);
    }
  });
}

std::vector<ObsReceived> ObsStandIn::received() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

std::vector<nlohmann::json> ObsStandIn::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> ObsStandIn::chapters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->chapters;
}

// The condition is tested at once and after each notification, with the mutex held. It must not
// call received(), requests() or other locking methods here, nor keep the reference in ObsSeen.
bool ObsStandIn::wait(const std::function<bool(const ObsSeen&)>& condition,
                      std::chrono::milliseconds deadline) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, deadline, [&] {
    return condition(ObsSeen{impl_->received, impl_->connections, impl_->identified, impl_->closed,
                             impl_->held.size()});
  });
}

// The count is a running total that doesn't drop when a connection closes: after one reconnect,
// wait for 2.
bool ObsStandIn::wait_identified(int count) const {
  return wait([count](const ObsSeen& seen) { return seen.identified >= count; });
}

bool ObsStandIn::wait_requests(std::size_t count) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return impl_->requests.size() >= count; });
}

}  // namespace montaro::test
