#include "engine/blobs/collection.hpp"

#include <gtest/gtest.h>

#include "engine/blobs/node_key.hpp"
#include "engine/blobs/ticket.hpp"

namespace montaro::engine::blobs {
namespace {

TEST(Catalog, CompactJsonWithMinimalEscapes) {
  EXPECT_EQ(catalog_json({}).value(), "[]");
  std::vector<CatalogEntry> entries = {
      {"Take \"1\"\\\t\x01/r\xC3\xBC"
       "ck.mov",
       18446744073709551615ull, "ab", 0}};
  EXPECT_EQ(catalog_json(entries).value(),
            "[{\"path\":\"Take \\\"1\\\"\\\\\\t\\u0001/r\xC3\xBC"
            "ck.mov\",\"size\":18446744073709551615,"
            "\"blake3\":\"ab\",\"modified_ms\":0}]");
}

TEST(Manifest, OneLinePerFileWithTwoSpaces) {
  EXPECT_EQ(manifest_text({}), "");
  EXPECT_EQ(manifest_text({{"aa", "Clips/Take 1.mov"}, {"bb", "r\xC3\xBC"}}),
            "aa  Clips/Take 1.mov\nbb  r\xC3\xBC\n");
}

TEST(CollectionEncoding, MetadataAndSequenceReadBack) {
  std::vector<CollectionMember> members = {{std::string(catalog_name), blake3_of("[]")},
                                           {std::string(manifest_name), blake3_of("")},
                                           {std::string(200, 'x'), blake3_of("x")}};
  std::string meta = collection_metadata(members);
  EXPECT_TRUE(meta.starts_with("CollectionV0.\x03\x15.montaro/catalog.json\x18"));
  // A 200-byte name has a two-byte length.
  EXPECT_NE(meta.find("\xC8\x01xxx"), std::string::npos);
  std::string seq = hash_sequence(blake3_of(meta), members);
  EXPECT_EQ(seq.size(), 32u * 4);
  auto back = decode_collection(seq, meta);
  ASSERT_TRUE(back.ok()) << back.error().full_text();
  EXPECT_EQ(*back, members);
  EXPECT_FALSE(decode_collection(seq.substr(0, 33), meta).ok());
  EXPECT_FALSE(decode_collection(seq.substr(0, 64), meta).ok());  // count mismatch
  EXPECT_FALSE(decode_collection(seq, meta + "x").ok());          // hash mismatch
}

TEST(CollectionEncoding, TagNamesAndTimes) {
  EXPECT_EQ(share_tag("12"), "share:12");
  EXPECT_EQ(previous_share_tag("t12"), "share:t12:previous");
  EXPECT_EQ(unix_ms(-5, 0), 0u);
  EXPECT_EQ(unix_ms(1, 999999999), 1999u);
}

TEST(Hashes, TextFormRoundTrips) {
  Hash h = blake3_of("abc");
  EXPECT_EQ(parse_hash(h.to_hex()).value(), h);
  std::string upper = h.to_hex();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(parse_hash(upper).value(), h);
  EXPECT_FALSE(parse_hash("abc").ok());
  EXPECT_EQ(empty_hash().to_hex(),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Ticket, RoundTripsEveryPartAndIsLong) {
  BlobTicket t;
  t.node.id = NodeKey::generate().public_key();
  t.node.relay_url = "https://relay.example.net/";
  t.node.direct = {SocketAddress::parse("192.168.1.20:4433").value(),
                   SocketAddress::parse("[fe80::1]:9").value()};
  t.content = {blake3_of("root"), BlobFormat::hash_seq};
  std::string text = ticket_text(t);
  EXPECT_TRUE(text.starts_with("blob"));
  EXPECT_GT(text.size(), 60u);
  EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  EXPECT_EQ(parse_ticket(text).value(), t);
  EXPECT_EQ(t.node.direct[1].to_string(), "[fe80::1]:9");

  BlobTicket bare;
  bare.node.id = t.node.id;
  bare.content = t.content;
  EXPECT_EQ(parse_ticket(ticket_text(bare)).value(), bare);
}

TEST(Ticket, RefusesDamagedTexts) {
  BlobTicket t;
  t.node.id = NodeKey::generate().public_key();
  t.content = {blake3_of("root"), BlobFormat::hash_seq};
  std::string text = ticket_text(t);
  for (std::string bad : {std::string("docabc"), text.substr(0, text.size() - 4), text + "aa",
                          std::string("blob1"), std::string("blob") + std::string(100, 'a')})
    EXPECT_FALSE(parse_ticket(bad).ok()) << bad;
}

}  // namespace
}  // namespace montaro::engine::blobs
