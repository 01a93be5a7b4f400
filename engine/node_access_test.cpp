/*
 * Drives NodeAccess on a manual clock to pin down which peers may connect, which hashes they may
 * ask for, and what the refusal, send and request logs keep. A typical test registers a share,
 * allows node ids, accepts a numbered connection, then reports requests and transfer updates the
 * way a transport would and reads the logs back. The order of calls matters: requests are judged
 * by the peer that the connection was accepted for, and reading refusals empties them. The last
 * two tests go through the free functions on TransferEngine, without and with a registry attached.
 */
#include "engine/node_access.hpp"

#include <gtest/gtest.h>

#include "engine/blobs/node_key.hpp"
#include "tests/support/node_ids.hpp"

namespace montaro::engine {
namespace {

using namespace std::chrono_literals;

using test::id_of;
// Allowed nodes are given as hex text while connections carry the id itself, so both forms of a
// peer come from the same seed.
std::string hex_of(int seed) { return base::hex_lower(id_of(seed)); }

blobs::Hash hash_of(std::string_view text) { return blobs::blake3_of(text); }

// The clock is declared before the registry that is built on it, so it is constructed first and
// destroyed last. Advancing it in a test is seen by the registry.
struct Registry : ::testing::Test {
  base::ManualClock clock;
  NodeAccess access{clock};

  // A share "s" holding root r and child c, peer 1 allowed, and peer 1 connected as connection 7.
  void share_with_peer() {
    access.register_share("s", {hash_of("r")}, {hash_of("c")});
    // A failed ASSERT leaves just this helper; the calling test would still go on.
    ASSERT_TRUE(access.set_allowed_nodes("s", {hex_of(1)}).ok());
    ASSERT_TRUE(access.accept_connection(7, id_of(1)));
  }
};

TEST_F(Registry, AllowedNodesAreParsedAllOrNothing) {
  // Listing the same id twice is no error.
  ASSERT_TRUE(access.set_allowed_nodes("s", {hex_of(1), hex_of(1)}).ok());
  // The bad id sits between two good ones, so a parser that applied ids as it went would already
  // have let peer 2 in.
  auto bad = access.set_allowed_nodes("s", {hex_of(2), "zz", hex_of(3)});
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().full_text().starts_with("device id zz: ")) << bad.error().full_text();
  // The earlier set stands: peer 1 still gets in, peer 2 does not.
  EXPECT_TRUE(access.accept_connection(1, id_of(1)));
  EXPECT_FALSE(access.accept_connection(2, id_of(2)));
  // Not a point on the curve is no id either.
  std::string not_a_key(64, 'f');
  // Sixty-four hex digits are well-formed text, unlike zz, so this id can be turned down just for
  // its value.
  EXPECT_TRUE(access.set_allowed_nodes("s", {not_a_key})
                  .error()
                  .full_text()
                  .starts_with("device id " + not_a_key + ": "));
  // An empty list is valid and replaces the set with nobody, which shuts out peer 1, allowed until
  // now.
  ASSERT_TRUE(access.set_allowed_nodes("s", {}).ok());
  EXPECT_FALSE(access.accept_connection(3, id_of(1)));
}

TEST_F(Registry, UnpublishedShareAcceptsConnectionsButNoRequests) {
  // Peers can be allowed before the share is registered; the set waits under the share's name.
  ASSERT_TRUE(access.set_allowed_nodes("never published", {hex_of(1)}).ok());
  EXPECT_TRUE(access.accept_connection(1, id_of(1)));
  EXPECT_FALSE(access.check_request(1, {hash_of("anything")}, false));
  // The refusal names the peer, known from the accepted connection, but no share, since none holds
  // the hash.
  EXPECT_EQ(access.take_refusals(), (std::vector<Refusal>{{hex_of(1), "request", ""}}));
}

TEST_F(Registry, ForgettingAShareForgetsWhoWasAllowed) {
  share_with_peer();
  access.unregister_share("s");
  // Unregistering an unknown name must do nothing.
  access.unregister_share("never there");
  // The same name and root come back, but the allowed set went with unregister_share and has to be
  // set again.
  access.register_share("s", {hash_of("r")}, {});
  EXPECT_FALSE(access.accept_connection(8, id_of(1)));
  EXPECT_FALSE(access.check_request(8, {hash_of("r")}, true));
}

TEST_F(Registry, RegisteringKeepsTheAllowedSet) {
  share_with_peer();
  // Registering again replaces the hashes instead of adding to them. Connection 7 stays open and
  // is judged by the new set at once: r2 passes, r no longer does.
  access.register_share("s", {hash_of("r2")}, {});
  EXPECT_TRUE(access.check_request(7, {hash_of("r2")}, true));
  EXPECT_FALSE(access.check_request(7, {hash_of("r")}, true));
}

TEST_F(Registry, JudgesConnectionsAndRequests) {
  access.register_share("a", {hash_of("ra")}, {hash_of("ca")});
  access.register_share("b", {hash_of("rb")}, {hash_of("cb")});
  ASSERT_TRUE(access.set_allowed_nodes("a", {hex_of(1)}).ok());
  // Peer 1 may use both shares, peer 2 just b, so the same hash can be fine on connection 1 and
  // refused on connection 2.
  ASSERT_TRUE(access.set_allowed_nodes("b", {hex_of(1), hex_of(2)}).ok());
  ASSERT_TRUE(access.accept_connection(1, id_of(1)));
  ASSERT_TRUE(access.accept_connection(2, id_of(2)));
  // Starts the table with an empty log, so each case sees its own refusal alone.
  access.take_refusals();

  // Each request is judged as a whole: one hash out of reach refuses it, as with rb next to an
  // unknown hash. Asking for nothing passes on an accepted connection and fails on an unknown one.
  struct Case {
    std::uint64_t connection;
    std::vector<blobs::Hash> hashes;
    // True asks for the hash as a sequence together with its children, which a root permits and a
    // child does not.
    bool children;
    bool allowed;
    std::string refused_node;
    std::string holder;  // the share the refused hash belongs to, told with the refusal
  } cases[] = {
      {1, {hash_of("ra")}, true, true, "", ""},
      {1, {hash_of("ca")}, false, true, "", ""},
      {1, {hash_of("ca")}, true, false, hex_of(1), ""},          // a child is never a hash sequence
      {1, {hash_of("ra"), hash_of("cb")}, false, true, "", ""},  // through different shares
      {2, {hash_of("ra")}, true, false, hex_of(2), "a"},          // another share's root
      {2, {hash_of("rb"), hash_of("other")}, false, false, hex_of(2), ""},
      {2, {}, false, true, "", ""},
      {9, {}, false, false, "", ""},  // never accepted
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access.check_request(c.connection, c.hashes, c.children), c.allowed) << c.connection;
    auto refusals = access.take_refusals();
    if (c.allowed) {
      EXPECT_TRUE(refusals.empty());
    } else {
      EXPECT_EQ(refusals, (std::vector<Refusal>{{c.refused_node, "request", c.holder}}));
      // EXPECT does not stop the test, so this guards the index against an empty list.
      if (refusals.size() == 1) {
        EXPECT_EQ(refusals[0].share, c.holder) << c.connection;
      }
    }
  }
}

