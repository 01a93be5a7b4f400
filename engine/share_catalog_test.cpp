/*
 * Reads catalogs from a loopback peer that serves collections built by hand, well-formed and
 * malformed. The first tests call read_share_catalog on an open connection, with `served` as the
 * other PC's store and `local` as this one's; the last goes through fetch_catalog with a ticket.
 * The peer's switchable faults and its records of requests and closes show what was asked for and
 * how each connection ended.
 */
#include "engine/share_catalog.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/blobs/node_key.hpp"
#include "engine/net/testing/loopback_peer.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine {
namespace {

using test::TempDir;

// Doubled braces are fmt's escape for single ones. The path goes in unescaped, so it must hold no
// quotes or backslashes. The size and hash are the content's real ones.
std::string entry_json(std::string_view path, std::string_view content) {
  return fmt::format(R"({{"path":"{}","size":{},"blake3":"{}","modified_ms":1}})", path,
                     content.size(), blobs::blake3_of(content).to_hex());
}

// The order of the members matters: the stores need `dir`, the peer needs `served`, and `keep` is
// destroyed before the store its tags belong to.
struct CatalogRead : ::testing::Test {
  TempDir dir;
  std::unique_ptr<blobs::BlobStore> served = blobs::BlobStore::open(dir / "served").value();
  std::unique_ptr<blobs::BlobStore> local = blobs::BlobStore::open(dir / "local").value();
  net::testing::LoopbackPeer peer{blobs::NodeKey::generate().public_key(), *served};
  net::testing::LoopbackEndpoint endpoint{blobs::NodeKey::generate().public_key()};
  // Holds the served blobs for as long as the test runs.
  std::vector<blobs::TempTag> keep;

  void SetUp() override { endpoint.add_peer(peer); }

  // Stores the members in the order given, without adding a catalog or manifest, so a test can
  // build shares that a publish would not produce.
  blobs::Hash collection(const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<blobs::CollectionMember> list;
    for (const auto& [name, content] : members) {
      auto tag = served->add_bytes(content).value();
      // The hash is taken before the tag is moved away on the next line; the root below is handled
      // the same way.
      list.push_back({name, tag.hash()});
      keep.push_back(std::move(tag));
    }
    auto root = served->store_collection(list).value();
    blobs::Hash h = root.hash();
    keep.push_back(std::move(root));
    return h;
  }

  // A good share of one file.
  blobs::Hash share(std::string_view path = "a/b.txt", std::string_view content = "payload") {
    // Upper-case digits and a CRLF ending are deliberate: the reader must return the digest in
    // lower case and the path without the carriage return. The digest is made up, which goes
    // unnoticed because the file's content is not fetched here.
    std::string manifest = std::string(64, 'A') + "  " + std::string(path) + "\r\n";
    return collection({{std::string(blobs::catalog_name), "[" + entry_json(path, content) + "]"},
                       {std::string(blobs::manifest_name), manifest},
                       {std::string(path), std::string(content)}});
  }

  std::shared_ptr<net::Connection> connect() {
    return endpoint.connect(peer.address(), net::blobs_alpn).value();
  }
  blobs::BlobTicket ticket_of(const blobs::Hash& root) {
    return {peer.address(), {root, blobs::BlobFormat::hash_seq}};
  }
};

TEST_F(CatalogRead, ReadsOnlyTheIndexAndTheTwoFiles) {
  blobs::Hash root = share();
  auto conn = connect();
  auto catalog = read_share_catalog(*local, *conn, root);
  ASSERT_TRUE(catalog.ok()) << catalog.error().full_text();
  ASSERT_EQ(catalog->catalog.size(), 1u);
  EXPECT_EQ(catalog->catalog[0].path, "a/b.txt");
  // All three members are named, although the shared file's content stayed with the peer, as the
  // absent blob below shows.
  EXPECT_EQ(catalog->entries.size(), 3u);
  EXPECT_EQ(catalog->manifest,
            (std::map<std::string, std::string>{{"a/b.txt", std::string(64, 'a')}}));
  EXPECT_EQ(local->status(blobs::blake3_of("payload")).value().state, blobs::BlobState::absent);
  EXPECT_TRUE(peer.closes().empty());  // left open for the caller

  // Everything is local now: the peer is not asked again.
  auto again = read_share_catalog(*local, *conn, root);
  ASSERT_TRUE(again.ok());
  // Still the one request of the first read.
  EXPECT_EQ(peer.requests().size(), 1u);
}

// Each case passes the checks before the one it names. A single member called "x" is reported as a
// missing manifest, so the count is tested before the names. With "x" in second place the names
// are at fault. One unsafe path rejects the whole catalog even after a good entry. The three blank
// lines of the last manifest are skipped but counted, which makes the bad line number 4.
TEST_F(CatalogRead, ChecksInOrder) {
  std::string manifest_line = std::string(64, 'a') + "  x\n";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    std::string error;
  } cases[] = {
      {"empty", {}, "empty share"},
      {"catalog only", {{std::string(blobs::catalog_name), "[]"}}, "share has no manifest"},
      {"one member of another name", {{"x", "1"}}, "share has no manifest"},
      {"manifest last",
       {{std::string(blobs::catalog_name), "[]"},
        {"x", "1"},
        {std::string(blobs::manifest_name), manifest_line}},
       "not a Montaro share"},
      {"unsafe last entry",
       {{std::string(blobs::catalog_name),
         "[" + entry_json("ok.txt", "1") + "," + entry_json("../up", "2") + "]"},
        {std::string(blobs::manifest_name), manifest_line}},
       "the other PC lists a file with an unsafe name (\"../up\"), so nothing was downloaded"},
      {"bad manifest",
       {{std::string(blobs::catalog_name), "[]"},
        {std::string(blobs::manifest_name), "\n\n\nabc\tx\n"}},
       "manifest line 4 is malformed: \"abc\\tx\""},
  };
  for (const auto& c : cases) {
    blobs::Hash root = collection(c.members);
    auto conn = connect();
    auto catalog = read_share_catalog(*local, *conn, root);
    ASSERT_FALSE(catalog.ok()) << c.what;
    EXPECT_EQ(catalog.error().full_text(), c.error) << c.what;
  }
}

