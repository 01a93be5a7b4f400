/*
 * Drives the access task through its event channel and checks its answers and what it leaves in
 * the registry's logs. The fixture publishes two collections in a store, registers them as shares
 * and then starts the task; tests put events in with ask, which waits for the answer, or with a
 * bare send where none is wanted. Followers write the send and request logs on their own after an
 * answer, so a test ends the streams and the connection, or closes and joins the task, before it
 * reads them. The last test checks reaches_children alone.
 */
#include "engine/access_task.hpp"

#include <gtest/gtest.h>
#include <set>

#include "base/thread_pools.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/net/testing/loopback_peer.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/node_ids.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine {
namespace {

using net::Answer;
using test::TempDir;

using test::id_of;

// An entry's ranges hold from its position up to the next entry's. Position 0 is the root and
// position n is child n - 1, so {0: none}, {2: all}, {3: none} picks child 1 alone.
net::RangeSpec ranges_of(std::vector<net::RangeSpec::Entry> entries) {
  return {std::move(entries)};
}

// A served store with two published collections, "a" (peer 1 allowed) and "b" (nobody), and the
// access task answering the provider's channel.
struct Serving : ::testing::Test {
  base::ThreadPools pools{"access", 1, 1};  // declared first: it stops after the task
  TempDir dir;
  std::unique_ptr<blobs::BlobStore> store = blobs::BlobStore::open(dir / "served").value();
  std::shared_ptr<NodeAccess> access = std::make_shared<NodeAccess>();
  // Child 0 is the collection's metadata blob and the files follow, so a_children[1] is "alpha"
  // and a_children[2] the 40000 bytes of x.
  std::vector<blobs::Hash> a_children, b_children;
  blobs::Hash a_root, b_root;
  // Declared after the store, so the tags go first at teardown; releasing a tag calls into its
  // store. The tasks below go earlier still, and joining them ends their use of the store.
  std::vector<blobs::TempTag> keep;
  AccessTasks tasks{pools.executors()};
  std::shared_ptr<net::ProviderEvents> events;

  blobs::Hash collection(const std::vector<std::string>& contents,
                         std::vector<blobs::Hash>& children) {
    std::vector<blobs::CollectionMember> members;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      auto blob = store->add_bytes(contents[i]).value();
      members.push_back({"f" + std::to_string(i), blob.hash()});
      keep.push_back(std::move(blob));
    }
    auto root = store->store_collection(members).value();
    blobs::Hash h = root.hash();
    children = blobs::split_hash_sequence(store->read(h).value()).value();
    keep.push_back(std::move(root));
    return h;
  }

  // The registry is filled before the task starts, so the first event is already judged against
  // both shares. An empty list of allowed nodes means nobody.
  void SetUp() override {
    a_root = collection({"alpha", std::string(40000, 'x')}, a_children);
    b_root = collection({"beta"}, b_children);
    access->register_share("a", {a_root}, {a_children.begin(), a_children.end()});
    access->register_share("b", {b_root}, {b_children.begin(), b_children.end()});
    ASSERT_TRUE(access->set_allowed_nodes("a", {base::hex_lower(id_of(1))}).ok());
    ASSERT_TRUE(access->set_allowed_nodes("b", {}).ok());
    events = spawn_access_task(tasks, access, *store);
  }

  // Blocks until the task has answered; no value means the channel is closed and took no event.
  // Since events are handled in order, an answer also shows that those sent earlier without a
  // reply were dealt with.
  std::optional<Answer> ask(net::ProviderEventData data) {
    auto reply = std::make_shared<net::Reply<Answer>>();
    if (!events->send({std::move(data), reply})) return std::nullopt;
    return reply->wait();
  }
  // Peer 1 on connection 1.
  void connect_peer() { ASSERT_EQ(ask(net::ConnectionOpened{1, id_of(1)}), Answer::allow); }
  // Polls, because followers end in their own time. Each look takes one copy of the log, so the
  // count and the finished flags belong together.
  bool send_finished(std::size_t n) {
    return test::wait_for([&] {
      auto log = access->send_log();
      return log.size() == n &&
             std::all_of(log.begin(), log.end(), [](const auto& s) { return s.finished; });
    });
  }
};