TEST_F(Registry, RefusedConnections) {
  EXPECT_FALSE(access.accept_connection(1, id_of(1)));  // no shares at all
  share_with_peer();
  // A peer without a known id is refused, and logged with an empty node.
  EXPECT_FALSE(access.accept_connection(2, std::nullopt));
  EXPECT_FALSE(access.accept_connection(3, id_of(2)));
  EXPECT_EQ(access.take_refusals(),
            (std::vector<Refusal>{
                {hex_of(1), "connection", ""}, {"", "connection", ""}, {hex_of(2), "connection", ""}}));
  // A closed connection's requests are judged as unknown.
  access.connection_closed(7);
  // The hash itself is still shared, but closing dropped the link from 7 to peer 1, so the refusal
  // below carries no node.
  EXPECT_FALSE(access.check_request(7, {hash_of("r")}, true));
  EXPECT_EQ(access.take_refusals(), (std::vector<Refusal>{{"", "request", ""}}));
}

TEST_F(Registry, RefusalLogKeepsTheLatest200) {
  EXPECT_FALSE(access.has_refusals());
  // Entries 0 to 200 are 201, one more than fits, so "0" falls out and "1" becomes the oldest.
  // Refusals come back oldest first.
  for (int i = 0; i < 201; ++i) access.log_refusal(std::nullopt, std::to_string(i));
  EXPECT_TRUE(access.has_refusals());
  auto all = access.take_refusals();
  ASSERT_EQ(all.size(), 200u);
  EXPECT_EQ(all.front().what, "1");
  EXPECT_EQ(all.back().what, "200");
  EXPECT_TRUE(access.take_refusals().empty());
  EXPECT_FALSE(access.has_refusals());
}