TEST_F(CatalogRead, TransferFailuresGetTheirContext) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*fault)(net::testing::Faults&);
    std::string starts;
  } cases[] = {
      {"refused", [](auto& f) { f.refuse_requests = true; },
       "reading the catalog: refused by the sender"},
      {"lost", [](auto& f) { f.fail_after = 0; }, "reading the catalog: the connection was lost"},
      {"wrong data", [](auto& f) { f.wrong_data = true; }, "reading the catalog: blob "},
      {"cut short", [](auto& f) { f.truncate = true; },
       "reading the catalog: transfer stream ended without a result"},
  };
  blobs::Hash root = share();
  for (const auto& c : cases) {
    // Cleared first, so that each case runs with its own fault alone.
    peer.faults = {};
    c.fault(peer.faults);
    auto conn = connect();
    auto catalog = read_share_catalog(*local, *conn, root);
    ASSERT_FALSE(catalog.ok()) << c.what;
    // Compares the beginning only, since some messages go on with details such as the blob
    // concerned.
    EXPECT_TRUE(catalog.error().full_text().starts_with(c.starts)) << catalog.error().full_text();
    // Nothing that failed its check is kept.
    EXPECT_NE(local->status(root).value().state, blobs::BlobState::complete) << c.what;
  }
}

TEST_F(CatalogRead, ByTicket) {
  // Built without a store, so the fetch has to manage with its own scratch store.
  TransferEngine engine(blobs::NodeKey::generate(), nullptr);
  auto shared_endpoint =
      std::make_shared<net::testing::LoopbackEndpoint>(blobs::NodeKey::generate().public_key());
  shared_endpoint->add_peer(peer);
  engine.set_endpoint(shared_endpoint);
  blobs::Hash good = share("Clips/Take 1.mov", "frames");
  blobs::Hash bad = collection({{"x", "1"}});

  // White space around the ticket, as pasted text often has, must not matter.
  auto catalog = fetch_catalog(engine, " \n" + ticket_text(ticket_of(good)) + "\r\n ");
  ASSERT_TRUE(catalog.ok()) << catalog.error().full_text();
  ASSERT_EQ(catalog->size(), 1u);
  EXPECT_EQ((*catalog)[0].path, "Clips/Take 1.mov");
  EXPECT_EQ(peer.closes(), (std::vector<net::testing::CloseRecord>{{0, "done"}}));

  auto malformed = fetch_catalog(engine, ticket_text(ticket_of(bad)));
  ASSERT_FALSE(malformed.ok());
  EXPECT_EQ(malformed.error().full_text(), "share has no manifest");
  // The transfer worked and the check failed, yet the connection was closed in the normal way.
  EXPECT_EQ(peer.closes().size(), 2u);
  EXPECT_EQ(peer.closes().back(), (net::testing::CloseRecord{0, "done"}));

  peer.faults.refuse_requests = true;
  auto refused = fetch_catalog(engine, ticket_text(ticket_of(good)));
  EXPECT_EQ(refused.error().full_text(), "reading the catalog: refused by the sender");
  // A refused request also ends with a close.
  EXPECT_EQ(peer.closes().size(), 3u);
  peer.faults = {};

  // Failures that come before any catalog is read: two texts that are no ticket, a peer refusing
  // the connection, and an endpoint that cannot connect.
  struct Case {
    std::string ticket;
    std::optional<base::Error> connect_error;
    bool refuse;
    std::string error;
  } cases[] = {
      {"blobnotaticket", std::nullopt, false, "that is not a valid ticket"},
      {"", std::nullopt, false, "that is not a valid ticket"},
      {ticket_text(ticket_of(good)), std::nullopt, true, "connect: refused by the sender"},
      {ticket_text(ticket_of(good)), base::Error("timed out"), false, "connect failed: timed out"},
  };
  for (const auto& c : cases) {
    // Both settings are assigned in every round, so none carries over from the case before.
    shared_endpoint->connect_error = c.connect_error;
    peer.faults.refuse_connections = c.refuse;
    auto result = fetch_catalog(engine, c.ticket);
    ASSERT_FALSE(result.ok()) << c.ticket;
    EXPECT_EQ(result.error().message(), c.error);
  }
  // Nothing of any of this reached the engine's own side: it has no store at all.
  EXPECT_EQ(peer.open_connections(), 0u);
}

}  // namespace
}  // namespace montaro::engine
