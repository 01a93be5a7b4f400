#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "base/testing/manual_timers.hpp"
#include "base/thread_pools.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/detail/runner.hpp"
#include "engine/blobs/detail/sha256.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/net/detail/link.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/net/detail/tls.hpp"
#include "engine/net/detail/wire.hpp"
#include "engine/net/peer.hpp"
#include "base/unique_fd.hpp"
#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine::net {
namespace {

namespace asio = boost::asio;

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  platform::fill_random({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
  return out;
}

std::unique_ptr<blobs::BlobStore> open_store(const std::filesystem::path& folder) {
  auto store = blobs::BlobStore::open(folder);
  if (!store) throw std::runtime_error(store.error().full_text());
  return std::move(*store);
}

blobs::SocketAddress loopback() { return *blobs::SocketAddress::parse("127.0.0.1:0"); }

// The test program's one pool set, under every endpoint it binds; it outlives them all.
base::Executors test_executors() {
  static base::ThreadPools pools("net", 2, 4);
  return pools.executors();
}

std::unique_ptr<Endpoint> endpoint(EndpointOptions options) {
  auto bound = bind_endpoint(test_executors(), std::move(options));
  if (!bound) throw std::runtime_error(bound.error().full_text());
  return std::move(*bound);
}

blobs::Sha256Digest sha256_of(std::string_view bytes) {
  return blobs::detail::sha256_of(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct Outcome {
  std::vector<RequestItem> items;
  const base::Error* error() const {
    return items.empty() ? nullptr : std::get_if<base::Error>(&items.back());
  }
  std::optional<std::uint64_t> done() const {
    if (items.empty()) return std::nullopt;
    if (const auto* d = std::get_if<RequestDone>(&items.back())) return d->payload_bytes;
    return std::nullopt;
  }
};

Outcome run(Connection& connection, blobs::BlobStore& store, const Request& request) {
  Outcome out;
  auto stream = connection.execute(store, request);
  while (auto item = stream->next()) out.items.push_back(std::move(*item));
  return out;
}

// Answers the provider's questions from a rule, and keeps every update it was sent.
class Judge {
 public:
  explicit Judge(std::function<Answer(const ProviderEventData&)> rule)
      : events_(std::make_shared<ProviderEvents>(64)), thread_([this, rule = std::move(rule)] {
          while (auto event = events_->receive()) {
            std::shared_ptr<UpdateStream> updates;
            if (auto* f = std::get_if<FetchRequested>(&event->data)) updates = f->updates;
            Answer answer = rule(event->data);
            if (event->answer) event->answer->set(answer);
            if (updates && answer == Answer::allow) {
              std::lock_guard lock(mutex_);
              followers_.emplace_back([this, updates] {
                while (auto update = updates->receive()) {
                  std::lock_guard inner(mutex_);
                  updates_.push_back(*update);
                }
              });
            }
          }
        }) {}
  ~Judge() {
    events_->close();
    thread_.join();
    for (auto& f : followers_) f.join();
  }
  std::shared_ptr<ProviderEvents> events() const { return events_; }
  std::vector<TransferUpdate> updates() {
    std::lock_guard lock(mutex_);
    return updates_;
  }

 private:
  std::shared_ptr<ProviderEvents> events_;
  std::mutex mutex_;
  std::vector<TransferUpdate> updates_;
  std::vector<std::thread> followers_;
  std::thread thread_;
};

class PeerPair : public ::testing::Test {
 protected:
  void start_sender(std::shared_ptr<ProviderEvents> events = nullptr) {
    sender_ = endpoint({sender_key_, loopback(), std::nullopt, "", sender_store_.get(), std::move(events), ""});
  }
  std::unique_ptr<Endpoint> receiver() {
    return endpoint(
        {blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""});
  }

  test::TempDir dir_;
  blobs::NodeKey sender_key_ = blobs::NodeKey::generate();
  std::unique_ptr<blobs::BlobStore> sender_store_ = open_store(dir_.path() / "sender");
  std::unique_ptr<blobs::BlobStore> receiver_store_ = open_store(dir_.path() / "receiver");
  std::unique_ptr<Endpoint> sender_;
};

TEST_F(PeerPair, FetchesABlobAndACollectionDirectly) {
  start_sender();
  const std::string big = random_bytes(3 * 1024 * 1024 + 17);
  const std::string small = "a small file";
  auto big_tag = sender_store_->add_bytes(big);
  auto small_tag = sender_store_->add_bytes(small);
  ASSERT_TRUE(big_tag && small_tag);
  auto root = sender_store_->store_collection(
      std::vector<blobs::CollectionMember>{{"big.bin", big_tag->hash()},
                                           {"small.txt", small_tag->hash()},
                                           {"empty", blobs::empty_hash()}});
  ASSERT_TRUE(root);

  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto& connection = **connected;
  EXPECT_EQ(connection.remote_id(), sender_->id());
  EXPECT_EQ(connection.route(), blobs::Route::direct);

  auto single = run(connection, *receiver_store_, FetchRequest{small_tag->hash(), RangeSpec::blob()});
  ASSERT_EQ(single.done(), small.size()) << (single.error() ? single.error()->full_text() : "");
  EXPECT_EQ(*receiver_store_->read(small_tag->hash()), small);

  Request whole = FetchRequest{root->hash(), RangeSpec::everything()};
  auto missing = missing_parts(*receiver_store_, whole);
  ASSERT_TRUE(missing && *missing);
  auto collection = run(connection, *receiver_store_, **missing);
  ASSERT_TRUE(collection.done()) << (collection.error() ? collection.error()->full_text() : "");
  // The small file was here already: the second request did not carry it again.
  auto loaded = receiver_store_->load_collection(root->hash());
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  EXPECT_EQ(loaded->size(), 3u);
  EXPECT_EQ(*receiver_store_->read(big_tag->hash()), big);
  EXPECT_LT(*collection.done(), big.size() + 1024);
  // Each blob's SHA-256 was taken on its way in, large or small, for placing it without a re-read.
  EXPECT_EQ(receiver_store_->sha256_of(big_tag->hash()), sha256_of(big));
  EXPECT_EQ(receiver_store_->sha256_of(small_tag->hash()), sha256_of(small));
  auto again = missing_parts(*receiver_store_, whole);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value());
  connection.close(close_done, "done");
}

TEST_F(PeerPair, TheSenderKnowsThePathsAPeerHasOpenToIt) {
  start_sender();
  auto me = receiver();
  EXPECT_TRUE(sender_->open_paths(me->id()).empty());
  auto first = me->connect(sender_->address(), blobs_alpn);
  auto second = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(first && second);
  // A request answered proves the sender's side of each connection is being served.
  for (auto* connected : {&first, &second}) {
    auto answered =
        run(***connected, *receiver_store_, FetchRequest{blobs::empty_hash(), RangeSpec::blob()});
    EXPECT_TRUE(answered.done() || answered.error());
  }
  EXPECT_EQ(sender_->open_paths(me->id()),
            (std::vector<blobs::Route>{blobs::Route::direct, blobs::Route::direct}));
  EXPECT_TRUE(sender_->open_paths(sender_->id()).empty());
  (*first)->close(close_done, "done");
  EXPECT_TRUE(test::wait_for([&] { return sender_->open_paths(me->id()).size() == 1; }));
  (*second)->close(close_done, "done");
  EXPECT_TRUE(test::wait_for([&] { return sender_->open_paths(me->id()).empty(); }));
}

TEST_F(PeerPair, SeveralRequestsRunAtOnceOnOneConnection) {
  start_sender();
  std::vector<std::string> contents;
  std::vector<blobs::Hash> hashes;
  for (int i = 0; i < 4; ++i) {
    contents.push_back(random_bytes(1024 * 1024 + static_cast<std::size_t>(i)));
    auto tag = sender_store_->add_bytes(contents.back());
    ASSERT_TRUE(tag);
    hashes.push_back(tag->hash());
  }
  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  std::vector<Outcome> outcomes(hashes.size());
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < hashes.size(); ++i)
    callers.emplace_back([&, i] { outcomes[i] = run(**connected, *receiver_store_, FetchRequest{hashes[i], RangeSpec::blob()}); });
  for (auto& c : callers) c.join();
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(outcomes[i].done(), contents[i].size()) << i;
    EXPECT_EQ(*receiver_store_->read(hashes[i]), contents[i]);
  }
}

// A frame is read in steps as its bytes arrive: requests from a few hashes to nearly the largest
// frame arrive whole, the wanted blob the last of them.
TEST_F(PeerPair, RequestsOfAnySizeUpToTheLargestFrameArriveWhole) {
  start_sender();
  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  // About 32 bytes a hash: under one read, a few reads, more than a data piece, near the largest.
  for (std::size_t count : {std::size_t{10}, std::size_t{3000}, std::size_t{20000}, std::size_t{120000}}) {
    SCOPED_TRACE(count);
    const std::string small = "the one blob asked for among " + std::to_string(count);
    auto tag = sender_store_->add_bytes(small);
    ASSERT_TRUE(tag);
    FetchManyRequest many;
    many.hashes.resize(count);
    for (std::size_t i = 0; i + 1 < count; ++i)
      for (std::size_t b = 0; b < 8; ++b) many.hashes[i].bytes[b] = static_cast<std::uint8_t>(i >> (8 * b));
    many.hashes.back() = tag->hash();
    many.ranges.entries = {{count - 1, RangeSet::all()}, {count, RangeSet::none()}};
    auto outcome = run(**connected, *receiver_store_, many);
    ASSERT_EQ(outcome.done(), small.size()) << (outcome.error() ? outcome.error()->full_text() : "");
    EXPECT_EQ(*receiver_store_->read(tag->hash()), small);
  }
}

TEST_F(PeerPair, APeerProvingAnotherIdIsRejected) {
  start_sender();
  auto me = receiver();
  blobs::EndpointAddress wrong = sender_->address();
  wrong.id = blobs::NodeKey::generate().public_key();
  auto connected = me->connect(wrong, blobs_alpn);
  ASSERT_FALSE(connected);
  EXPECT_NE(connected.error().full_text().find("the peer proved another id"), std::string::npos)
      << connected.error().full_text();
  EXPECT_EQ(blobs::describe_connect_error(connected.error()).message().rfind("connect failed: ", 0),
            0u);
}

TEST_F(PeerPair, RefusalsReachTheRequesterAsRefusedBySender) {
  const std::string content = "shared";
  auto tag = sender_store_->add_bytes(content);
  ASSERT_TRUE(tag);
  struct Case {
    const char* what;
    bool refuse_connection;
    Answer request_answer = Answer::refuse;
    blobs::TransferError code = blobs::TransferError::not_allowed;
    const char* text = "transfer failed: refused by the sender";
  } cases[] = {
      {"connection", true},
      {"request", false},
      {"request the person has no right to", false, Answer::no_right,
       blobs::TransferError::no_right, "transfer failed: refused by the sender: no right"}};
  for (const auto& c : cases) {
    Judge judge([&](const ProviderEventData& data) {
      if (std::holds_alternative<ConnectionOpened>(data)) return c.refuse_connection ? Answer::refuse : Answer::allow;
      return c.request_answer;
    });
    start_sender(judge.events());
    auto me = receiver();
    auto connected = me->connect(sender_->address(), blobs_alpn);
    if (c.refuse_connection) {
      ASSERT_FALSE(connected) << c.what;
      EXPECT_TRUE(connected.error().code() == blobs::TransferError::not_allowed)
          << connected.error().full_text();
      EXPECT_EQ(blobs::describe_connect_error(connected.error()).message(),
                "connect: refused by the sender");
    } else {
      ASSERT_TRUE(connected) << connected.error().full_text();
      auto outcome = run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
      ASSERT_TRUE(outcome.error()) << c.what;
      EXPECT_TRUE(outcome.error()->code() == c.code) << outcome.error()->full_text();
      EXPECT_EQ(blobs::describe_transfer_error("transfer failed", *outcome.error()).message(),
                c.text);
      EXPECT_EQ(receiver_store_->status(tag->hash())->state, blobs::BlobState::absent);
    }
    sender_->shutdown();
    sender_.reset();
  }
}

// A sender that falls silent in the middle of a request (stopped, or gone with its network
// without a word) breaks the connection once the requester heard nothing for its limit; TCP alone
// would leave the request waiting for minutes.
TEST_F(PeerPair, ASenderThatFallsSilentBreaksTheConnection) {
  auto tag = sender_store_->add_bytes(random_bytes(64 * 1024));
  ASSERT_TRUE(tag);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Judge judge([released](const ProviderEventData& data) {
    if (std::holds_alternative<FetchRequested>(data)) released.wait();
    return Answer::allow;
  });
  start_sender(judge.events());
  EndpointOptions options{
      blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""};
  options.silence_limit = std::chrono::milliseconds(300);
  auto me = endpoint(std::move(options));
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto asked = std::async(std::launch::async, [&] {
    return run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
  });
  // The deadline only ends a test that has gone wrong: the request waits for ever without the limit.
  const bool ended = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  if (!ended) me->shutdown();
  ASSERT_TRUE(ended) << "the request still waits on a silent sender";
  auto outcome = asked.get();
  ASSERT_TRUE(outcome.error());
  EXPECT_TRUE(outcome.error()->code() == blobs::TransferError::interrupted)
      << outcome.error()->full_text();
  EXPECT_EQ(outcome.error()->full_text(), "the other PC stopped sending");
}

// The silence limit counts on the endpoint's timers: a whole limit of their time without a frame
// of the peer breaks the connection, and a moment less does not.
TEST_F(PeerPair, SilenceCountsOnTheEndpointsTimers) {
  using namespace std::chrono_literals;
  auto tag = sender_store_->add_bytes(random_bytes(64 * 1024));
  ASSERT_TRUE(tag);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> requested{false};
  Judge judge([released, &requested](const ProviderEventData& data) {
    if (std::holds_alternative<FetchRequested>(data)) {
      requested = true;
      released.wait();
    }
    return Answer::allow;
  });
  start_sender(judge.events());
  auto timers = std::make_shared<base::testing::ManualTimers>();
  EndpointOptions options{
      blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""};
  options.silence_limit = 10s;
  options.timers = timers;
  auto me = endpoint(std::move(options));
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto asked = std::async(std::launch::async, [&] {
    return run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
  });
  // The sender holds the request: from here on it is silent.
  const bool held = test::wait_for([&] { return requested.load(); }, 30s);
  if (held) {
    timers->advance(10s - 1ms);
    EXPECT_EQ(asked.wait_for(0s), std::future_status::timeout) << "broken before its limit";
    timers->advance(1ms);
  }
  // The deadline only ends a test that has gone wrong.
  const bool ended = held && asked.wait_for(30s) == std::future_status::ready;
  release.set_value();
  if (!ended) me->shutdown();
  ASSERT_TRUE(held) << "the sender never heard the request";
  ASSERT_TRUE(ended) << "the request still waits on a silent sender";
  auto outcome = asked.get();
  ASSERT_TRUE(outcome.error());
  EXPECT_TRUE(outcome.error()->code() == blobs::TransferError::interrupted)
      << outcome.error()->full_text();
  EXPECT_EQ(outcome.error()->full_text(), "the other PC stopped sending");
}

// A peer that takes the TCP connection but never answers the TLS handshake fails the dial once the
// handshake's time has passed on the endpoint's timers.
TEST(EndpointDeadlines, AHandshakeThatNeverComesTimesOutOnTheEndpointsTimers) {
  using namespace std::chrono_literals;
  asio::io_context io;
  // Listens and never speaks: the kernel completes the connection, nobody answers it.
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto timers = std::make_shared<base::testing::ManualTimers>();
  EndpointOptions options{
      blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""};
  options.timers = timers;
  auto me = endpoint(std::move(options));
  blobs::EndpointAddress peer;
  peer.id = blobs::NodeKey::generate().public_key();
  peer.direct.push_back(
      *blobs::SocketAddress::parse("127.0.0.1:" + std::to_string(silent.local_endpoint().port())));
  auto dialed = std::async(std::launch::async, [&] { return me->connect(peer, blobs_alpn); });
  // Connected, the dial waits in its handshake, whose deadline is then the one wait pending.
  const bool shaking = test::wait_for([&] { return timers->pending() == std::vector{std::chrono::milliseconds(10s)}; }, 30s);
  if (shaking) timers->advance(10s);
  const bool ended = shaking && dialed.wait_for(30s) == std::future_status::ready;
  if (!ended) me->shutdown();
  ASSERT_TRUE(shaking) << "the dial never reached its handshake";
  ASSERT_TRUE(ended) << "the dial still waits on a silent peer";
  auto result = dialed.get();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().full_text().find("timed out"), std::string::npos) << result.error().full_text();
}