TEST_F(Registry, SendLogDropsOnlyFinishedRecordsBeyond50) {
  share_with_peer();
  // A send is a connection's: each of these ends with its connection.
  for (std::uint64_t c = 1; c <= 50; ++c) {
    // These connections were never accepted; sends are logged all the same. finish_send and
    // connection_closed are both needed before a record counts as finished.
    access.log_send(100 + c, 1, {});
    access.finish_send(100 + c, 1);
    access.connection_closed(100 + c);
  }
  // The limit of 50 counts finished records: 50 of them plus this running one make 51, and nothing
  // is dropped.
  access.log_send(7, 51, {hash_of("x")});
  EXPECT_EQ(access.send_log().size(), 51u);
  access.finish_send(7, 51);
  access.connection_closed(7);
  // Send 7-51 has ended too, which makes 51 finished. The oldest goes, leaving 50 finished and
  // this running one.
  access.log_send(200, 52, {});
  auto log = access.send_log();
  ASSERT_EQ(log.size(), 51u);
  // The send log lists the newest first, the reverse of the refusals.
  EXPECT_EQ(log.front().id, "200-52");
  EXPECT_FALSE(log.front().finished);
  EXPECT_EQ(log.back().id, "102-1");  // 101-1 went
  EXPECT_EQ(log[1].hashes, std::vector<std::string>{hash_of("x").to_hex()});
  EXPECT_EQ(log[1].node, hex_of(1));
}

TEST_F(Registry, UnfinishedSendsAreNeverDropped) {
  share_with_peer();
  // Sixty is past the limit of 50, yet none has ended, so all must stay.
  for (std::uint64_t c = 1; c <= 60; ++c) access.log_send(100 + c, 1, {});
  EXPECT_EQ(access.send_log().size(), 60u);
}

TEST_F(Registry, TheRequestsOfOneConnectionAreOneSendThatEndsWithTheConnection) {
  share_with_peer();
  const blobs::Hash a = hash_of("a"), b = hash_of("b"), twice = hash_of("t");
  access.log_send(7, 1, {a});
  // The second request adds its hashes to the record opened by the first, which keeps the id 7-1.
  // A hash listed twice takes two places.
  access.log_send(7, 2, {b, twice, twice});
  // The caller keeps one cursor per request and passes it with each update, because progress and
  // completion events do not say which blob they mean.
  std::optional<std::uint64_t> one, two;
  access.note_transfer_update(7, 1, one, net::TransferStarted{0, a, 10});
  access.note_transfer_update(7, 1, one, net::TransferCompleted{});
  access.finish_send(7, 1);
  // The index counts within the request, not the send: b starts as 0 here but fills the second
  // place, behind a from the first request.
  access.note_transfer_update(7, 2, two, net::TransferStarted{0, b, 20});
  access.note_transfer_update(7, 2, two, net::TransferStarted{1, twice, 5});
  access.note_transfer_update(7, 2, two, net::TransferProgress{3});
  auto log = access.send_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, "7-1");
  EXPECT_EQ(log[0].hashes,
            (std::vector<std::string>{a.to_hex(), b.to_hex(), twice.to_hex(), twice.to_hex()}));
  ASSERT_EQ(log[0].blobs.size(), 4u);
  // The clock does not move in this test, so all updates carry its starting time in milliseconds.
  const auto t0 = 1'800'000'000'000u;
  // Completion fills in the whole size without any progress event: a shows 10 of 10, and b 20
  // because the next blob started. The first twice is at 3 of 5, the second untouched.
  EXPECT_EQ(log[0].blobs,
            (std::vector<BlobProgress>{{10, t0, true}, {20, t0, true}, {3, t0, false}, {}}));
  EXPECT_EQ(access.request_log().front().id, "7-1")
      << "a request's blobs belong to the connection's send";
  // The hash listed twice is sent twice, each time into its own place.
  access.note_transfer_update(7, 2, two, net::TransferStarted{2, twice, 5});
  access.note_transfer_update(7, 2, two, net::TransferCompleted{});
  EXPECT_EQ(access.send_log()[0].blobs[3], (BlobProgress{5, t0, true}));
  // Finished only once the connection closed and its last request ended, in either order.
  access.connection_closed(7);
  EXPECT_FALSE(access.send_log()[0].finished);
  access.finish_send(7, 2);
  EXPECT_TRUE(access.send_log()[0].finished);
  // Now the other order, on a new connection: the request ends first and the close finishes the
  // send. The new record is at the front, so index 0 means 8-3 from here on.
  ASSERT_TRUE(access.accept_connection(8, id_of(1)));
  access.log_send(8, 3, {a});
  access.finish_send(8, 3);
  EXPECT_FALSE(access.send_log()[0].finished);
  access.connection_closed(8);
  EXPECT_TRUE(access.send_log()[0].finished);
}