TEST_F(Serving, JudgesEveryRequestByHashAndShape) {
  connect_peer();
  auto updates = [] { return std::make_shared<net::UpdateStream>(8); };
  // A child may be fetched alone but not as a sequence. One hash outside the share refuses a whole
  // fetch-many even with no range of it selected, while an empty fetch-many has nothing to refuse.
  // Connection 9 is never opened.
  struct Case {
    const char* what;
    net::ProviderEventData event;
    Answer answer;
  } cases[] = {
      {"root with children",
       net::FetchRequested{1, 1, a_root, net::RangeSpec::everything(), updates()}, Answer::allow},
      {"child alone", net::FetchRequested{1, 2, a_children[1], net::RangeSpec::blob(), updates()},
       Answer::allow},
      {"child as a sequence",
       net::FetchRequested{1, 3, a_children[1], net::RangeSpec::everything(), updates()},
       Answer::refuse},
      {"another share's root", net::FetchRequested{1, 4, b_root, net::RangeSpec::blob(), updates()},
       Answer::refuse},
      {"many, one outside unselected",
       net::FetchManyRequested{1,
                               5,
                               {a_children[1], b_children[1]},
                               ranges_of({{0, net::RangeSet::all()}, {1, {}}}),
                               updates()},
       Answer::refuse},
      {"many of nothing", net::FetchManyRequested{1, 6, {}, {}, updates()}, Answer::allow},
      {"observe allowed", net::ObserveRequested{1, a_children[2]}, Answer::allow},
      {"observe outside", net::ObserveRequested{1, b_root}, Answer::refuse},
      {"unknown connection", net::FetchRequested{9, 7, a_root, net::RangeSpec::blob(), updates()},
       Answer::refuse},
      {"push", net::PushRequested{}, Answer::refuse},
      {"throttle", net::ThrottleQuery{}, Answer::go_on},
  };
  std::vector<Refusal> expected_refusals;
  for (auto& c : cases) {
    std::shared_ptr<net::UpdateStream> stream;
    // ask gets a copy of the event, but the copy shares its stream, so closing the one kept here
    // ends that request's follower.
    if (auto* f = std::get_if<net::FetchRequested>(&c.event)) stream = f->updates;
    if (auto* f = std::get_if<net::FetchManyRequested>(&c.event)) stream = f->updates;
    EXPECT_EQ(ask(c.event), c.answer) << c.what;
    if (stream) stream->close();
    bool logged =
        c.answer == Answer::refuse && !std::holds_alternative<net::PushRequested>(c.event);
    if (logged) {
      // Six cases are refused and five logged, the push without an entry. The node comes from the
      // connection, and none is known for connection 9.
      bool unknown = std::holds_alternative<net::FetchRequested>(c.event) &&
                     std::get<net::FetchRequested>(c.event).connection_id == 9;
      expected_refusals.push_back({unknown ? "" : base::hex_lower(id_of(1)), "request", ""});
    }
  }
  EXPECT_EQ(access->take_refusals(), expected_refusals);
  // Root, child and the empty fetch-many were followed, all on connection 1: one send, finished
  // with the connection; the observe left nothing.
  events->send({net::ConnectionClosed{1}, nullptr});
  ASSERT_TRUE(send_finished(1));
  // Followers run on their own, so their hashes may come in any order.
  const auto hashes = access->send_log()[0].hashes;
  // A multiset, since alpha is logged twice, alone and under the root: four hashes for three
  // distinct blobs.
  std::multiset<std::string> logged(hashes.begin(), hashes.end());
  std::multiset<std::string> expected{a_children[1].to_hex()};
  // Every child the range specification selects, the metadata blob included; never the root.
  for (const auto& h : a_children) expected.insert(h.to_hex());
  EXPECT_EQ(logged, expected);
  EXPECT_TRUE(access->request_log().empty());
}

