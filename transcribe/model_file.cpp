/*
 * Checks that a speech or voice-activity model file is complete by walking its structure, without
 * loading any weights. Both checks open the file, measure it, read a header with range limits and
 * then share tensors_to_end, which steps over tensor after tensor. A file passes only if its last
 * piece ends exactly at the file's size, so a truncated one or one with stray bytes behind it is
 * rejected.
 */
#include "transcribe/model_file.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace montaro::transcribe {
namespace {

// unique_ptr calls this only for a non-null file, so a failed open closes nothing.
struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Borrows the file, which must outlive it. measure has to run first: until then size_ is 0 and
// both skip and at_end would judge against an empty file.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}
  bool i32(std::int32_t& v) { return std::fread(&v, sizeof v, 1, file_) == 1; }
  bool skip(std::uint64_t bytes) {
    if (bytes > static_cast<std::uint64_t>(INT64_MAX)) return false;
    const long before = std::ftell(file_);
    // Seeking past the end of a file succeeds, so the position is compared with the measured size
    // afterwards. That comparison is what catches a truncated block of data.
    if (std::fseek(file_, static_cast<long>(bytes), SEEK_CUR) != 0) return false;
    return static_cast<std::uint64_t>(std::ftell(file_) - before) == bytes &&
           std::ftell(file_) <= size_;
  }
  bool at_end() const { return std::ftell(file_) == size_; }
  void measure() {
    std::fseek(file_, 0, SEEK_END);
    size_ = std::ftell(file_);
    std::fseek(file_, 0, SEEK_SET);
  }

 private:
  std::FILE* file_;
  long size_ = 0;
};

// Bytes per block and elements per block of the tensor types whisper models are stored in.
bool type_size(std::int32_t type, std::uint64_t& bytes, std::uint64_t& block) {
  switch (type) {
    case 0:
      bytes = 4, block = 1;
      return true;  // f32
    case 1:
      bytes = 2, block = 1;
      return true;  // f16
    case 2:
      bytes = 18, block = 32;
      return true;  // q4_0
    case 3:
      bytes = 20, block = 32;
      return true;  // q4_1
    case 6:
      bytes = 22, block = 32;
      return true;  // q5_0
    case 7:
      bytes = 24, block = 32;
      return true;  // q5_1
    case 8:
      bytes = 34, block = 32;
      return true;  // q8_0
    default:
      return false;
  }
}

// Tensors until the file ends exactly after one.
bool tensors_to_end(Reader& in) {
  // A file that ends right after its header passes with no tensors. Otherwise each round must use
  // up one whole tensor: three numbers, the dimensions, the name and the data.
  while (!in.at_end()) {
    std::int32_t n_dims = 0, name_length = 0, type = 0;
    if (!in.i32(n_dims) || !in.i32(name_length) || !in.i32(type)) return false;
    if (n_dims < 1 || n_dims > 4 || name_length <= 0 || name_length > 256) return false;
    std::uint64_t bytes = 0, block = 0;
    if (!type_size(type, bytes, block)) return false;
    std::uint64_t elements = 1;
    for (std::int32_t d = 0; d < n_dims; ++d) {
      std::int32_t ne = 0;
      if (!in.i32(ne) || ne <= 0) return false;
      elements *= static_cast<std::uint64_t>(ne);
      if (elements > (std::uint64_t{1} << 40)) return false;
    }
    if (!in.skip(static_cast<std::uint64_t>(name_length))) return false;
    // Data is stored in whole blocks, so a count that doesn't divide evenly is refused before the
    // size is worked out. For type 2, 64 elements are 64 / 32 * 18 = 36 bytes.
    if (elements % block != 0 || !in.skip(elements / block * bytes)) return false;
  }
  return true;
}

}  // namespace

bool model_file_is_whole(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return true;  // the library reports a file it cannot open itself
  Reader in(file.get());
  in.measure();
  std::int32_t magic = 0;
  if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != 0x67676d6cU) return false;
  std::int32_t h[11];
  for (auto& v : h) {
    if (!in.i32(v)) return false;
  }
  // Only the first ten values are held to a range; the eleventh is read just to move past it.
  for (int i = 0; i < 10; ++i) {
    if (h[i] <= 0 || h[i] > (1 << 20)) return false;
  }
  std::int32_t n_mel = 0, n_fft = 0;
  if (!in.i32(n_mel) || !in.i32(n_fft) || n_mel <= 0 || n_fft <= 0 || n_mel > 4096 ||
      n_fft > 4096) {
    return false;
  }
  // Widened before multiplying; at the limits above this is 4096 * 4096 * 4 = 67,108,864 bytes.
  if (!in.skip(static_cast<std::uint64_t>(n_mel) * static_cast<std::uint64_t>(n_fft) * 4))
    return false;
  std::int32_t n_vocab = 0;
  // The file may list fewer tokens than h[0] states, but not more.
  if (!in.i32(n_vocab) || n_vocab < 0 || n_vocab > h[0]) return false;
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::int32_t length = 0;
    // An empty token is allowed, and skipping 0 bytes succeeds.
    if (!in.i32(length) || length < 0 || length > 4096 ||
        !in.skip(static_cast<std::uint64_t>(length))) {
      return false;
    }
  }
  return tensors_to_end(in);
}

bool vad_file_is_whole(const std::string& path) {
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) return true;  // the library reports a file it cannot open itself
  Reader in(file.get());
  in.measure();
  std::int32_t magic = 0;
  if (!in.i32(magic) || static_cast<std::uint32_t>(magic) != 0x67676d6cU) return false;
  std::int32_t type_length = 0;
  if (!in.i32(type_length) || type_length <= 0 || type_length > 256 ||
      !in.skip(static_cast<std::uint64_t>(type_length))) {
    return false;
  }
  // The version's three numbers, the window and its context, then the layer count.
  std::int32_t head[6];
  for (auto& v : head) {
    if (!in.i32(v)) return false;
  }
  const std::int32_t layers = head[5];
  // The cap on layers also bounds the loop below: 64 layers make 64 * 3 + 4 = 196 numbers to read.
  if (head[3] <= 0 || head[4] < 0 || layers <= 0 || layers > 64) return false;
  // Each layer's in, out and kernel, then the recurrent in and out sizes and the final one's two.
  for (std::int32_t i = 0; i < layers * 3 + 4; ++i) {
    std::int32_t v = 0;
    if (!in.i32(v) || v <= 0 || v > (1 << 20)) return false;
  }
  return tensors_to_end(in);
}

}  // namespace montaro::transcribe
