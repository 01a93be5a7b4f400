/*
 * Opens a WebSocket to OBS, identifies on it and then runs it for its callers. obs_connect moves
 * the opening onto a fresh strand, where the socket is connected, the Hello answered and two tasks
 * started: one writes what requests queue, the other reads and hands responses to waiting requests
 * and events to the event queue. The socket is used on that strand only, while the client and the
 * queues may be used from other threads. The end of reading closes the table, the writer's queue
 * and the socket; releasing both handles closes the socket, which ends the reading.
 */
#include "app/obs/obs_link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <mutex>
#include <utility>

#include "app/obs/obs_link_error.hpp"
#include "app/obs/obs_link_queues.hpp"
#include "app/obs/obs_messages.hpp"

namespace montaro::obs {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* k_not_running =
    "OBS isn't running, or its WebSocket server is off (OBS › Tools › WebSocket Server Settings)";
constexpr const char* k_refused_password =
    "OBS refused the password (OBS › Tools › WebSocket Server Settings › Show Connect Info)";
constexpr const char* k_closed = "the connection to OBS closed";

using LinkStrand = asio::strand<asio::any_io_executor>;
using LinkStream = websocket::stream<beast::tcp_stream>;

base::Error link_error(const char* text, ObsLinkError code) { return base::Error(text, code); }

// The socket of one connection, shared by its reader and writer tasks. Once neither a client
// nor the event queue is held, nobody can use the connection any more and it is closed.
struct LinkSocket {
  // The stream is built on the strand, so its operations complete there and the two tasks never
  // touch it at once.
  explicit LinkSocket(const LinkStrand& s) : strand(s), ws(s) {}
  LinkStrand strand;
  LinkStream ws;
  std::atomic<int> holders{2};
};

// Must run on the socket's strand. Closing makes a pending read or write complete with an error,
// which is what ends the reader task. It can come more than once for a socket, from the reader,
// the holders or the open timer, so the error is dropped.
void close_link_socket(const std::shared_ptr<LinkSocket>& socket) {
  beast::error_code ignored;
  beast::get_lowest_layer(socket->ws).socket().close(ignored);
}

// Runs on whatever thread drops a handle, hence the atomic count and the post to the strand. No
// socket means both tasks have finished and there is nothing left to close.
void release_link_holder(const std::weak_ptr<LinkSocket>& weak) {
  std::shared_ptr<LinkSocket> socket = weak.lock();
  if (!socket || --socket->holders != 0) return;
  asio::post(socket->strand, [socket] { close_link_socket(socket); });
}

struct ObsUrl {
  std::string host;
  std::string port;
  std::string target = "/";
};

std::optional<ObsUrl> split_obs_url(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  ObsUrl out;
  std::size_t slash = url.find('/');
  if (slash != std::string_view::npos) {
    out.target = std::string(url.substr(slash));
    url = url.substr(0, slash);
  }
  std::size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == url.size()) return std::nullopt;
  out.host = std::string(url.substr(0, colon));
  out.port = std::string(url.substr(colon + 1));
  for (char c : out.port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return out;
}

// The next text message of the handshake, parsed.
asio::awaitable<base::Result<json::Value>> read_obs_message(LinkStream& ws) {
  for (;;) {
    // A fresh buffer per message: async_read appends, so a skipped binary message would otherwise
    // stay in front of the next one.
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed || ec == asio::error::eof) {
      co_return base::fail(link_error(k_closed, ObsLinkError::closed));
    }
    if (ec) co_return base::fail(base::Error(ec.message()));
    if (!ws.got_text()) continue;
    std::string text = beast::buffers_to_string(buffer.data());
    json::ReadResult<json::Value> parsed = json::parse(text, obs_parse_limits());
    if (!parsed) co_return base::fail(base::Error(parsed.error().text()));
    co_return std::move(parsed).value();
  }
}

