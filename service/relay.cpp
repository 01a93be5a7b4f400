/*
 * Joins two connections that can't reach each other directly and copies bytes between them. A node
 * registers with listen and keeps that link open; dial sends it a ticket over the link and sleeps;
 * the node's device then opens a second connection with accept, which hands its socket to the
 * sleeping dial and wakes it. From there dial's coroutine runs the forwarding. Relay::serve checks
 * the session and picks the role. The coroutines share the maps in Relay::State without locks, so
 * they must not run in parallel.
 */
#include "service/relay.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <deque>
#include <map>

#include "service/crypto.hpp"

#include <openssl/evp.h>

namespace montaro::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto use = asio::use_awaitable;

struct Node;

// A dialer waiting for the node to take it.
struct Pending {
  explicit Pending(asio::any_io_executor ex) : wake(ex) {}
  // Serves as both time limit and signal: cancelling it wakes the dialer early.
  asio::steady_timer wake;
  // Filled by accept before it wakes the dialer; still empty after the wait, it means that nobody
  // came.
  std::optional<RelayStream> taken;
  std::int64_t device = 0;
};

// A registered node: its control link and the dialers waiting for it.
struct Node {
  explicit Node(RelayStream s, std::int64_t d) : control(std::move(s)), device(d) {}
  RelayStream control;
  // The device whose session registered the node; accept takes dialers for this device alone.
  std::int64_t device = 0;
  // Lines still to be sent on the control link, oldest first. The writing flag is set while a
  // write_lines coroutine is draining them.
  std::deque<std::string> lines;
  bool writing = false;
  std::map<std::string, std::shared_ptr<Pending>> pending;
};

// A missing header and an empty one both come back as an empty string.
std::string header(const http::request<http::string_body>& request, std::string_view name) {
  auto found = request.find(beast::string_view(name.data(), name.size()));
  return found == request.end() ? std::string() : std::string(found->value().data(), found->value().size());
}

// "Bearer " is 7 characters, compared without regard to case, so "bearer abc" gives "abc". The
// length test comes first because the comparison reads 7 characters.
std::optional<std::string> bearer(const http::request<http::string_body>& request) {
  std::string value = header(request, "Authorization");
  if (value.size() < 7 || !beast::iequals(beast::string_view(value.data(), 7), "Bearer ")) return std::nullopt;
  return value.substr(7);
}

// Upper case is refused, so a key has a single spelling and can't appear twice in the nodes map.
bool is_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// 16 random bytes become 32 hex characters. The challenge in listen is made the same way.
std::string new_ticket() { return to_hex(random_bytes(16)); }