TEST_F(PeerPair, ABlobTheSenderLacksIsAnErrorButNoRefusal) {
  start_sender();
  auto held = sender_store_->add_bytes(std::string_view("held"));
  ASSERT_TRUE(held);
  const blobs::Hash lacking = blobs::blake3_of(std::string_view("lacking"));
  auto root = sender_store_->store_collection(
      std::vector<blobs::CollectionMember>{{"held", held->hash()}, {"lacking", lacking}});
  ASSERT_TRUE(root);
  struct Case {
    const char* what;
    Request request;
  } cases[] = {
      {"a single blob", FetchRequest{lacking, RangeSpec::blob()}},
      {"a child of a collection", FetchRequest{root->hash(), RangeSpec::everything()}},
      {"one of many", FetchManyRequest{{held->hash(), lacking}, RangeSpec{{{0, RangeSet::all()}}}}},
  };
  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  for (const auto& c : cases) {
    auto outcome = run(**connected, *receiver_store_, c.request);
    ASSERT_TRUE(outcome.error()) << c.what;
    EXPECT_EQ(outcome.error()->code(), make_error_code(blobs::TransferError::interrupted))
        << c.what;
    EXPECT_EQ(blobs::describe_transfer_error("transfer failed", *outcome.error()).message(),
              "transfer failed: reset by peer: error 2 (blob " + lacking.to_hex() + " not found)")
        << c.what;
  }
}

