/*
 * Checks the rules around thumbnails: which bytes pass as a PNG, which texts are a hash or give
 * one from a URL path, how a working folder is named and how often a fetch may start. The PNG
 * cases are built from be32, chunk and png, so that one part can be wrong while the rest stays
 * valid. The gate test carries one state through a series of calls at made-up times, so the order
 * of its lines matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/shares/thumb_gate.hpp"
#include "app/shares/thumb_names.hpp"
#include "app/shares/thumb_png.hpp"

namespace montaro::shares {
namespace {

using namespace std::chrono_literals;

// PNG stores numbers with the highest byte first, hence the shift from 24 down: 4096 becomes 00 00
// 10 00.
std::string be32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xffU));
  return out;
}

// The length counts the data alone, while the CRC covers type and data together, as PNG requires.
std::string chunk(std::string_view type, std::string_view data) {
  const std::string body = std::string(type) + std::string(data);
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(png_chunk_crc(body));
}

// The defaults describe a valid picture of one pixel, 8-bit RGB, so a case names only what it
// changes. Designated initialisers must keep the order of these fields.
struct Ihdr {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t depth = 8;
  std::uint8_t colour = 2;
  std::uint8_t compression = 0;
  std::uint8_t filter = 0;
  std::uint8_t interlace = 0;
};

// Writes the fields in IHDR's order, 13 bytes in all. There is no image data chunk, so the
// accepted cases show that the check does not ask for one. Padding goes into a chunk of its own,
// which adds 12 bytes besides the padding.
std::string png(const Ihdr& h, std::size_t padding = 0) {
  std::string data = be32(h.width) + be32(h.height);
  for (std::uint8_t b : {h.depth, h.colour, h.compression, h.filter, h.interlace})
    data.push_back(static_cast<char>(b));
  std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", data);
  if (padding > 0) out += chunk("tEXt", std::string(padding, 'x'));
  return out + chunk("IEND", "");
}

TEST(ThumbPng, AcceptsOnlyABoundedWellFormedHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  std::string bad_crc = png({});
  // The CRC starts at byte 29: 8 of signature, 4 of length, 4 of type and 13 of data come before
  // it. One flipped bit must be enough to refuse the header.
  bad_crc[29] = static_cast<char>(bad_crc[29] ^ 1);
  std::string bad_signature = png({});
  bad_signature[1] = 'Q';
  // Length 13 and a correct CRC, so only the chunk's type can be the reason to refuse it.
  std::string other_first =
      std::string("\x89PNG\r\n\x1a\n", 8) + chunk("tEXt", std::string(13, 'a'));
  // The size of everything but the padding. It is measured with one byte of padding because png
  // leaves the whole extra chunk out at 0, which would make the limit cases 12 bytes too long.
  const std::size_t fixed = png({}, 1).size() - 1;
  const Case cases[] = {
      {"one pixel", png({}), true},
      {"largest sides", png({.width = 4096, .height = 4096}), true},
      {"palette at 4 bits, Adam7", png({.depth = 4, .colour = 3, .interlace = 1}), true},
      {"grey at 16 bits", png({.depth = 16, .colour = 0}), true},
      {"exactly the byte limit", png({}, k_thumb_max_bytes - fixed), true},
      {"one byte over the limit", png({}, k_thumb_max_bytes - fixed + 1), false},
      {"empty", "", false},
      {"signature alone", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {"header cut short", png({}).substr(0, 32), false},
      {"not a PNG", "GIF89a and then some more bytes of a picture", false},
      {"wrong signature", bad_signature, false},
      {"IHDR's CRC wrong", bad_crc, false},
      {"first chunk not IHDR", other_first, false},
      {"width zero", png({.width = 0}), false},
      {"height zero", png({.height = 0}), false},
      {"too wide", png({.width = 4097}), false},
      {"too tall", png({.height = 100000}), false},
      {"a huge claimed side", png({.width = 0xffffffffU}), false},
      {"RGB at 4 bits", png({.depth = 4, .colour = 2}), false},
      {"palette at 16 bits", png({.depth = 16, .colour = 3}), false},
      {"colour type 5", png({.colour = 5}), false},
      {"compression 1", png({.compression = 1}), false},
      {"filter 1", png({.filter = 1}), false},
      {"interlace 2", png({.interlace = 2}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_thumb_png(c.bytes), c.ok) << c.what;
}

// The "../" and ".png" cases are exactly 64 characters long, so they must fail for their
// characters and not for their length.
TEST(ThumbNames, HashesNameNothingButLowerCaseHex) {
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {good, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(64, 'A'), false},
      {std::string(63, 'a') + "g", false},
      {"../" + std::string(61, 'a'), false},
      {std::string(60, 'a') + ".png", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_thumb_hash(c.text), c.ok) << c.text;
}

// Leading slashes are dropped, however many, and upper-case digits come back in lower case. The
// "%2e%2e" case has 64 characters after its slash and must be refused as it stands, without being
// decoded.
TEST(ThumbNames, AUrlPathGivesAHashOnlyWhenItIsOneAfterItsSlashes) {
  const std::string lower(64, 'b');
  struct Case {
    std::string path;
    std::optional<std::string> hash;
  };
  const Case cases[] = {
      {"/" + lower, lower},
      {lower, lower},
      {"//" + lower, lower},
      {"/" + std::string(64, 'B'), lower},
      {"/" + std::string(32, 'C') + std::string(32, 'd'),
       std::string(32, 'c') + std::string(32, 'd')},
      {"/" + std::string(63, 'b'), std::nullopt},
      {"/" + std::string(65, 'b'), std::nullopt},
      {"/" + std::string(63, 'b') + "g", std::nullopt},
      {"/" + lower + ".png", std::nullopt},
      {"/" + lower + "/", std::nullopt},
      {"/../" + std::string(61, 'b'), std::nullopt},
      {"/%2e%2e" + std::string(58, 'b'), std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(thumb_hash_of_path(c.path), c.hash) << c.path;
}

// An id of plain characters keeps its text after "thumbs-", with colons turned into underscores.
// Other ids become "thumbs." and the hex of their bytes, so "a b" gives 612062 and no slash or dot
// of the id survives. The different sign after "thumbs" keeps the two forms from meeting.
TEST(ThumbNames, TheWorkingFolderNameNeverLeavesItsFolder) {
  struct Case {
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"share:7:12", "thumbs-share_7_12"},
      {"share:-1:0", "thumbs-share_-1_0"},
      {"share:7/../../x", "thumbs.73686172653a372f2e2e2f2e2e2f78"},
      {"..", "thumbs.2e2e"},
      {"", "thumbs."},
      {"a b", "thumbs.612062"},
      {"share:7\\12", "thumbs.73686172653a375c3132"},
  };
  for (const Case& c : cases) EXPECT_EQ(thumbs_work_name(c.id), c.name) << c.id;
  // Long ids: cut, and told apart by a hash of the whole.
  const std::string long_a = std::string(100, 'x') + "/a";
  const std::string long_b = std::string(100, 'x') + "/b";
  EXPECT_NE(thumbs_work_name(long_a), thumbs_work_name(long_b));
  // Written out in hex, 5000 slashes would take 10,000 characters, far more than common file
  // systems allow in one name.
  EXPECT_LE(thumbs_work_name(std::string(5000, '/')).size(), 230U);
  // A hundred plain characters are still kept as they are; one more switches to the other form.
  EXPECT_EQ(thumbs_work_name(std::string(100, 'x')), "thumbs-" + std::string(100, 'x'));
  EXPECT_TRUE(thumbs_work_name(std::string(101, 'x')).starts_with("thumbs."));
}

TEST(ThumbGate, OneFetchPerAnnouncementAtATimeAndOneStartPerMinute) {
  core::ThumbState state;
  const auto t0 = std::chrono::steady_clock::time_point(1000h);
  EXPECT_TRUE(begin_thumb_fetch(state, "share:1:1", t0));
  // Running: refused however late.
  EXPECT_FALSE(begin_thumb_fetch(state, "share:1:1", t0 + 10min));
  // Another announcement runs beside it.
  EXPECT_TRUE(begin_thumb_fetch(state, "share:1:2", t0));
  // Ending the fetch lifts the refusal for a running one but not the wait, which counts from the
  // start at t0.
  end_thumb_fetch(state, "share:1:1");
  EXPECT_FALSE(begin_thumb_fetch(state, "share:1:1", t0 + 59s));
  EXPECT_FALSE(begin_thumb_fetch(state, "share:1:1", t0 + 59s + 999ms));  // whole seconds
  EXPECT_TRUE(begin_thumb_fetch(state, "share:1:1", t0 + 60s));
  // The refused tries did not move the start time.
  end_thumb_fetch(state, "share:1:1");
  // The second start was at t0 + 60s, so the next is due at t0 + 120s and one second earlier is
  // refused.
  EXPECT_FALSE(begin_thumb_fetch(state, "share:1:1", t0 + 119s));
  EXPECT_TRUE(begin_thumb_fetch(state, "share:1:1", t0 + 120s));
  // "share:1:2" was never ended and "share:1:1" has just started again, so both are still running.
  EXPECT_EQ(state.in_flight, (std::set<std::string>{"share:1:1", "share:1:2"}));
}

}  // namespace
}  // namespace montaro::shares