// The one place that writes once the link is open, since a WebSocket stream allows a single write
// at a time. It ends when the queue is closed and empty or a write fails; closing the queue
// afterwards makes later requests fail at once instead of queueing for nobody.
asio::awaitable<void> obs_writer_task(std::shared_ptr<LinkSocket> socket,
                                      std::shared_ptr<detail::WriterQueue> queue) {
  for (;;) {
    std::optional<std::string> message = co_await queue->pop();
    if (!message) break;
    beast::error_code ec;
    co_await socket->ws.async_write(asio::buffer(*message),
                                    asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  queue->close();
}

// Holds the event queue weakly: a strong reference would keep its destructor from running while
// the reader waits, so releasing the last handle would never close the socket.
asio::awaitable<void> obs_reader_task(std::shared_ptr<LinkSocket> socket,
                                      std::shared_ptr<detail::WaitingTable> table,
                                      std::weak_ptr<detail::EventQueue> events,
                                      std::shared_ptr<detail::WriterQueue> writer,
                                      ObsLinkLimits limits) {
  std::optional<std::string> reason;
  for (;;) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    co_await socket->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    // Like a full event queue, this is an end the link causes itself, so it leaves a reason; other
    // read errors leave none.
    if (ec == websocket::error::message_too_big) {
      reason = "OBS sent a message larger than " + size_words(limits.max_message_bytes) +
               ", so Montaro dropped the link.";
    }
    if (ec) break;
    if (!socket->ws.got_text()) continue;
    json::ReadResult<ObsMessage> message = read_obs_text(beast::buffers_to_string(buffer.data()));
    if (!message) continue;
    if (message->op == ObsOp::event) {
      // Once the consumer has let go of the queue, events are dropped and reading goes on for the
      // sake of the responses.
      std::shared_ptr<detail::EventQueue> queue = events.lock();
      if (queue && !queue->push(obs_event_of(message->d))) {
        reason =
            "OBS sent events faster than Montaro could take them, so Montaro dropped the link.";
        break;
      }
    } else if (message->op == ObsOp::response) {
      // take() removes the entry, so a response nobody waits for, or a second one for the same id,
      // finds none and is ignored.
      if (std::shared_ptr<detail::ReplySlot> slot = table->take(response_id(message->d))) {
        slot->complete({detail::ObsReply::Kind::answered, std::move(message->d)});
      }
    }
  }
  // The connection is over however it ended: nothing waits in vain for it afterwards.
  table->close();
  writer->close();
  close_link_socket(socket);
  // Told last: a consumer that wakes at the end and sends a request finds the table closed already
  // and fails at once.
  if (std::shared_ptr<detail::EventQueue> queue = events.lock()) queue->end(std::move(reason));
}

class LinkClient final : public ObsClient {
 public:
  LinkClient(std::shared_ptr<detail::WriterQueue> writer,
             std::shared_ptr<detail::WaitingTable> table, std::shared_ptr<base::Timers> timers,
             ObsLinkLimits limits, std::weak_ptr<LinkSocket> socket)
      : writer_(std::move(writer)),
        table_(std::move(table)),
        timers_(std::move(timers)),
        limits_(limits),
        socket_(std::move(socket)) {}
  ~LinkClient() override {
    // Closing lets the writer finish what is queued and then stop; the reader goes on while the
    // event queue is still held.
    writer_->close();
    release_link_holder(socket_);
  }

  // Puts a slot in the table under a new id, queues the message and waits on the slot, which the
  // reader, the table's close or the timer completes. The entry goes in before the message, or a
  // quick response would find nothing to complete.
  asio::awaitable<base::Result<json::Value>> request(std::string type, json::Value data) override {
    std::string id = std::to_string(next_id_.fetch_add(1));
    auto slot = std::make_shared<detail::ReplySlot>();
    if (!table_->insert(id, slot)) co_return base::fail(link_error(k_closed, ObsLinkError::closed));
    // Started just before the message is queued, so a response that beats it is still timed.
    std::unique_ptr<base::Timer> timer = timers_->make();
    timer->start(limits_.request_limit, [slot](bool fired) {
      if (fired) slot->complete({detail::ObsReply::Kind::timed_out, {}});
    });
    detail::WriterQueue::Push pushed = writer_->push(request_text(type, id, data));
    if (pushed != detail::WriterQueue::Push::queued) {
      // Nothing was queued, so no response will remove the entry; left alone it would stay in the
      // table until the connection ends.
      timer->cancel();
      (void)table_->take(id);
      if (pushed == detail::WriterQueue::Push::full) {
        co_return base::fail(
            link_error("too many requests are waiting for OBS", ObsLinkError::busy));
      }
      co_return base::fail(link_error(k_closed, ObsLinkError::closed));
    }
    detail::ObsReply reply = co_await slot->wait();
    timer->cancel();
    switch (reply.kind) {
      case detail::ObsReply::Kind::timed_out:
        // A response that comes later finds no entry and is dropped.
        (void)table_->take(id);
        co_return base::fail(base::Error("OBS didn't answer " + type, ObsLinkError::no_answer));
      case detail::ObsReply::Kind::closed:
        co_return base::fail(link_error(k_closed, ObsLinkError::closed));
      case detail::ObsReply::Kind::answered:
        break;
    }
    co_return response_outcome(type, reply.d);
  }

 private:
  std::shared_ptr<detail::WriterQueue> writer_;
  std::shared_ptr<detail::WaitingTable> table_;
  std::shared_ptr<base::Timers> timers_;
  ObsLinkLimits limits_;
  std::weak_ptr<LinkSocket> socket_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The whole opening, on the connection's strand.
asio::awaitable<base::Result<ObsConnection>> open_obs_link(LinkStrand strand, std::string url,
                                                           std::string password,
                                                           std::shared_ptr<base::Timers> timers,
                                                           ObsLinkLimits limits) {
  // Failures up to the WebSocket upgrade all read as OBS not running, with the actual cause
  // attached; later ones have their own errors.
  auto not_running = [](std::string cause) {
    return base::fail(
        base::Error(k_not_running, ObsLinkError::not_running).caused_by(std::move(cause)));
  };
  std::optional<ObsUrl> at = split_obs_url(url);
  if (!at) co_return not_running("the address is not a ws:// address with a port");

  auto socket = std::make_shared<LinkSocket>(strand);
  LinkStream& ws = socket->ws;
  // Cancelled on every way out, so it never closes a connection that opened.
  struct OpenTimer {
    std::unique_ptr<base::Timer> timer;
    ~OpenTimer() { timer->cancel(); }
  } const open{timers->make()};
  // Weak, so the timer doesn't keep the socket of a finished attempt. The close is posted because
  // the stream may only be used on its strand.
  std::weak_ptr<LinkSocket> opening = socket;
  open.timer->start(limits.open_limit, [opening](bool fired) {
    auto held = opening.lock();
    if (!fired || !held) return;
    asio::post(held->strand, [held] { close_link_socket(held); });
  });
  beast::error_code ec;
  tcp::resolver resolver(strand);
  auto found = co_await resolver.async_resolve(at->host, at->port,
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return not_running(ec.message());
  co_await beast::get_lowest_layer(ws).async_connect(found,
                                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return not_running(ec.message());
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  // Set before anything is read, so the Hello is capped as well.
  ws.read_message_max(limits.max_message_bytes);
  co_await ws.async_handshake(at->host + ":" + at->port, at->target,
                              asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return not_running(ec.message());

  base::Result<json::Value> hello = co_await read_obs_message(ws);
  if (!hello) co_return base::fail(std::move(hello).error());
  ObsMessage greeting = classify_obs_message(*hello);
  if (greeting.op != ObsOp::hello || !hello->is_object()) {
    co_return base::fail(link_error("OBS answered something unexpected", ObsLinkError::unexpected));
  }
  base::Result<std::optional<ObsChallenge>> challenge = hello_challenge(greeting.d);
  if (!challenge) co_return base::fail(std::move(challenge).error());
  std::optional<std::string> authentication;
  // No challenge means OBS wants no password; one that was given is then left unused.
  if (*challenge)
    authentication = obs_auth_string(password, (*challenge)->salt, (*challenge)->challenge);

  // The setting stays with the stream, so the writer task's messages go out as text too.
  ws.text(true);
  std::string identify = identify_text(authentication);
  co_await ws.async_write(asio::buffer(identify), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return base::fail(base::Error(ec.message()));

  base::Result<json::Value> reply = co_await read_obs_message(ws);
  // OBS meets a wrong password by closing the connection, not with a message, so a missing answer
  // counts as a refusal and the read's own error becomes the cause.
  if (!reply) {
    co_return base::fail(base::Error(k_refused_password, ObsLinkError::refused_password)
                             .caused_by(reply.error().full_text()));
  }
  if (classify_obs_message(*reply).op != ObsOp::identified) {
    co_return base::fail(link_error("OBS refused the connection", ObsLinkError::refused));
  }

  // The tasks start only after Identified: until then this coroutine reads and writes by itself,
  // and the stream allows one read and one write at a time.
  auto writer = std::make_shared<detail::WriterQueue>(limits.max_outgoing);
  auto table = std::make_shared<detail::WaitingTable>();
  std::weak_ptr<LinkSocket> weak = socket;
  auto events = std::make_shared<detail::EventQueue>(limits.max_events,
                                                     [weak] { release_link_holder(weak); });
  asio::co_spawn(strand, obs_writer_task(socket, writer), asio::detached);
  asio::co_spawn(strand, obs_reader_task(socket, table, events, writer, limits), asio::detached);
  ObsConnection connection{
      std::make_shared<LinkClient>(writer, table, std::move(timers), limits, weak), events};
  co_return connection;
}

// What the strand hands back must be default-constructible.
using OpenedLink = std::optional<base::Result<ObsConnection>>;
asio::awaitable<OpenedLink> open_obs_link_on(LinkStrand strand, std::string url,
                                             std::string password,
                                             std::shared_ptr<base::Timers> timers,
                                             ObsLinkLimits limits) {
  co_return OpenedLink(co_await open_obs_link(strand, std::move(url), std::move(password),
                                              std::move(timers), limits));
}

// Settles whether the start function or the listener resumes a parked next(): whichever sets done
// under the mutex does it, so it happens once.
struct NextArm {
  std::mutex mutex;
  bool armed = false;  // the waiter's start is over: news resumes it
  bool news = false;   // news came before that
  bool done = false;   // resumed already
  base::Resume<> resume;
};

}  // namespace

asio::awaitable<std::optional<ObsEvent>> ObsEventQueue::next() {
  for (;;) {
    if (std::optional<ObsEvent> event = try_pop()) co_return event;
    if (ended()) co_return std::nullopt;
    std::optional<ObsEvent> caught;
    co_await base::async_park<>(asio::use_awaitable, [this, &caught](base::Resume<> resume) {
      // The listener may fire from the reader's thread at any moment; until this start is done
      // it only notes the news, so nothing resumes the waiter while `caught` is being written.
      auto arm = std::make_shared<NextArm>();
      arm->resume = resume;
      on_ready([arm] {
        std::unique_lock lock(arm->mutex);
        if (arm->done) return;
        if (!arm->armed) {
          arm->news = true;
          return;
        }
        arm->done = true;
        lock.unlock();
        arm->resume();
      });
      // Looks again now that the listener is set: an event pushed between the first try_pop() and
      // on_ready() told nobody.
      caught = try_pop();
      bool now = false;
      {
        std::lock_guard lock(arm->mutex);
        // With something there already, this side resumes and marks it done, so the listener stays
        // silent; otherwise armed hands that duty to the listener.
        now = caught.has_value() || arm->news || ended();
        if (now) arm->done = true;
        arm->armed = true;
      }
      if (now) resume();
    });
    // Takes the listener away, so later events don't call into a finished wait. With nothing
    // caught, the loop goes back to try_pop() for the event that was announced.
    on_ready({});
    if (caught) co_return caught;
  }
}

asio::awaitable<base::Result<ObsConnection>> obs_connect(asio::any_io_executor executor,
                                                         std::string url, std::string password,
                                                         std::shared_ptr<base::Timers> timers,
                                                         ObsLinkLimits limits) {
  LinkStrand strand = asio::make_strand(executor);
  OpenedLink opened = co_await asio::co_spawn(
      strand,
      open_obs_link_on(strand, std::move(url), std::move(password), std::move(timers), limits),
      asio::use_awaitable);
  // An opening that returns has put a result into opened, and an exception leaves through the
  // co_await, so there is a value here.
  co_return std::move(*opened);
}

}  // namespace montaro::obs