// Connection 1 has no id and id 2 is on no share, so both are refused. Once connection 3 closes,
// its node is forgotten and a request on it is logged without one; the second take_refusals shows
// that the first emptied the list.
TEST_F(Serving, ConnectionsNeedAnIdOnSomeShare) {
  EXPECT_EQ(ask(net::ConnectionOpened{1, std::nullopt}), Answer::refuse);
  EXPECT_EQ(ask(net::ConnectionOpened{2, id_of(2)}), Answer::refuse);
  EXPECT_EQ(ask(net::ConnectionOpened{3, id_of(1)}), Answer::allow);
  EXPECT_EQ(access->take_refusals(),
            (std::vector<Refusal>{{"", "connection", ""}, {base::hex_lower(id_of(2)), "connection", ""}}));
  events->send({net::ConnectionClosed{3}, nullptr});
  EXPECT_EQ(ask(net::ObserveRequested{3, a_root}), Answer::refuse);
  EXPECT_EQ(access->take_refusals(), (std::vector<Refusal>{{"", "request", ""}}));
}

TEST_F(Serving, SelectedChildrenAndAMissingSequence) {
  connect_peer();
  struct Case {
    blobs::Hash root;
    net::RangeSpec ranges;
    std::vector<std::string> logged;
  } cases[] = {
      // Only position 2 (child 1) selected.
      {a_root, ranges_of({{0, {}}, {2, net::RangeSet::all()}, {3, {}}}), {a_children[1].to_hex()}},
      // A registered root whose sequence this store lacks: allowed, logged with nothing.
      {blobs::blake3_of("gone"), net::RangeSpec::everything(), {}},
  };
  access->register_share("gone", {blobs::blake3_of("gone")}, {});
  ASSERT_TRUE(access->set_allowed_nodes("gone", {base::hex_lower(id_of(1))}).ok());
  // Counts requests and, with a connection for each case, finished sends too: request 1 runs on
  // connection 10, request 2 on connection 11.
  std::uint64_t request = 0;
  for (const auto& c : cases) {
    // A connection each, so that each is a send of its own.
    const std::uint64_t connection = 10 + request;
    ASSERT_EQ(ask(net::ConnectionOpened{connection, id_of(1)}), Answer::allow);
    auto updates = std::make_shared<net::UpdateStream>(8);
    ASSERT_EQ(ask(net::FetchRequested{connection, ++request, c.root, c.ranges, updates}),
              Answer::allow);
    updates->close();
    events->send({net::ConnectionClosed{connection}, nullptr});
    ASSERT_TRUE(send_finished(request));
    // The newest send comes first: in the second round entry 0 is the empty one, with the first
    // case's send behind it.
    EXPECT_EQ(access->send_log()[0].hashes, c.logged);
  }
}

// A new TransferStarted marks the blob before it completed, with no progress needed; the end of
// the stream stops the running one at its last progress. The log is newest first, so entry 0 is
// the third blob, at 1000 of 40000 bytes.
TEST_F(Serving, UpdatesKeepTheRequestLogAndAnEndStopsTheRunningBlob) {
  connect_peer();
  auto updates = std::make_shared<net::UpdateStream>(8);
  ASSERT_EQ(ask(net::FetchRequested{1, 1, a_root, net::RangeSpec::everything(), updates}),
            Answer::allow);
  updates->send(net::TransferStarted{1, a_children[0], 10});
  updates->send(net::TransferStarted{2, a_children[1], 5});
  updates->send(net::TransferStarted{3, a_children[2], 40000});
  updates->send(net::TransferProgress{1000});
  updates->close();  // cut off mid-blob
  events->send({net::ConnectionClosed{1}, nullptr});
  ASSERT_TRUE(send_finished(1));
  auto log = access->request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].status, BlobSendStatus::stopped);
  EXPECT_EQ(log[0].sent, 1000u);
  EXPECT_EQ(log[1].status, BlobSendStatus::completed);
  EXPECT_EQ(log[2].status, BlobSendStatus::completed);
  EXPECT_EQ(log[2].id, "1-1");
  EXPECT_EQ(log[2].node, base::hex_lower(id_of(1)));
}