TEST_F(Registry, ASendCountsEveryBlobThoughTheRequestLogKeepsOnlyTheLatest) {
  share_with_peer();
  std::vector<blobs::Hash> hashes;
  for (int i = 0; i < 300; ++i) hashes.push_back(hash_of("f" + std::to_string(i)));
  access.log_send(7, 1, hashes);
  std::optional<std::uint64_t> current;
  // Each start completes the blob before it, so just the last of the 300 needs the explicit
  // completion below.
  for (std::uint64_t i = 0; i < hashes.size(); ++i)
    access.note_transfer_update(7, 1, current, net::TransferStarted{i + 1, hashes[i], 1});
  access.note_transfer_update(7, 1, current, net::TransferCompleted{});
  EXPECT_LT(access.request_log().size(), hashes.size());
  const auto blobs = access.send_log()[0].blobs;
  EXPECT_EQ(
      std::count_if(blobs.begin(), blobs.end(), [](const BlobProgress& b) { return b.completed; }),
      300);
}

TEST_F(Registry, SendOnUnknownConnectionHasNoNode) {
  // Connection 3 was never accepted, so there is no peer to name, but the send is still recorded
  // under connection and request number.
  access.log_send(3, 4, {});
  auto log = access.send_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].node, "");
  EXPECT_EQ(log[0].id, "3-4");
  EXPECT_EQ(log[0].started_ms, 1'800'000'000'000u);
}

TEST_F(Registry, TransferUpdatesMoveTheRequestLog) {
  share_with_peer();
  access.log_send(7, 1, {hash_of("a"), hash_of("b")});
  std::optional<std::uint64_t> current;
  auto t0 = 1'800'000'000'000u;
  access.note_transfer_update(7, 1, current, net::TransferProgress{5});  // nothing started yet
  EXPECT_TRUE(access.request_log().empty());
  access.note_transfer_update(7, 1, current, net::TransferStarted{1, hash_of("a"), 100});
  clock.advance(5ms);
  access.note_transfer_update(7, 1, current, net::TransferProgress{40});
  EXPECT_EQ(current, 1u);
  auto log = access.request_log();
  ASSERT_EQ(log.size(), 1u);
  // 40 of 100 bytes are sent. The start time stays at t0 while the update time follows the clock
  // to t0 + 5.
  EXPECT_EQ(log[0], (RequestRecord{"7-1", hex_of(1), hash_of("a").to_hex(), 100, 40, t0, t0 + 5,
                                   BlobSendStatus::in_progress}));
  // The next blob starting completes the last one.
  clock.advance(5ms);
  access.note_transfer_update(7, 1, current, net::TransferStarted{2, hash_of("b"), 10});
  log = access.request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].status, BlobSendStatus::completed);
  // Only 40 bytes were reported, but a completed blob counts as sent in full.
  EXPECT_EQ(log[1].sent, 100u);
  EXPECT_EQ(log[0].status, BlobSendStatus::in_progress);
  access.note_transfer_update(7, 1, current, net::TransferCompleted{});
  // Progress after completion still moves sent, never beyond the size.
  clock.advance(5ms);
  access.note_transfer_update(7, 1, current, net::TransferProgress{500});
  log = access.request_log();
  EXPECT_EQ(log[0].status, BlobSendStatus::completed);
  // 500 is cut to the blob's size of 10.
  EXPECT_EQ(log[0].sent, 10u);
  // Three steps of 5 ms have passed; late progress still refreshes the time.
  EXPECT_EQ(log[0].updated_ms, t0 + 15);
  access.note_transfer_update(7, 1, current, net::TransferAborted{});  // too late to stop it
  EXPECT_EQ(access.request_log()[0].status, BlobSendStatus::completed);
  access.finish_send(7, 1);
  access.connection_closed(7);
  EXPECT_TRUE(access.send_log()[0].finished);
}