TEST_F(PeerPair, AReferencedFileThatChangedIsNotServed) {
  start_sender();
  const auto shared = dir_.path() / "shared.txt";
  test::write_file(shared, "as it was when it was shared");
  auto imported = sender_store_->import_file(shared);
  ASSERT_TRUE(imported) << imported.error().full_text();
  const blobs::Hash hash = imported->tag.hash();
  test::write_file(shared, "changed since, and longer than before");
  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto outcome = run(**connected, *receiver_store_, FetchRequest{hash, RangeSpec::blob()});
  ASSERT_TRUE(outcome.error());
  EXPECT_NE(outcome.error()->full_text().find("not found"), std::string::npos) << outcome.error()->full_text();
  EXPECT_EQ(receiver_store_->status(hash)->state, blobs::BlobState::absent);
}

TEST_F(PeerPair, ResumesAPartialBlobAndReportsEachBlobSent) {
  Judge judge([](const ProviderEventData&) { return Answer::allow; });
  start_sender(judge.events());
  const std::string content = random_bytes(1024 * 1024);
  auto tag = sender_store_->add_bytes(content);
  ASSERT_TRUE(tag);
  const std::size_t had = 300 * 1024;
  ASSERT_TRUE(receiver_store_->begin_partial(tag->hash(), content.size()));
  ASSERT_TRUE(receiver_store_->write_partial(tag->hash(), 0, {reinterpret_cast<const std::uint8_t*>(content.data()), had}));

  auto me = receiver();
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto missing = missing_parts(*receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
  ASSERT_TRUE(missing && *missing);
  auto outcome = run(**connected, *receiver_store_, **missing);
  ASSERT_EQ(outcome.done(), content.size() - had) << (outcome.error() ? outcome.error()->full_text() : "");
  EXPECT_EQ(*receiver_store_->read(tag->hash()), content);
  // The bytes kept from before were read once, for both hashes.
  EXPECT_EQ(receiver_store_->sha256_of(tag->hash()), sha256_of(content));
  (*connected)->close(close_done, "done");
  sender_->shutdown();

  auto updates = judge.updates();
  ASSERT_GE(updates.size(), 3u);
  const auto* started = std::get_if<TransferStarted>(&updates.front());
  ASSERT_TRUE(started);
  EXPECT_EQ(started->hash, tag->hash());
  EXPECT_EQ(started->size, content.size());
  EXPECT_TRUE(std::holds_alternative<TransferCompleted>(updates.back()));
  EXPECT_EQ(std::get<TransferProgress>(updates[updates.size() - 2]).end_offset, content.size());
}

TEST_F(PeerPair, AConnectionThatOutlivesEitherEndpointFails) {
  auto tag = sender_store_->add_bytes(std::string_view("content"));
  ASSERT_TRUE(tag);
  struct Case {
    const char* what;
    bool stop_dialer;
  } cases[] = {{"the dialing endpoint shut down", true}, {"the serving endpoint shut down", false}};
  for (const auto& c : cases) {
    start_sender();
    auto me = receiver();
    auto connected = me->connect(sender_->address(), blobs_alpn);
    ASSERT_TRUE(connected) << connected.error().full_text();
    if (c.stop_dialer) me.reset();
    else sender_->shutdown();
    ASSERT_TRUE(test::wait_for([&] {
      auto outcome = run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
      return outcome.error() != nullptr;
    })) << c.what;
    sender_.reset();
  }
}

TEST_F(PeerPair, StoppingARequestAbortsTheSendAndKeepsWhatArrived) {
  const std::string content(64 * 1024 * 1024, 'z');
  auto tag = sender_store_->add_bytes(content);
  ASSERT_TRUE(tag);
  struct Case {
    const char* what;
    bool close_connection;
  } cases[] = {{"the stream is dropped", false}, {"the connection is closed", true}};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto store = open_store(dir.path() / "store");
    Judge judge([](const ProviderEventData&) { return Answer::allow; });
    start_sender(judge.events());
    auto me = receiver();
    auto connected = me->connect(sender_->address(), blobs_alpn);
    ASSERT_TRUE(connected) << connected.error().full_text();
    auto stream = (*connected)->execute(*store, FetchRequest{tag->hash(), RangeSpec::blob()});
    auto first = stream->next();
    ASSERT_TRUE(first && std::holds_alternative<RequestProgress>(*first)) << c.what;
    if (c.close_connection) {
      (*connected)->close(close_cancelled, "cancelled");
      std::optional<RequestItem> last;
      while (auto item = stream->next()) last = std::move(*item);
      ASSERT_TRUE(last && std::holds_alternative<base::Error>(*last)) << c.what;
    }
    stream.reset();
    ASSERT_TRUE(test::wait_for([&] {
      auto updates = judge.updates();
      return !updates.empty() && std::holds_alternative<TransferAborted>(updates.back());
    })) << c.what;
    EXPECT_EQ(store->status(tag->hash())->state, blobs::BlobState::partial) << c.what;
    sender_->shutdown();
    sender_.reset();
  }
}