// Each pair of digits makes a byte, high half first: "3f" gives 3, then 3 * 16 + 15 = 63. An odd
// length or an upper-case digit fails.
std::optional<Bytes> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    for (char c : text.substr(i, 2)) {
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

// Whether the signature over the challenge was made with the key the id names. The text signed
// is the one the nodes sign ("montaro relay listen <challenge>").
bool proves_id(const std::string& id, const std::string& challenge, const std::string& proof_hex) {
  auto key = from_hex(id);
  auto signature = from_hex(proof_hex);
  if (!key || key->size() != 32 || !signature || signature->size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const std::string message = "montaro relay listen " + challenge;
  // Ed25519 does its own hashing, so no digest is named, and the message has to be verified in a
  // single call.
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature->data(), signature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

// Held by shared_ptr so that running coroutines can keep it alive. It refers to io without owning
// it, so io has to outlive it.
struct Relay::State : std::enable_shared_from_this<Relay::State> {
  State(asio::io_context& i, Sessions s, RelayLimits l) : io(i), sessions(std::move(s)), limits(l) {}
  asio::io_context& io;
  Sessions sessions;
  RelayLimits limits;
  std::map<std::string, std::shared_ptr<Node>> nodes;
  std::map<std::string, std::pair<std::string, std::weak_ptr<Pending>>> tickets;  // ticket -> node id
  // Pairs being forwarded now; dial compares it with limits.pairs.
  std::size_t pairs = 0;

  asio::awaitable<void> answer(RelayStream& socket, http::status status, std::string body) {
    http::response<http::string_body> response{status, 11};
    response.set(http::field::content_type, "text/plain");
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(false);
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it has to follow the assignment above.
    response.prepare_payload();
    error_code ec;
    co_await http::async_write(socket, response, asio::redirect_error(use, ec));
    socket.shutdown_send();
  }

  asio::awaitable<void> switch_protocols(RelayStream& socket, error_code& ec) {
    static constexpr std::string_view text =
        "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: montaro-relay\r\n\r\n";
    co_await asio::async_write(socket, asio::buffer(text.data(), text.size()), asio::redirect_error(use, ec));
  }

  // Two writes must not overlap on one stream, so a line queued while a writer is busy is left for
  // that writer's loop to pick up.
  void say(const std::shared_ptr<Node>& node, std::string line) {
    node->lines.push_back(std::move(line));
    if (node->writing) return;
    node->writing = true;
    asio::co_spawn(io, write_lines(node), asio::detached);
  }

  asio::awaitable<void> write_lines(std::shared_ptr<Node> node) {
    while (!node->lines.empty()) {
      // Moved into the coroutine's own frame, because the buffer must stay valid until the write
      // completes.
      std::string line = std::move(node->lines.front());
      node->lines.pop_front();
      error_code ec;
      co_await asio::async_write(node->control, asio::buffer(line), asio::redirect_error(use, ec));
      if (ec) break;
    }
    node->writing = false;
  }

  // Until the 101 is sent a refusal can be an HTTP answer; after that the link speaks plain lines,
  // and a failed proof just closes it.
  asio::awaitable<void> listen(RelayStream socket, std::string id, std::int64_t device) {
    // Another device may not take over a node's registration while it lives.
    if (auto old = nodes.find(id); old != nodes.end() && old->second->device != device)
      co_return co_await answer(socket, http::status::conflict, "another device holds that node's link");
    error_code ec;
    co_await switch_protocols(socket, ec);
    if (ec) co_return;
    // Only the holder of the id's key may register it.
    const std::string challenge = new_ticket();
    const std::string line = "challenge " + challenge + "\n";
    co_await asio::async_write(socket, asio::buffer(line), asio::redirect_error(use, ec));
    if (ec) co_return;
    std::string reply;
    asio::steady_timer deadline(io, limits.accept_wait);
    // Closing the socket ends the read below with an error. Cancelling the timer passes an error
    // here instead, and the socket is left open.
    deadline.async_wait([&socket](error_code e) {
      if (!e) socket.close();
    });
    // The whole proof line is 6 + 128 + 1 = 135 characters, well within 512; a longer line without
    // an end fails the read.
    co_await asio::async_read_until(socket, asio::dynamic_buffer(reply, 512), '\n', asio::redirect_error(use, ec));
    deadline.cancel();
    // "proof " is 6 characters, so for "proof ab\n" the line end is at 8 and 8 - 6 = 2 characters
    // are taken.
    if (ec || !reply.starts_with("proof ") || !proves_id(id, challenge, reply.substr(6, reply.find('\n') - 6))) {
      socket.close();
      co_return;
    }
    // Asked again because another device may have registered the id while this coroutine waited
    // for the proof.
    if (auto old = nodes.find(id); old != nodes.end() && old->second->device != device) {
      socket.close();
      co_return;
    }
    auto node = std::make_shared<Node>(std::move(socket), device);
    // A node that registers again (its old link died unnoticed) replaces its old link.
    if (auto old = nodes.find(id); old != nodes.end()) old->second->control.close();
    nodes[id] = node;
    say(node, "ready\n");
    std::array<char, 64> sink{};
    // What the node sends here is thrown away; the read is there to notice the end of the link.
    for (;;) {
      co_await node->control.async_read_some(asio::buffer(sink), asio::redirect_error(use, ec));
      if (ec) break;
    }
    // A newer registration may hold the id by now, and its entry must stay.
    if (auto now = nodes.find(id); now != nodes.end() && now->second == node) nodes.erase(now);
    // Dialers still waiting are woken with nothing taken, and answer 504. Their coroutines resume
    // later, so they don't change this map during the loop.
    for (auto& [ticket, pending] : node->pending) {
      tickets.erase(ticket);
      pending->wake.cancel();
    }
    node->control.close();
  }

  asio::awaitable<void> dial(RelayStream socket, std::string id) {
    auto found = nodes.find(id);
    if (found == nodes.end()) co_return co_await answer(socket, http::status::not_found, "that node is not connected to the relay");
    auto node = found->second;
    if (node->pending.size() >= limits.pending_per_node || pairs >= limits.pairs)
      co_return co_await answer(socket, http::status::service_unavailable, "the relay is busy");
    auto pending = std::make_shared<Pending>(io.get_executor());
    std::string ticket = new_ticket();
    node->pending[ticket] = pending;
    tickets[ticket] = {id, pending};
    say(node, "incoming " + ticket + "\n");
    pending->wake.expires_after(limits.accept_wait);
    error_code ec;
    // The error isn't looked at, since a cancel can mean an accepted dialer or a lost node; taken
    // tells them apart.
    co_await pending->wake.async_wait(asio::redirect_error(use, ec));
    // Erased by key, which does nothing if accept or the end of listen has already removed the
    // ticket.
    node->pending.erase(ticket);
    tickets.erase(ticket);
    if (!pending->taken) co_return co_await answer(socket, http::status::gateway_timeout, "the node did not answer");
    co_await switch_protocols(socket, ec);
    if (ec) co_return;
    RelayStream other = std::move(*pending->taken);
    ++pairs;
    co_await forward(std::move(socket), std::move(other));
    --pairs;
  }

  asio::awaitable<void> accept(RelayStream socket, std::string ticket, std::int64_t device) {
    auto found = tickets.find(ticket);
    std::shared_ptr<Pending> pending = found == tickets.end() ? nullptr : found->second.second.lock();
    auto node = found == tickets.end() ? nodes.end() : nodes.find(found->second.first);
    // Only the device that registered the node may take its dialers.
    if (!pending || pending->taken || node == nodes.end() || node->second->device != device)
      co_return co_await answer(socket, http::status::not_found, "no dialer waits with that ticket");
    // Removed before the next suspension, so a second accept with the same ticket finds nothing.
    tickets.erase(found);
    error_code ec;
    co_await switch_protocols(socket, ec);
    if (ec) co_return;
    // Must come before the cancel, because the woken dialer decides by taken.
    pending->taken.emplace(std::move(socket));
    pending->wake.cancel();
  }

  // Copies both ways, one piece in flight per direction, until both sides ended or the pair
  // stayed idle too long.
  struct Pair {
    Pair(RelayStream x, RelayStream y, asio::io_context& io) : a(std::move(x)), b(std::move(y)), timer(io) {}
    RelayStream a;
    RelayStream b;
    asio::steady_timer timer;
    // Shared by both directions, so traffic one way keeps the other open as well.
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    int running = 2;
  };

  // The next read waits for the write, so a slow receiver holds back the sender. When one side
  // ends, only sending to the other is shut down, and the opposite direction goes on.
  asio::awaitable<void> pump(std::shared_ptr<Pair> pair, RelayStream& from, RelayStream& to) {
    std::vector<char> piece(limits.piece);
    for (;;) {
      error_code ec;
      std::size_t n = co_await from.async_read_some(asio::buffer(piece), asio::redirect_error(use, ec));
      if (ec) break;
      pair->last = std::chrono::steady_clock::now();
      co_await asio::async_write(to, asio::buffer(piece.data(), n), asio::redirect_error(use, ec));
      if (ec) break;
    }
    to.shutdown_send();
    // The last pump to finish wakes forward at once instead of leaving it to its next check.
    if (--pair->running == 0) pair->timer.cancel();
  }

  asio::awaitable<void> forward(RelayStream a, RelayStream b) {
    auto pair = std::make_shared<Pair>(std::move(a), std::move(b), io);
    // The detached pumps use State through this, so it is held until both have ended.
    auto self = shared_from_this();
    asio::co_spawn(io, pump(pair, pair->a, pair->b), asio::detached);
    asio::co_spawn(io, pump(pair, pair->b, pair->a), asio::detached);
    while (pair->running > 0) {
      // Checks about four times per idle limit: with 60 seconds it wakes every 15, so a silent
      // pair is closed after 60 to roughly 75 seconds. The extra millisecond keeps the wait above
      // zero.
      pair->timer.expires_after(limits.idle_pair / 4 + std::chrono::milliseconds(1));
      error_code ec;
      co_await pair->timer.async_wait(asio::redirect_error(use, ec));
      if (pair->running > 0 && std::chrono::steady_clock::now() - pair->last > limits.idle_pair) {
        // Closing makes both pumps fail; the loop still waits until they have counted running down
        // to 0.
        pair->a.close();
        pair->b.close();
      }
    }
    pair->a.close();
    pair->b.close();
  }
};

Relay::Relay(asio::io_context& io, Sessions sessions, RelayLimits limits)
    : state_(std::make_shared<State>(io, std::move(sessions), limits)) {}

Relay::~Relay() = default;

// Compares the whole target, so one with a query string doesn't match.
bool Relay::wants(const http::request<http::string_body>& request) {
  std::string_view target(request.target().data(), request.target().size());
  return target == "/v1/relay";
}

asio::awaitable<void> Relay::serve(RelayStream socket, beast::flat_buffer buffer,
                                   http::request<http::string_body> request) {
  // This copy keeps the state alive even if the Relay is destroyed while the request is being
  // served.
  auto state = state_;
  // The two sides wait for the answer before they send a byte, so nothing should follow.
  if (buffer.size() != 0 || request.method() != http::verb::get || !beast::iequals(header(request, "Upgrade"), beast::string_view("montaro-relay")))
    co_return co_await state->answer(socket, http::status::bad_request, "not a relay request");
  auto token = bearer(request);
  std::optional<std::int64_t> device = token ? state->sessions(*token) : std::nullopt;
  if (!device) co_return co_await state->answer(socket, http::status::unauthorized, "You were signed out. Please sign in again.");
  std::string role = header(request, "Montaro-Relay");
  // "dial ID" splits at 4 into the verb and the id. Without a space the argument is empty, no role
  // matches, and the last line answers 400.
  auto space = role.find(' ');
  std::string verb = role.substr(0, space);
  std::string argument = space == std::string::npos ? std::string() : role.substr(space + 1);
  if (verb == "listen" && is_id(argument)) co_return co_await state->listen(std::move(socket), argument, *device);
  if (verb == "dial" && is_id(argument)) co_return co_await state->dial(std::move(socket), argument);
  if (verb == "accept" && !argument.empty()) co_return co_await state->accept(std::move(socket), argument, *device);
  co_await state->answer(socket, http::status::bad_request, "not a relay request");
}

}  // namespace montaro::service