TEST_F(Serving, ClosingEndsTheTaskAndItsFollowers) {
  connect_peer();
  auto updates = std::make_shared<net::UpdateStream>(8);
  ASSERT_EQ(ask(net::FetchRequested{1, 1, a_root, net::RangeSpec::blob(), updates}), Answer::allow);
  updates->send(net::TransferStarted{0, a_root, 96});
  // The stream is still open and no ConnectionClosed was sent, so it is close that finishes both
  // logs. join returns after the followers ended, so the logs are read without polling.
  tasks.close();
  tasks.join();
  EXPECT_FALSE(ask(net::ThrottleQuery{}).has_value());
  auto log = access->send_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].finished);
  EXPECT_EQ(access->request_log().at(0).status, BlobSendStatus::stopped);
}

// Through the in-process peer: the provider side asks, the requester gets the blobs or the refusal.
TEST_F(Serving, ThroughAPeer) {
  net::testing::LoopbackPeer peer(id_of(9), *store, events);
  peer.piece_size = 4096;
  TempDir client_dir;
  auto client = blobs::BlobStore::open(client_dir / "c").value();

  struct Case {
    int dialer;
    bool connects;
  } cases[] = {{1, true}, {2, false}};
  for (const auto& c : cases) {
    net::testing::LoopbackEndpoint endpoint(id_of(c.dialer));
    endpoint.add_peer(peer);
    auto conn = endpoint.connect(peer.address(), net::blobs_alpn);
    ASSERT_EQ(conn.ok(), c.connects) << c.dialer;
    if (!c.connects) {
      EXPECT_TRUE(conn.error().code() == blobs::TransferError::not_allowed);
      continue;
    }
    auto stream =
        (*conn)->execute(*client, net::FetchRequest{a_root, net::RangeSpec::everything()});
    std::optional<net::RequestItem> last;
    while (auto item = stream->next()) last = std::move(item);
    ASSERT_TRUE(last && std::holds_alternative<net::RequestDone>(*last));
    auto got = client->read(a_children[2]);
    ASSERT_TRUE(got.ok()) << got.error().full_text();
    EXPECT_EQ(*got, std::string(40000, 'x'));

    auto refused =
        (*conn)->execute(*client, net::FetchRequest{b_root, net::RangeSpec::blob()})->next();
    ASSERT_TRUE(refused && std::holds_alternative<base::Error>(*refused));
    EXPECT_TRUE(std::get<base::Error>(*refused).code() == blobs::TransferError::not_allowed);
  }
  // No ConnectionClosed is sent by hand here. By now conn and endpoint are out of scope, and the
  // refused dialer adds no send, so one is expected.
  ASSERT_TRUE(send_finished(1));
  auto requests = access->request_log();
  ASSERT_EQ(requests.size(), 4u);  // the sequence, the metadata blob and both files
  for (const auto& r : requests) {
    EXPECT_EQ(r.status, BlobSendStatus::completed);
    EXPECT_EQ(r.sent, r.size);
  }
  EXPECT_EQ(requests[0].hash, a_children[2].to_hex());
  EXPECT_EQ(requests[0].size, 40000u);
  EXPECT_EQ(access->take_refusals(),
            (std::vector<Refusal>{{base::hex_lower(id_of(1)), "request", ""},
                                  {base::hex_lower(id_of(2)), "connection", ""}}));
}

// The shape decides, not what is selected: none for 0, 1 and 2 picks nothing and still counts as
// reaching children, as does an empty list. A lone entry for 0 carries on into the later
// positions, so it reaches them too.
TEST(AccessTaskShape, ChildrenFlag) {
  struct Case {
    net::RangeSpec ranges;
    bool children;
  } cases[] = {
      {net::RangeSpec::blob(), false},
      {ranges_of({{0, {{{0, 10}}}}, {1, {}}}), false},
      {net::RangeSpec::everything(), true},
      {ranges_of({{0, net::RangeSet::all()}}), true},
      {ranges_of({{0, {}}, {1, {}}, {2, {}}}), true},
      {ranges_of({{0, net::RangeSet::all()}, {2, {}}}), true},
      {ranges_of({}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(reaches_children(c.ranges), c.children);
}

}  // namespace
}  // namespace montaro::engine
