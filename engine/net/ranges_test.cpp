/*
 * Tests the range arithmetic, the narrowing of requests to what a store lacks, the request frames
 * and the parsing of relay addresses. Most tests run a table of cases through one function and
 * name the failing case in the message. The MissingParts tests work on a real blob store in a
 * temporary directory, filled with whole, partial and unknown blobs before missing_parts is asked.
 * The Wire tests encode a request, split the frame into head and payload, and parse both again.
 */
#include <gtest/gtest.h>

#include <limits>

#include "engine/blobs/blob_store.hpp"
#include "engine/net/detail/ranges.hpp"
#include "engine/net/detail/relay_client.hpp"
#include "engine/net/detail/wire.hpp"
#include "engine/net/peer.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine::net {
namespace {

// The same end that RangeSet::all() uses for a range without a known end.
constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();

RangeSet set(std::vector<blobs::ByteRange> ranges) { return RangeSet{std::move(ranges)}; }

// The spec starts at 2, so positions 0 and 1 come before any entry and select nothing. Position 3
// has no entry and takes {0,5} from 2, 5 takes everything from 4, and the empty entry at 6 ends
// the selection for all that follow, 100 included.
TEST(RangeSpec, PositionTakesTheLastEntryAtOrBeforeIt) {
  RangeSpec spec{{{2, set({{0, 5}})}, {4, RangeSet::all()}, {6, {}}}};
  struct Case {
    std::uint64_t position;
    RangeSet want;
  } cases[] = {{0, {}}, {1, {}}, {2, set({{0, 5}})}, {3, set({{0, 5}})}, {4, RangeSet::all()}, {5, RangeSet::all()},
               {6, {}}, {100, {}}};
  for (const auto& c : cases) EXPECT_EQ(spec.at(c.position), c.want) << c.position;
  EXPECT_EQ(RangeSpec::blob().at(0), RangeSet::all());
  EXPECT_TRUE(RangeSpec::blob().at(1).empty());
  EXPECT_EQ(RangeSpec::everything().at(7), RangeSet::all());
  EXPECT_FALSE(detail::reaches_children(RangeSpec::blob()));
  EXPECT_TRUE(detail::reaches_children(RangeSpec::everything()));
  // Position 1 is empty in this spec, so the answer comes from the scan of the entries past 1.
  EXPECT_TRUE(detail::reaches_children(spec));
  // The first children take the ranges of position 0 until a later entry says otherwise.
  EXPECT_TRUE(detail::reaches_children(RangeSpec{{{0, RangeSet::all()}, {5, RangeSet::none()}}}));
}

// Runs the two steps in the order missing_of uses: clipping first turns the open end of all() into
// the blob's size, then the present pieces are cut out. With {2,4} and {6,8} present of 10 bytes,
// the gaps {0,2} and {4,6} are found before each piece and {8,10} is the rest after the last.
TEST(RangeSet, ClipAndSubtract) {
  struct Case {
    RangeSet wanted;
    std::vector<blobs::ByteRange> present;
    std::uint64_t size;
    RangeSet missing;
  } cases[] = {
      {RangeSet::all(), {}, 10, set({{0, 10}})},
      {RangeSet::all(), {{0, 10}}, 10, {}},
      {RangeSet::all(), {{0, 4}}, 10, set({{4, 10}})},
      {RangeSet::all(), {{2, 4}, {6, 8}}, 10, set({{0, 2}, {4, 6}, {8, 10}})},
      {set({{3, 7}}), {{0, 4}, {6, 9}}, 10, set({{4, 6}})},
      {set({{12, 20}}), {}, 10, {}},
      {RangeSet::all(), {}, 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::without(detail::clipped(c.wanted, c.size), c.present), c.missing);
}

// Each test gets a new, empty store. The directory is declared before the store, so the store is
// destroyed first, while its directory object still exists.
class MissingParts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = blobs::BlobStore::open(dir_.path() / "store");
    // A fatal failure in SetUp keeps the test body from running, so the tests may use store_
    // unchecked.
    ASSERT_TRUE(opened) << opened.error().full_text();
    store_ = std::move(*opened);
  }
  test::TempDir dir_;
  std::unique_ptr<blobs::BlobStore> store_;
};