// Threads of this process, as the kernel lists its tasks.
std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.is_directory() ? 1 : 0;
  return n;
}

// The endpoint runs on the pool set handed in: binding one, listening and serving, starts no thread.
TEST(EndpointExecutors, BindingAnEndpointStartsNoThreadOfItsOwn) {
  base::ThreadPools pools("net-own", 1, 1);  // declared first: it stops after the endpoint
  const std::size_t before = thread_count();
  auto me = bind_endpoint(pools.executors(), {blobs::NodeKey::generate(), loopback(), std::nullopt,
                                              "", nullptr, nullptr, ""});
  ASSERT_TRUE(me) << me.error().full_text();
  EXPECT_EQ(thread_count(), before);
  (*me)->shutdown();
  EXPECT_FALSE(pools.stopped()) << "the threads stay with their owner";
}

// Connections cost the endpoint no thread each: two hundred peers that connect and never speak
// leave the process's thread count where it was, and an allowed fetch still gets through.
TEST_F(PeerPair, IdleConnectionsTakeNoThreads) {
  start_sender();
  const std::string content = random_bytes(512 * 1024 + 3);
  auto tag = sender_store_->add_bytes(content);
  ASSERT_TRUE(tag);
  auto me = receiver();
  const std::size_t before = thread_count();

  asio::io_context io;
  const auto at = detail::to_asio(sender_->address().direct.front());
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 200; ++i) {
    boost::system::error_code ec;
    idle.emplace_back(io).connect(at, ec);
    ASSERT_FALSE(ec) << i << ": " << ec.message();
  }
  // The listener takes connections in the order they came: once this one is served, each idle
  // one was taken and waits in its handshake.
  auto connected = me->connect(sender_->address(), blobs_alpn);
  ASSERT_TRUE(connected) << connected.error().full_text();
  auto outcome = run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
  ASSERT_EQ(outcome.done(), content.size()) << (outcome.error() ? outcome.error()->full_text() : "");
  EXPECT_EQ(*receiver_store_->read(tag->hash()), content);
  // A thread per connection would add two hundred; a little room for anything the libraries
  // start lazily.
  EXPECT_LE(thread_count(), before + 2);
}

