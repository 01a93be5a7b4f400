/*
 * Packs a record into a body, and unpacks one zstd frame under an output bound. Packing goes from
 * JSON text through compression to Base64 behind the prefix. Unpacking offers the whole input to a
 * streaming decoder and ends when the frame is complete, the input runs out or the limit is
 * passed.
 */
#include "app/transcripts/share_doc_body.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "app/key_material/zstd.hpp"
#include "base/base64.hpp"

namespace montaro::transcripts {
namespace {

struct FrameDecoderFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

std::optional<std::string> encode_transcript_doc(const Transcript& transcript) {
  std::string packed;
  if (!key_material::zstd_compress_append(transcript_to_json(transcript), k_transcript_pack_level,
                                          packed)) {
    return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(packed.data());
  return std::string(k_transcript_body_prefix) + base::base64_encode({bytes, packed.size()});
}

std::optional<std::string> unpack_one_frame(std::span<const std::uint8_t> packed,
                                            std::size_t limit) {
  std::unique_ptr<ZSTD_DStream, FrameDecoderFree> stream(ZSTD_createDStream());
  if (!stream || ZSTD_isError(ZSTD_initDStream(stream.get()))) return std::nullopt;
  // One byte of room beyond the limit is how an output that is too large shows itself.
  const std::size_t cap = limit + 1;
  std::string out(std::min(cap, ZSTD_DStreamOutSize()), '\0');
  std::size_t produced = 0;
  ZSTD_inBuffer in{packed.data(), packed.size(), 0};
  for (;;) {
    if (produced == out.size()) {
      if (out.size() == cap) return std::nullopt;
      // Doubling as bytes arrive ties the memory used to what was really decoded.
      out.resize(std::min(cap, out.size() * 2));
    }
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const std::size_t before_in = in.pos;
    const std::size_t pending = ZSTD_decompressStream(stream.get(), &dst, &in);
    if (ZSTD_isError(pending)) return std::nullopt;
    const bool moved = dst.pos != produced || in.pos != before_in;
    produced = dst.pos;
    // With a limit of 999 the buffer holds 1000 bytes, so a 1000-byte output fills it and is
    // refused here; with a limit of 1000 it passes with one byte to spare.
    if (produced > limit) return std::nullopt;
    if (pending == 0) break;  // the frame is complete
    // All input read, room left, nothing came out: the frame is cut short.
    if (!moved && in.pos == in.size && produced < out.size()) return std::nullopt;
  }
  // Decoding stops at the end of the first frame, so anything after it shows as unread input.
  if (in.pos != in.size) return std::nullopt;
  out.resize(produced);
  return out;
}

}  // namespace montaro::transcripts