TEST_F(MissingParts, AsksOnlyForWhatTheStoreLacks) {
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  auto a_tag = store_->add_bytes(a);
  ASSERT_TRUE(a_tag);
  const blobs::Hash b_hash = blobs::blake3_of(b);
  ASSERT_TRUE(store_->begin_partial(b_hash, b.size()));
  // Only the first 1000 of 5000 bytes are written, which leaves {1000,5000} to ask for.
  ASSERT_TRUE(store_->write_partial(b_hash, 0, {reinterpret_cast<const std::uint8_t*>(b.data()), 1000}));
  // Only the hash is made; the store never gets this content.
  const blobs::Hash absent = blobs::blake3_of(std::string_view("absent"));

  // In the case with three hashes the first blob is complete, and its leading empty set makes no
  // entry, so the spec starts at 1. The absent blob keeps its open end at 2, and 3, the number of
  // hashes, closes the spec. A spec without entries selects nothing, so even an absent blob then
  // leaves no request.
  struct Case {
    const char* what;
    Request request;
    std::optional<Request> missing;
  } cases[] = {
      {"a whole blob that is here", FetchRequest{a_tag->hash(), RangeSpec::blob()}, std::nullopt},
      {"a partial blob", FetchRequest{b_hash, RangeSpec::blob()},
       FetchRequest{b_hash, RangeSpec{{{0, set({{1000, 5000}})}, {1, {}}}}}},
      {"an absent blob", FetchRequest{absent, RangeSpec::blob()}, FetchRequest{absent, RangeSpec::blob()}},
      {"many", FetchManyRequest{{a_tag->hash(), b_hash, absent}, RangeSpec{{{0, RangeSet::all()}}}},
       FetchManyRequest{{a_tag->hash(), b_hash, absent},
                        RangeSpec{{{1, set({{1000, 5000}})}, {2, RangeSet::all()}, {3, {}}}}}},
      {"many with nothing selected", FetchManyRequest{{absent}, RangeSpec{}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto missing = missing_parts(*store_, c.request);
    ASSERT_TRUE(missing) << c.what << ": " << missing.error().full_text();
    // Must be fatal: the lines below open the optional. In **missing the first star opens the
    // Result and the second the optional request.
    ASSERT_EQ(missing->has_value(), c.missing.has_value()) << c.what;
    if (!c.missing) continue;
    if (const auto* fetch = std::get_if<FetchRequest>(&**missing)) {
      EXPECT_EQ(fetch->hash, std::get<FetchRequest>(*c.missing).hash) << c.what;
      EXPECT_EQ(fetch->ranges, std::get<FetchRequest>(*c.missing).ranges) << c.what;
    } else {
      EXPECT_EQ(std::get<FetchManyRequest>(**missing).ranges, std::get<FetchManyRequest>(*c.missing).ranges) << c.what;
    }
  }
}

// Covers both ways a sequence is handled: when it is complete its children are compared with the
// store singly, and when it is not they are passed on as asked.
TEST_F(MissingParts, ChildrenOfAHeldSequenceAreCheckedOneByOne) {
  const std::string held(100, 'h');
  const std::string lacking(200, 'l');
  auto held_tag = store_->add_bytes(held);
  ASSERT_TRUE(held_tag);
  // The second member is named by its hash alone; its bytes are never added, so the collection
  // refers to a blob the store lacks.
  std::vector<blobs::CollectionMember> members{{"held", held_tag->hash()},
                                               {"lacking", blobs::blake3_of(lacking)}};
  auto root = store_->store_collection(members);
  ASSERT_TRUE(root);
  auto missing = missing_parts(*store_, FetchRequest{root->hash(), RangeSpec::everything()});
  ASSERT_TRUE(missing && *missing);
  // Position 1 is the metadata blob, 2 the held member, 3 the lacking one.
  EXPECT_EQ(std::get<FetchRequest>(**missing).ranges, (RangeSpec{{{3, RangeSet::all()}, {4, {}}}}));

  // A sequence that is not here: all of it, and the children as asked.
  const blobs::Hash elsewhere = blobs::blake3_of(std::string_view("elsewhere"));
  // The request leaves out the sequence, yet it comes back wanted whole, because the children
  // can't be listed without it. The two equal entries stay apart since this path does not go
  // through SpecBuilder, which would merge them.
  auto unknown = missing_parts(*store_, FetchRequest{elsewhere, RangeSpec{{{0, {}}, {1, RangeSet::all()}}}});
  ASSERT_TRUE(unknown && *unknown);
  EXPECT_EQ(std::get<FetchRequest>(**unknown).ranges, (RangeSpec{{{0, RangeSet::all()}, {1, RangeSet::all()}}}));
}

// The requests include a repeated hash, a range that ends at the largest 64-bit value, an explicit
// empty entry, and a request with no hashes and no entries.
TEST(Wire, RequestsSurviveTheRoundTrip) {
  const blobs::Hash h = blobs::blake3_of(std::string_view("x"));
  std::vector<Request> requests{
      FetchRequest{h, RangeSpec::blob()},
      FetchRequest{h, RangeSpec::everything()},
      FetchManyRequest{{h, h}, RangeSpec{{{0, set({{0, 5}, {9, max}})}, {2, {}}}}},
      FetchManyRequest{{}, RangeSpec{}},
  };
  for (const auto& request : requests) {
    auto frame = detail::make_request_frame(7, request);
    auto head = detail::parse_head(std::span<const std::uint8_t, detail::frame_head_size>(frame.data(), detail::frame_head_size));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->stream, 7u);
    // The length in the head counts the payload alone, without the head.
    EXPECT_EQ(head->length, frame.size() - detail::frame_head_size);
    auto back = detail::parse_request(std::span(frame).subspan(detail::frame_head_size));
    ASSERT_TRUE(back) << back.error().full_text();
    // The kind must match before std::get is used below, which throws on the wrong alternative.
    // Ranges are compared for a single fetch, and the hash list for a fetch of many.
    EXPECT_EQ(back->index(), request.index());
    if (request.index() == 0) EXPECT_EQ(std::get<0>(*back).ranges, std::get<0>(request).ranges);
    else EXPECT_EQ(std::get<1>(*back).hashes, std::get<1>(request).hashes);
  }
}

// The first three inputs each change one thing in a payload that is otherwise good, so a refusal
// can be put down to that change: the last byte gone, one byte too many, or another first byte.
TEST(Wire, MalformedInputIsRefused) {
  const blobs::Hash h = blobs::blake3_of(std::string_view("x"));
  auto good = detail::make_request_frame(1, FetchRequest{h, RangeSpec::blob()});
  std::vector<std::uint8_t> payload(good.begin() + detail::frame_head_size, good.end());
  auto truncated = payload;
  truncated.pop_back();
  auto trailing = payload;
  trailing.push_back(0);
  auto bad_kind = payload;
  bad_kind[0] = 9;
  // Ranges out of order: {5,9} before {0,3}.
  auto unordered = detail::make_request_frame(1, FetchRequest{h, RangeSpec{{{0, set({{5, 9}, {0, 3}})}}}});
  std::vector<std::uint8_t> unordered_payload(unordered.begin() + detail::frame_head_size, unordered.end());
  // A count that claims more hashes than the frame holds.
  std::vector<std::uint8_t> huge_count{1, 0xFF, 0xFF, 0xFF, 0xFF};
  // The empty vector is a frame with no payload at all, which has not even a first byte to read.
  for (const auto& input : {truncated, trailing, bad_kind, unordered_payload, huge_count, std::vector<std::uint8_t>{}})
    EXPECT_FALSE(detail::parse_request(input));

  // A length of four 0xFF bytes claims 4294967295 bytes of payload, and is refused from the head
  // alone, before there is any payload.
  std::array<std::uint8_t, detail::frame_head_size> too_large{5, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  // The length here is zero, so the refusal can only come from the first byte.
  std::array<std::uint8_t, detail::frame_head_size> unknown{42, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_FALSE(detail::parse_head(too_large));
  EXPECT_FALSE(detail::parse_head(unknown));
}

// A missing port becomes 80 for http and 443 for https, while an explicit one must lie in 1 to
// 65535, and a bare colon is refused. The scheme may be in capitals, the host keeps its case, and
// the brackets of an IPv6 address are not part of the host. User names, spaces and line breaks are
// refused under either scheme.
TEST(RelayUrl, HttpsGoesAnywhereAndPlainHttpOnlyToThisPc) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    std::uint16_t port;
    bool tls;
  } cases[] = {
      {"http://127.0.0.1:8080", true, "127.0.0.1", 8080, false},
      {"http://127.0.0.1:8080/v1/relay", true, "127.0.0.1", 8080, false},
      {"http://localhost", true, "localhost", 80, false},
      {"http://[::1]:9", true, "::1", 9, false},
      {"https://relay.example.com", true, "relay.example.com", 443, true},
      {"https://relay.example.com:8443/", true, "relay.example.com", 8443, true},
      {"HTTPS://Relay.Example.com/x?y#z", true, "Relay.Example.com", 443, true},
      {"https://127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"https://192.168.1.5", true, "192.168.1.5", 443, true},
      {"https://[2001:db8::1]:444", true, "2001:db8::1", 444, true},
      // The token would cross a network in the clear.
      {"http://192.168.1.5:8080", false, "", 0, false},
      {"http://relay.example.com", false, "", 0, false},
      {"http://[2001:db8::1]", false, "", 0, false},
      {"ws://127.0.0.1:1", false, "", 0, false},
      {"relay.example.com", false, "", 0, false},
      {"http://127.0.0.1:0", false, "", 0, false},
      {"https://relay.example.com:99999", false, "", 0, false},
      {"https://relay.example.com:", false, "", 0, false},
      {"http://user@127.0.0.1:1", false, "", 0, false},
      {"https://user:pw@relay.example.com", false, "", 0, false},
      {"https://[::1", false, "", 0, false},
      {"https://[relay.example.com]", false, "", 0, false},
      {"https://relay example.com", false, "", 0, false},
      {"https://relay.example.com\r\nX: y", false, "", 0, false},
      {"http://", false, "", 0, false},
      {"https://", false, "", 0, false},
  };
  for (const auto& c : cases) {
    auto parsed = detail::parse_relay_url(c.url);
    ASSERT_EQ(parsed.ok(), c.ok) << c.url;
    if (!c.ok) {
      // The message must open with the address as given, so that a user can tell which relay it is
      // about. A failed result holds no value, hence the jump past the field checks.
      EXPECT_TRUE(parsed.error().full_text().starts_with(std::string("relay ") + c.url + ":")) << parsed.error().full_text();
      continue;
    }
    EXPECT_EQ(parsed->host, c.host) << c.url;
    EXPECT_EQ(parsed->port, c.port) << c.url;
    EXPECT_EQ(parsed->tls, c.tls) << c.url;
    // The text is kept as written, path and query included, although host and port are split out
    // of it.
    EXPECT_EQ(parsed->url, c.url);
  }
  // Pins the whole message for this one case, where the address is well formed and only the scheme
  // is at fault.
  EXPECT_EQ(detail::parse_relay_url("http://relay.example.com").error().full_text(),
            "relay http://relay.example.com: a relay beyond this PC must be reached over https");
}

}  // namespace
}  // namespace montaro::engine::net