// Forwards the one dialer it takes on 127.0.0.1 to a target port, from a source address of its
// own, holding the dialer's bytes back until it is opened: the dialer's handshake with the target
// stays under way for as long as a test wants.
class GatedForwarder {
 public:
  GatedForwarder(std::uint16_t target_port, const char* source)
      : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), wake_(::eventfd(0, EFD_CLOEXEC)) {
    sockaddr_in at = inet("127.0.0.1", 0);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_.get(), 4) != 0)
      throw std::runtime_error("can't listen");
    socklen_t size = sizeof at;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this, target_port, source] { run(target_port, source); });
  }
  ~GatedForwarder() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    poke();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // Whether the link to the target stands, as the target's listener took it.
  bool linked() {
    std::lock_guard lock(mutex_);
    return linked_;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    poke();
  }

 private:
  static sockaddr_in inet(const char* ip, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
  }
  void poke() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  // Answers whether the loop goes on.
  bool woken() {
    std::uint64_t count = 0;
    (void)!::read(wake_.get(), &count, sizeof count);
    std::lock_guard lock(mutex_);
    return !stop_;
  }
  static bool pass(int from, int to) {
    char buffer[64 * 1024];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }
  void run(std::uint16_t target_port, const char* source) {
    pollfd first[] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    while (::poll(first, 2, -1) >= 0 && !(first[0].revents & POLLIN))
      if ((first[1].revents & POLLIN) && !woken()) return;
    base::UniqueFd dialer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    base::UniqueFd up(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from = inet(source, 0);
    sockaddr_in to = inet("127.0.0.1", target_port);
    if (!dialer || ::bind(up.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(up.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return;
    {
      std::lock_guard lock(mutex_);
      linked_ = true;
    }
    for (;;) {
      bool forward;
      {
        std::lock_guard lock(mutex_);
        forward = open_;
      }
      pollfd fds[] = {{up.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {dialer.get(), static_cast<short>(forward ? POLLIN : 0), 0}};
      if (::poll(fds, 3, -1) < 0) return;
      if ((fds[1].revents & POLLIN) && !woken()) return;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(up.get(), dialer.get())) return;
      if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) && !pass(dialer.get(), up.get())) return;
    }
  }

  base::UniqueFd listener_;
  base::UniqueFd wake_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  bool linked_ = false;
  bool open_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: it uses everything above
};

// Of the sockets given, how many the other side has closed; waits until at least `least` are, or
// the deadline, which only ends a test that has gone wrong.
std::size_t wait_closed(const std::vector<base::UniqueFd>& sockets, std::size_t least, std::chrono::milliseconds deadline) {
  std::vector<bool> closed(sockets.size(), false);
  std::size_t count = 0;
  const auto until = std::chrono::steady_clock::now() + deadline;
  do {
    std::vector<pollfd> fds;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (closed[i]) continue;
      fds.push_back({sockets[i].get(), POLLIN, 0});
      which.push_back(i);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 100))) < 0) break;
    for (std::size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      char byte;
      if (::recv(fds[k].fd, &byte, 1, MSG_DONTWAIT) <= 0) {
        closed[which[k]] = true;
        ++count;
      }
    }
  } while (count < least && std::chrono::steady_clock::now() < until);
  return count;
}

