// Which relay an endpoint registers with, against the stand-in service's relay: a relay that
// can't be reached hands over to the next of the list, relays handed to a running endpoint are
// taken without a restart, and a peer reaches the node through the one it uses.

#include <gtest/gtest.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_pools.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/net/peer.hpp"
#include "service/test_client.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::service::test {
namespace {

namespace asio = boost::asio;
namespace net = engine::net;
namespace blobs = engine::blobs;
using namespace std::chrono_literals;

class RelayChoice : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // Bound and never listening: a connection to it is refused at once.
    dead_.open(asio::ip::tcp::v4());
    dead_.bind({asio::ip::make_address("127.0.0.1"), 0});
    sender_token_ = sign_in("ann@example.com", "ep-sender")["token"];
    fetcher_token_ = sign_in("bob@example.com", "ep-receiver")["token"];
  }

  std::string live_relay() const { return "http://127.0.0.1:" + std::to_string(service_->port()); }
  std::string dead_relay() const { return "http://127.0.0.1:" + std::to_string(dead_.local_endpoint().port()); }

  std::unique_ptr<net::Endpoint> bind(net::EndpointOptions options) {
    auto bound = net::bind_endpoint(pools_.executors(), std::move(options));
    if (!bound) throw std::runtime_error(bound.error().full_text());
    return std::move(*bound);
  }

  std::unique_ptr<blobs::BlobStore> open_store(const std::string& name) {
    auto store = blobs::BlobStore::open(dir_.path() / name);
    if (!store) throw std::runtime_error(store.error().full_text());
    return std::move(*store);
  }

  // A peer that knows only the node's id and relay fetches a blob from it.
  void expect_fetch_through(const blobs::EndpointAddress& node, blobs::BlobStore& from) {
    auto tag = from.add_bytes("through the relay");
    ASSERT_TRUE(tag);
    auto store = open_store("fetcher-" + std::to_string(++fetches_));
    auto fetcher = bind({blobs::NodeKey::generate(), std::nullopt, std::nullopt, fetcher_token_, nullptr, nullptr, ""});
    blobs::EndpointAddress relay_only{node.id, node.relay_url, {}};
    auto connected = fetcher->connect(relay_only, net::blobs_alpn);
    ASSERT_TRUE(connected) << connected.error().full_text();
    EXPECT_EQ((*connected)->route(), blobs::Route::relay);
    auto stream = (*connected)->execute(*store, net::FetchRequest{tag->hash(), net::RangeSpec::blob()});
    std::optional<net::RequestItem> last;
    while (auto item = stream->next()) last = std::move(*item);
    ASSERT_TRUE(last && std::holds_alternative<net::RequestDone>(*last))
        << (last && std::holds_alternative<base::Error>(*last) ? std::get<base::Error>(*last).full_text() : "no end");
    EXPECT_EQ(*store->read(tag->hash()), "through the relay");
    fetcher->shutdown();
  }

  base::ThreadPools pools_{"relay-choice", 2, 4};  // before the endpoints: it stops after them
  asio::io_context io_;
  asio::ip::tcp::acceptor dead_{io_};
  std::string sender_token_;
  std::string fetcher_token_;
  int fetches_ = 0;
};

TEST_F(RelayChoice, ADeadFirstRelayHandsOverToTheSecond) {
  auto store = open_store("node");
  net::EndpointOptions options{blobs::NodeKey::generate(), std::nullopt, dead_relay(), sender_token_, store.get(),
                               nullptr, ""};
  options.fallback_relays = {live_relay()};
  auto node = bind(std::move(options));
  ASSERT_TRUE(montaro::test::wait_for([&] { return node->reachable_from_outside(); }, 10s))
      << (node->relay_error() ? node->relay_error()->full_text() : "no relay error");
  EXPECT_EQ(node->relay_in_use(), live_relay());
  EXPECT_EQ(node->address().relay_url, live_relay());
  EXPECT_FALSE(node->relay_error());
  expect_fetch_through(node->address(), *store);
  node->shutdown();
}

TEST_F(RelayChoice, RelaysHandedToARunningEndpointAreTakenWithoutARestart) {
  auto store = open_store("node");
  auto node = bind({blobs::NodeKey::generate(), std::nullopt, std::nullopt, "", store.get(), nullptr, ""});
  EXPECT_EQ(node->relay_in_use(), std::nullopt);
  EXPECT_FALSE(node->reachable_from_outside());

  ASSERT_TRUE(node->use_relays({dead_relay(), live_relay()}, sender_token_));
  ASSERT_TRUE(montaro::test::wait_for([&] { return node->reachable_from_outside(); }, 10s))
      << (node->relay_error() ? node->relay_error()->full_text() : "no relay error");
  EXPECT_EQ(node->relay_in_use(), live_relay());
  expect_fetch_through(node->address(), *store);

  // No relays drop the link.
  ASSERT_TRUE(node->use_relays({}, ""));
  ASSERT_TRUE(montaro::test::wait_for([&] { return !node->reachable_from_outside(); }, 10s));
  EXPECT_EQ(node->relay_in_use(), std::nullopt);
  node->shutdown();
}

}  // namespace
}  // namespace montaro::service::test