TEST_F(Registry, EndingARequestStopsItsRunningBlob) {
  share_with_peer();
  access.log_send(7, 1, {});
  std::optional<std::uint64_t> current;
  access.note_transfer_update(7, 1, current, net::TransferStarted{0, hash_of("a"), 100});
  access.note_transfer_update(7, 1, current, net::TransferProgress{30});
  // The blob had 30 of 100 bytes when its request ended, so it is marked stopped and keeps that
  // count.
  access.finish_send(7, 1);
  auto log = access.request_log();
  EXPECT_EQ(log[0].status, BlobSendStatus::stopped);
  EXPECT_EQ(log[0].sent, 30u);
  std::optional<std::uint64_t> other;
  // Request 2 was never passed to log_send; its blobs appear in the request log even so.
  access.note_transfer_update(7, 2, other, net::TransferStarted{0, hash_of("b"), 1});
  access.note_transfer_update(7, 2, other, net::TransferAborted{});
  EXPECT_EQ(access.request_log()[0].status, BlobSendStatus::stopped);
}

TEST_F(Registry, RequestLogDropsOnlyFinishedRecordsBeyond100) {
  share_with_peer();
  std::optional<std::uint64_t> current;
  for (std::uint64_t i = 0; i < 101; ++i)
    access.note_transfer_update(7, 1, current, net::TransferStarted{i, hash_of("a"), 1});
  // 100 completed by their successors, the last one running.
  EXPECT_EQ(access.request_log().size(), 101u);
  // This start completes the blob before it, making 101 completed. One is dropped, and 100
  // completed plus this running one remain.
  access.note_transfer_update(7, 1, current, net::TransferStarted{101, hash_of("a"), 1});
  auto log = access.request_log();
  ASSERT_EQ(log.size(), 101u);
  EXPECT_EQ(log.back().status, BlobSendStatus::completed);
  EXPECT_EQ(log.front().status, BlobSendStatus::in_progress);
}

TEST_F(Registry, IdlePeersAreOldConnectionsWithoutRunningSends) {
  share_with_peer();
  // Replacing the set leaves connection 7 open, so two peers are now connected.
  ASSERT_TRUE(access.set_allowed_nodes("s", {hex_of(1), hex_of(2)}).ok());
  ASSERT_TRUE(access.accept_connection(8, id_of(2)));
  // Exactly 2000 ms is not yet idle; it takes one more.
  clock.advance(2000ms);
  EXPECT_TRUE(access.idle_peers().empty());
  clock.advance(1ms);
  EXPECT_EQ(access.idle_peers(), (std::set<std::string>{hex_of(1), hex_of(2)}));
  access.log_send(8, 1, {});
  EXPECT_EQ(access.idle_peers(), (std::set<std::string>{hex_of(1)}));
  // Ending the request is enough to be idle again, though the send stays unfinished until the
  // connection closes.
  access.finish_send(8, 1);
  EXPECT_EQ(access.idle_peers().size(), 2u);
  // A clock that went back counts as no time.
  clock.set_system(std::chrono::system_clock::time_point{});
  EXPECT_TRUE(access.idle_peers().empty());
}

TEST(RegistryOfEngine, WithoutARegistry) {
  TransferEngine engine(blobs::NodeKey::generate(), nullptr);
  // Without a registry, setting the allowed nodes must fail loudly, since nothing would enforce
  // them, while the queries below just answer empty.
  auto st = set_allowed_nodes(engine, "s", {});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().full_text(), "this node is not restricted");
  EXPECT_FALSE(has_refusals(engine));
  EXPECT_TRUE(take_refusals(engine).empty());
  EXPECT_TRUE(send_log(engine).empty());
  EXPECT_TRUE(request_log(engine).empty());
  EXPECT_TRUE(idle_peers(engine).empty());
}

TEST(RegistryOfEngine, PublishingReachesTheRegistry) {
  TransferEngine engine(blobs::NodeKey::generate(), nullptr);
  auto access = std::make_shared<NodeAccess>();
  engine.set_access(access);
  // The engine hands out the very object attached, so changes through either side are seen by the
  // other.
  ASSERT_EQ(engine.registry(), access.get());
  engine.registry()->register_share("s", {blobs::blake3_of("r")}, {});
  ASSERT_TRUE(set_allowed_nodes(engine, "s", {hex_of(1)}).ok());
  EXPECT_TRUE(access->accept_connection(1, id_of(1)));
  EXPECT_TRUE(access->check_request(1, {blobs::blake3_of("r")}, true));
  access->log_refusal(std::nullopt, "connection");
  EXPECT_TRUE(has_refusals(engine));
  EXPECT_EQ(take_refusals(engine).size(), 1u);
}

}  // namespace
}  // namespace montaro::engine