// One host that keeps two hundred handshakes open can't push out another host's: a peer from
// 127.0.0.2 whose handshake was under way before the crowd came finishes it and fetches, while
// the crowd from 127.0.0.1 loses only its own oldest. The sender's handshake deadlines count on
// timers that never move, so nothing here waits on time.
TEST_F(PeerPair, AHostHoldingManyHandshakesPushesOutNoOtherHostsHandshake) {
  using namespace std::chrono_literals;
  constexpr std::size_t crowd_size = 200;
  auto timers = std::make_shared<base::testing::ManualTimers>();
  EndpointOptions options{sender_key_, loopback(), std::nullopt, "", sender_store_.get(), nullptr, ""};
  options.timers = timers;
  sender_ = endpoint(std::move(options));
  const std::string content = random_bytes(256 * 1024 + 5);
  auto tag = sender_store_->add_bytes(content);
  ASSERT_TRUE(tag);

  GatedForwarder gate(sender_->address().direct.front().port, "127.0.0.2");
  blobs::EndpointAddress through_gate = sender_->address();
  through_gate.direct = {*blobs::SocketAddress::parse("127.0.0.1:" + std::to_string(gate.port()))};
  // The peer's own deadlines don't move either: its handshake waits on the gate for as long as
  // the crowd takes.
  EndpointOptions mine{blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""};
  mine.timers = std::make_shared<base::testing::ManualTimers>();
  auto me = endpoint(std::move(mine));
  auto fetched = std::async(std::launch::async, [&]() -> Outcome {
    auto connected = me->connect(through_gate, blobs_alpn);
    if (!connected) return Outcome{{connected.error()}};
    return run(**connected, *receiver_store_, FetchRequest{tag->hash(), RangeSpec::blob()});
  });
  // Whatever ends the test, the peer's dial ends first, so the fetch's thread is not left waiting.
  auto stop_peer = std::shared_ptr<void>(nullptr, [&](void*) { me->shutdown(); });
  // The sender took the peer's link and waits in its handshake, on its one pending deadline.
  ASSERT_TRUE(test::wait_for([&] { return gate.linked() && timers->pending().size() == 1; }, 30s))
      << "the peer's handshake never began";

  std::vector<base::UniqueFd> crowd;
  const sockaddr_in at = [&] {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(sender_->address().direct.front().port);
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    return a;
  }();
  for (std::size_t i = 0; i < crowd_size; ++i) {
    base::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << i;
    crowd.push_back(std::move(socket));
  }
  // However few the sender keeps of the crowd, once it pushed out this many it took nearly all of
  // it: a total of 64 alone would have pushed out the peer's handshake by then.
  const std::size_t pushed = wait_closed(crowd, crowd_size - 64, 30s);
  ASSERT_GE(pushed, crowd_size - 64) << "the sender never took the crowd";

  gate.open();
  ASSERT_EQ(fetched.wait_for(30s), std::future_status::ready) << "the peer's fetch never ended";
  auto outcome = fetched.get();
  ASSERT_EQ(outcome.done(), content.size()) << (outcome.error() ? outcome.error()->full_text() : "");
  EXPECT_EQ(*receiver_store_->read(tag->hash()), content);
  // The crowd still holds handshakes of its own: it was cut down, not shut out.
  EXPECT_LT(wait_closed(crowd, crowd_size, 0ms), crowd_size);
}

