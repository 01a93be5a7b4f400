#include "app/key_material/zstd.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

#include "base/try.hpp"

namespace montaro::key_material {
namespace {

struct DStreamFree {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

}  // namespace

bool zstd_compress_append(std::string_view input, int level, std::string& out) {
  const std::size_t start = out.size();
  const std::size_t bound = ZSTD_compressBound(input.size());
  out.resize(start + bound);
  const std::size_t written =
      ZSTD_compress(out.data() + start, bound, input.data(), input.size(), level);
  if (ZSTD_isError(written)) {
    out.resize(start);
    return false;
  }
  out.resize(start + written);
  return true;
}

base::Result<std::string> zstd_decompress_limited(std::span<const std::uint8_t> input,
                                                  std::size_t limit) {
  std::string out;
  MONTARO_TRY_VOID(zstd_decompress_limited_into(input, limit, out));
  return out;
}

base::Status zstd_decompress_limited_into(std::span<const std::uint8_t> input, std::size_t limit,
                                          std::string& out) {
  // One decoder per thread, kept: making one costs more than decoding a small record.
  thread_local std::unique_ptr<ZSTD_DStream, DStreamFree> kept(ZSTD_createDStream());
  if (!kept || ZSTD_isError(ZSTD_DCtx_reset(kept.get(), ZSTD_reset_session_only))) {
    kept.reset(ZSTD_createDStream());
    if (!kept) return base::fail("the decompressor can't start");
  }
  ZSTD_DStream* stream = kept.get();
  // Room for one byte beyond the limit is how an output that is too large shows itself.
  const std::size_t cap = limit + 1;
  // A frame that declares its size within the limit is decoded at once into that much room: more
  // output than declared fails there, and the stream below then decodes it with its own checks.
  std::size_t hint = ZSTD_DStreamOutSize();
  const unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_ERROR && declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (declared <= limit) {
      out.resize(static_cast<std::size_t>(declared));
      const std::size_t made =
          ZSTD_decompressDCtx(stream, out.data(), out.size(), input.data(), input.size());
      if (!ZSTD_isError(made)) {
        out.resize(made);
        return {};
      }
      if (ZSTD_isError(ZSTD_DCtx_reset(stream, ZSTD_reset_session_only))) {
        return base::fail("the decompressor can't start");
      }
    }
    hint = static_cast<std::size_t>(std::min<unsigned long long>(declared + 1, cap));
  }
  out.resize(std::clamp<std::size_t>(hint, std::min<std::size_t>(64, cap), cap));

  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::size_t produced = 0;
  std::size_t pending = 1;  // non-zero while a frame is open or none was read yet
  while (in.pos < in.size || pending != 0) {
    if (produced == out.size()) {
      if (out.size() == cap) return base::fail("a compressed record is too large");
      out.resize(std::min(cap, out.size() * 2));
    }
    ZSTD_outBuffer dst{out.data(), out.size(), produced};
    const std::size_t before_in = in.pos;
    pending = ZSTD_decompressStream(stream, &dst, &in);
    if (ZSTD_isError(pending)) return base::fail(ZSTD_getErrorName(pending));
    const bool moved = dst.pos != produced || in.pos != before_in;
    produced = dst.pos;
    if (produced > limit) return base::fail("a compressed record is too large");
    if (!moved && in.pos == in.size && produced < out.size()) {
      return base::fail("the compressed record ends early");
    }
  }
  out.resize(produced);
  return {};
}

}  // namespace montaro::key_material
