// The shared body: "z1:", canonical Base64, one zstd frame within the output cap, a version-2
// "done" record of exactly the asked key. Anything else decodes to nothing.

#include <zstd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/transcripts/share_doc_body.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "base/base64.hpp"

namespace montaro::transcripts {
namespace {

// Lower case matters here: the "another key" case uses 64 capital letters, so the comparison has
// to be exact to the case.
const std::string k_decode_key(64, 'c');

// The base record that the tests change one field at a time. It passes the decoder's checks as it
// is, so a refusal comes from the change.
Transcript done_record(const std::string& key = k_decode_key) {
  Transcript t;
  t.key = key;
  t.status = TranscriptStatus::done;
  t.version = k_transcript_version;
  t.segments = {
      Segment{0, 1500, "Hello there.", {Word{0, 700, "Hello"}, Word{700, 1500, "there."}}}};
  t.done_ms = 1500;
  t.duration_ms = 1500;
  t.device = "CPU";
  t.language = "en";
  return t;
}

// The buffer starts at zstd's worst-case size and is then cut to the bytes really written, as
// stray zeros after the frame would make it invalid.
std::string packed_text(std::string_view text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
  return out;
}

// Skips compression, so a test can put damaged frames, or bytes that are no frame at all, behind a
// valid prefix.
std::string body_of_bytes(std::string_view bytes) {
  return "z1:" +
         base::base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::string body_of_text(std::string_view text) { return body_of_bytes(packed_text(text)); }

// A frame of `size` copies of `fill`, streamed without a size in its header, in chunks so the
// test never holds the whole output.
std::string streamed_frame(std::size_t size, char fill) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  const std::string chunk(1 << 20, fill);
  std::string out;
  std::vector<char> room(ZSTD_CStreamOutSize());
  std::size_t left = size;
  for (;;) {
    // A full chunk is 1 MiB, so 300 MiB goes in as 300 chunks and 1000 bytes as a single short
    // one.
    const std::size_t take = std::min(left, chunk.size());
    left -= take;
    const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer in{chunk.data(), take, 0};
    std::size_t pending = 0;
    do {
      ZSTD_outBuffer dst{room.data(), room.size(), 0};
      pending = ZSTD_compressStream2(ctx, &dst, &in, mode);
      out.append(room.data(), dst.pos);
    } while (mode == ZSTD_e_end ? pending != 0 : in.pos < in.size);
    if (left == 0) break;
  }
  ZSTD_freeCCtx(ctx);
  return out;
}

// A done record of one segment with `words` timed words: four JSON values each.
std::string many_words_body(int words) {
  Transcript t = done_record();
  // At four values a word, 400,000 words make about 1.6 million values and stay under the limit of
  // 2 million, while 700,000 make about 2.8 million and are refused.
  t.segments[0].words.assign(static_cast<std::size_t>(words), Word{0, 0, ""});
  return body_of_text(transcript_to_json(t));
}

TEST(ShareDecode, ARecordOfTheKeyIsMarkedAsFromAnotherPc) {
  Transcript sent = done_record();
  // Both fields are filled so that the comparison at the end shows the decoder clearing them.
  sent.shared_in = {4, 9};
  sent.error = "left over";
  const auto body = encode_transcript_doc(sent);
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->starts_with("z1:"));
  const auto got = decode_transcript_doc(*body, k_decode_key);
  ASSERT_TRUE(got);
  Transcript expected = done_record();
  expected.from_other_pc = true;
  EXPECT_EQ(*got, expected);
}

// The body comes from a function, so the large ones are built one at a time as the loop reaches
// them.
struct BadBody {
  const char* name;
  std::function<std::string()> body;
};

TEST(ShareDecode, EveryOtherBodyGivesNothing) {
  auto with = [](std::function<void(Transcript&)> change) {
    return [change] {
      Transcript t = done_record();
      change(t);
      return *encode_transcript_doc(t);
    };
  };
  const std::string good = *encode_transcript_doc(done_record());
  const BadBody cases[] = {
      {"another key", with([](Transcript& t) { t.key = std::string(64, 'C'); })},
      {"working", with([](Transcript& t) { t.status = TranscriptStatus::working; })},
      {"failed", with([](Transcript& t) { t.status = TranscriptStatus::failed; })},
      {"version 0", with([](Transcript& t) { t.version = 0; })},
      {"version 3", with([](Transcript& t) { t.version = 3; })},
      {"no prefix", [good] { return good.substr(3); }},
      {"another prefix", [good] { return "z2:" + good.substr(3); }},
      {"empty", [] { return std::string(); }},
      {"only the prefix", [] { return std::string("z1:"); }},
      {"padding missing",
       [] {
         // The first body of a growing language name whose Base64 ends in padding, cut off.
         Transcript t = done_record();
         std::string b = *encode_transcript_doc(t);
         // Base64 pads only when the packed length is not a multiple of three, so the name grows
         // until such a length turns up; otherwise there would be no padding to cut off.
         while (b.back() != '=') {
           t.language->push_back('x');
           b = *encode_transcript_doc(t);
         }
         while (b.back() == '=') b.pop_back();
         return b;
       }},
      {"stray bits", [] { return std::string("z1:Zh=="); }},
      {"not zstd", [] { return body_of_bytes("{\"key\":\"plain json\"}"); }},
      {"a cut frame",
       [good] {
         // What is left is a correct start of a frame, so the decoder runs out of input before the
         // frame is complete.
         const auto bytes = *base::base64_decode(good.substr(3));
         return body_of_bytes(std::string(bytes.begin(), bytes.end() - 3));
       }},
      {"bytes after the frame",
       [good] {
         // The frame itself is whole; the body is refused for the one byte of input left after it.
         const auto bytes = *base::base64_decode(good.substr(3));
         return body_of_bytes(std::string(bytes.begin(), bytes.end()) + "x");
       }},
      {"two frames",
       [good] {
         // The unpacker ends with the first frame, so a second one counts as left-over input,
         // whereas zstd's one-shot ZSTD_decompress would join the two.
         const auto bytes = *base::base64_decode(good.substr(3));
         const std::string frame(bytes.begin(), bytes.end());
         return body_of_bytes(frame + frame);
       }},
      {"not a transcript", [] { return body_of_text("[1,2,3]"); }},
      {"deep nesting",
       [] {
         // The brackets balance, so this is well-formed JSON, only nested 100,000 arrays deep.
         return body_of_text(R"({"key":")" + k_decode_key + R"(","segments":)" +
                             std::string(100'000, '[') + std::string(100'000, ']') + "}");
       }},
      {"too many values", [] { return many_words_body(700'000); }},
  };
  for (const BadBody& c : cases) {
    EXPECT_FALSE(decode_transcript_doc(c.body(), k_decode_key)) << c.name;
  }
  // The unchanged body must still decode, or the refusals above could all come from a bad sample.
  EXPECT_TRUE(decode_transcript_doc(good, k_decode_key));
  // Far more words than any clip has still read.
  EXPECT_TRUE(decode_transcript_doc(many_words_body(400'000), k_decode_key));
}

TEST(ShareDecode, ADecompressionBombStopsAtTheCap) {
  // 300 MiB of white space from a few kilobytes, its size not in the frame header.
  const std::string frame = streamed_frame(300u << 20, ' ');
  // Checks the sample first: under 64 KiB of input has to stand for an output above the 256 MiB
  // cap.
  ASSERT_LT(frame.size(), 64u << 10);
  // The unpacker is tested by itself because the decoder would also give nothing if the white
  // space merely failed as JSON.
  EXPECT_FALSE(unpack_one_frame({reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size()},
                                k_max_unpacked_transcript));
  EXPECT_FALSE(decode_transcript_doc(body_of_bytes(frame), k_decode_key));
}

TEST(ShareDecode, TheCapHoldsToTheByte) {
  for (const bool sized : {true, false}) {
    const std::string frame =
        sized ? packed_text(std::string(1000, 'a')) : streamed_frame(1000, 'a');
    const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(frame.data()),
                                              frame.size()};
    // Limits of 1000 and 999 for the same 1000 bytes test both sides of the bound: output equal to
    // the limit passes, one byte more does not.
    const auto at = unpack_one_frame(bytes, 1000);
    ASSERT_TRUE(at) << sized;
    EXPECT_EQ(*at, std::string(1000, 'a'));
    EXPECT_FALSE(unpack_one_frame(bytes, 999)) << sized;
  }
}

}  // namespace
}  // namespace montaro::transcripts