// A sender that answers every request with frames of its own making.
class FakeSender {
 public:
  // The frames that answer the request on `stream`.
  using Script = std::function<std::vector<detail::FrameBytes>(std::uint32_t stream)>;
  explicit FakeSender(Script script)
      : key_(blobs::NodeKey::generate()),
        strand_(runner_->make_strand()),
        acceptor_(strand_),
        script_(std::move(script)) {
    auto made = detail::make_tls_context(key_, detail::TlsSide::listener);
    tls_ = std::move(*made);
    asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    runner_->spawn(strand_, serve());
  }
  ~FakeSender() {
    asio::post(strand_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      if (mux_) mux_->abort(base::Error("done"));
    });
    runner_->stop();
    pools_.stop();
  }
  blobs::EndpointAddress address() {
    blobs::EndpointAddress out;
    out.id = key_.public_key();
    out.direct.push_back(detail::from_asio(acceptor_.local_endpoint()));
    return out;
  }

 private:
  // One connection, on the sender's strand.
  asio::awaitable<void> serve() {
    asio::ip::tcp::socket socket(strand_);
    boost::system::error_code ec;
    co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    mux_ = std::make_shared<detail::Mux>(runner_, strand_, std::move(socket), *tls_);
    auto shaken = co_await detail::tls_handshake(mux_->tls(), asio::ssl::stream_base::server, std::chrono::seconds(10));
    if (!shaken || !mux_->start()) co_return;
    mux_->queue(detail::make_frame(detail::FrameKind::accept, 0, {}));
    for (;;) {
      auto frame = co_await mux_->read_frame();
      if (!frame) co_return;
      if (frame->kind == detail::FrameKind::request) runner_->spawn(strand_, answer(frame->stream));
    }
  }
  asio::awaitable<void> answer(std::uint32_t stream) {
    for (auto& frame : script_(stream))
      if (!co_await mux_->send(std::move(frame))) co_return;
  }

  // Declared in build order: the threads and the runner outlive what runs on their context.
  base::ThreadPools pools_{"fake-sender", 1, 1};
  std::shared_ptr<blobs::detail::Runner> runner_ =
      std::make_shared<blobs::detail::Runner>(pools_.executors());
  blobs::NodeKey key_;
  blobs::detail::Strand strand_;
  asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<asio::ssl::context> tls_;
  Script script_;
  std::shared_ptr<detail::Mux> mux_;  // strand only
};

detail::FrameBytes data_frame(std::uint32_t stream, std::uint64_t offset, std::string_view bytes) {
  auto frame = detail::make_data_frame(stream, offset, bytes.size());
  std::memcpy(frame.data() + detail::data_frame_prefix, bytes.data(), bytes.size());
  return frame;
}

TEST(BadSender, BrokenAnswersFailAndNothingIsKept) {
  enum class Fault { more_than_announced, wrong_data };
  struct Case {
    const char* what;
    Fault fault;
    const char* error;
  } cases[] = {
      {"more bytes than announced", Fault::more_than_announced, "more bytes than it announced"},
      {"wrong data", Fault::wrong_data, "does not match its hash"},
  };
  // A small blob is checked whole in memory, a large one as it completes in the store.
  for (std::size_t size : {std::size_t{28}, std::size_t{3 * 1024 * 1024}}) {
    const std::string content = random_bytes(size);
    const blobs::Hash hash = blobs::blake3_of(content);
    for (const auto& c : cases) {
      test::TempDir dir;
      auto store = open_store(dir.path() / "store");
      FakeSender fake([&](std::uint32_t stream) {
        std::vector<detail::FrameBytes> frames{detail::make_blob_frame(stream, {0, hash, content.size()})};
        std::string sent = c.fault == Fault::wrong_data ? std::string(content.size(), 'x') : content + "and more";
        for (std::size_t at = 0; at < sent.size(); at += detail::data_piece)
          frames.push_back(data_frame(stream, at, std::string_view(sent).substr(at, detail::data_piece)));
        frames.push_back(detail::make_frame(detail::FrameKind::end, stream, {}));
        return frames;
      });
      auto me = endpoint(
          {blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""});
      auto connected = me->connect(fake.address(), blobs_alpn);
      ASSERT_TRUE(connected) << connected.error().full_text();
      auto outcome = run(**connected, *store, FetchRequest{hash, RangeSpec::blob()});
      ASSERT_TRUE(outcome.error()) << c.what << " " << size;
      EXPECT_NE(outcome.error()->full_text().find(c.error), std::string::npos) << outcome.error()->full_text();
      EXPECT_EQ(store->status(hash)->state, blobs::BlobState::absent) << c.what << " " << size;
      EXPECT_TRUE(store->present_ranges(hash)->empty()) << c.what << " " << size;
      me->shutdown();
    }
  }
}

// A large blob received in one run to its end is hashed as it arrives and checked at its last
// byte; one that arrives around gaps is checked by reading it back. Either way a blob that does
// not match is dropped with all of it that arrived before.
TEST(LargeBlob, IsCheckedWhenItsLastByteArrives) {
  const std::size_t size = 3 * 1024 * 1024 + 1000;
  const std::string content = random_bytes(size);
  const blobs::Hash hash = blobs::blake3_of(content);
  const std::size_t had = 700 * 1024;  // not a multiple of the write runs
  struct Case {
    const char* what;
    std::vector<blobs::ByteRange> kept;     // already in the store, from an earlier attempt
    std::optional<std::size_t> kept_wrong;  // a byte of the kept data that is wrong
    std::optional<std::size_t> sent_wrong;  // a byte the sender gets wrong
    bool verifies;
  } cases[] = {
      {"resumed after the first bytes", {{0, had}}, std::nullopt, std::nullopt, true},
      {"resumed around a gap", {{0, had}, {2 * had, 3 * had}}, std::nullopt, std::nullopt, true},
      {"a wrong byte early", {}, std::nullopt, 10, false},
      {"a wrong byte in the last piece", {}, std::nullopt, size - 5, false},
      {"resumed, a wrong byte after the resume point", {{0, had}}, std::nullopt, had + 1, false},
      {"resumed over wrong bytes kept before", {{0, had}}, had / 2, std::nullopt, false},
      {"resumed around a gap, a wrong byte at the end", {{0, had}, {2 * had, 3 * had}}, std::nullopt, size - 1, false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto store = open_store(dir.path() / "store");
    std::string kept = content;
    if (c.kept_wrong) kept[*c.kept_wrong] ^= 0x01;
    std::string sent = content;
    if (c.sent_wrong) sent[*c.sent_wrong] ^= 0x01;
    if (!c.kept.empty()) {
      ASSERT_TRUE(store->begin_partial(hash, size)) << c.what;
      for (const auto& r : c.kept)
        ASSERT_TRUE(store->write_partial(hash, r.start, {reinterpret_cast<const std::uint8_t*>(kept.data()) + r.start, r.end - r.start}))
            << c.what;
    }
    auto request = missing_parts(*store, FetchRequest{hash, RangeSpec::blob()});
    ASSERT_TRUE(request && *request) << c.what;
    const RangeSet wanted = std::get<FetchRequest>(**request).ranges.at(0);
    FakeSender fake([&](std::uint32_t stream) {
      std::vector<detail::FrameBytes> frames{detail::make_blob_frame(stream, {0, hash, size})};
      for (const auto& r : wanted.ranges)
        for (std::uint64_t at = r.start; at < std::min<std::uint64_t>(r.end, size); at += detail::data_piece)
          frames.push_back(data_frame(stream, at, std::string_view(sent).substr(at, std::min<std::uint64_t>(detail::data_piece, r.end - at))));
      frames.push_back(detail::make_frame(detail::FrameKind::end, stream, {}));
      return frames;
    });
    auto me = endpoint(
        {blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", nullptr, nullptr, ""});
    auto connected = me->connect(fake.address(), blobs_alpn);
    ASSERT_TRUE(connected) << connected.error().full_text();
    auto outcome = run(**connected, *store, **request);
    if (c.verifies) {
      ASSERT_TRUE(outcome.done()) << c.what << ": " << (outcome.error() ? outcome.error()->full_text() : "");
      EXPECT_EQ(store->status(hash)->state, blobs::BlobState::complete) << c.what;
      EXPECT_EQ(*store->read(hash), content) << c.what;
    } else {
      ASSERT_TRUE(outcome.error()) << c.what;
      EXPECT_EQ(outcome.error()->full_text(), fmt::format("blob {} does not match its hash", hash.to_hex())) << c.what;
      EXPECT_EQ(store->status(hash)->state, blobs::BlobState::absent) << c.what;
      EXPECT_TRUE(store->present_ranges(hash)->empty()) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir.path() / "store" / "data" / (hash.to_hex() + ".data"))) << c.what;
    }
    me->shutdown();
  }
}

}  // namespace
}  // namespace montaro::engine::net
