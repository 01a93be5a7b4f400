#include "transcribe/testing/test_model.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace montaro::transcribe::testing {
namespace {

constexpr std::int32_t k_vocab = 51865;        // multilingual
constexpr std::int32_t k_text_tokens = 50257;  // ordinary tokens, below the end of text
constexpr std::int32_t k_audio_ctx = 1500;
constexpr std::int32_t k_state = 60;
constexpr std::int32_t k_heads = 15;
constexpr std::int32_t k_layers = 4;
constexpr std::int32_t k_text_ctx = 64;  // short decodes: random weights never stop early
constexpr std::int32_t k_mels = 80;

// Half precision of a small float, rounded toward zero (plenty for random weights).
std::uint16_t to_half(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  const int exponent = static_cast<int>((bits >> 23) & 0xFFU) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7FFFFFU;
  if (exponent <= 0) return sign;  // too small: zero
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7BFFU);
  return static_cast<std::uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

class ModelFile {
 public:
  ModelFile(const std::filesystem::path& path, unsigned seed)
      : out_(path, std::ios::binary), random_(seed) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
  }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  enum class Fill { random, ones, zeros };
  enum class Type { f32 = 0, f16 = 1 };
  // A tensor with its dimensions in ggml order (fastest first).
  void tensor(const std::string& name, std::vector<std::int32_t> dims, Fill fill = Fill::random,
              Type type = Type::f32) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(static_cast<std::int32_t>(type));
    std::size_t count = 1;
    for (auto d : dims) {
      i32(d);
      count *= static_cast<std::size_t>(d);
    }
    bytes(name);
    std::normal_distribution<float> normal(0.0F, 0.2F);
    std::vector<float> data(count);
    for (auto& v : data)
      v = fill == Fill::random ? normal(random_) : fill == Fill::ones ? 1.0F : 0.0F;
    if (type == Type::f32) {
      out_.write(reinterpret_cast<const char*>(data.data()),
                 static_cast<std::streamsize>(data.size() * sizeof(float)));
      return;
    }
    std::vector<std::uint16_t> half(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) half[i] = to_half(data[i]);
    out_.write(reinterpret_cast<const char*>(half.data()),
               static_cast<std::streamsize>(half.size() * sizeof(std::uint16_t)));
  }
  // The weight matrices, in half precision as the library's f16 models keep them.
  void matrix(const std::string& name, std::vector<std::int32_t> dims) {
    tensor(name, std::move(dims), Fill::random, Type::f16);
  }
  std::mt19937& random() { return random_; }

 private:
  std::ofstream out_;
  std::mt19937 random_;
};

std::string token_text(std::int32_t id) {
  if (id == 220) return " ";  // the decoder looks this one up by its text
  // Short syllables, a quarter of them starting a new word.
  static const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "na", "po"};
  std::string text = id % 4 == 0 ? " " : "";
  text += syllables[id % 10];
  text += syllables[(id / 10) % 10];
  if (id % 97 == 0) text += ",";
  return text;
}

void block(ModelFile& f, const std::string& prefix, bool cross) {
  using Fill = ModelFile::Fill;
  const std::int32_t n = k_state;
  auto attention = [&](const std::string& a, const std::string& ln) {
    f.tensor(prefix + ln + ".weight", {n}, Fill::ones);
    f.tensor(prefix + ln + ".bias", {n}, Fill::zeros);
    f.matrix(prefix + a + ".query.weight", {n, n});
    f.tensor(prefix + a + ".query.bias", {n}, Fill::zeros);
    f.matrix(prefix + a + ".key.weight", {n, n});
    f.matrix(prefix + a + ".value.weight", {n, n});
    f.tensor(prefix + a + ".value.bias", {n}, Fill::zeros);
    f.matrix(prefix + a + ".out.weight", {n, n});
    f.tensor(prefix + a + ".out.bias", {n}, Fill::zeros);
  };
  attention("attn", "attn_ln");
  if (cross) attention("cross_attn", "cross_attn_ln");
  f.tensor(prefix + "mlp_ln.weight", {n}, Fill::ones);
  f.tensor(prefix + "mlp_ln.bias", {n}, Fill::zeros);
  f.matrix(prefix + "mlp.0.weight", {n, 4 * n});
  f.tensor(prefix + "mlp.0.bias", {4 * n}, Fill::zeros);
  f.matrix(prefix + "mlp.2.weight", {4 * n, n});
  f.tensor(prefix + "mlp.2.bias", {n}, Fill::zeros);
}

}  // namespace

void write_test_model(const std::filesystem::path& path, unsigned seed) {
  using Fill = ModelFile::Fill;
  ModelFile f(path, seed);
  f.i32(0x67676d6c);  // "ggml"
  for (std::int32_t v : {k_vocab, k_audio_ctx, k_state, k_heads, k_layers, k_text_ctx, k_state,
                         k_heads, k_layers, k_mels, 1 /* f16 weights */}) {
    f.i32(v);
  }
  // Mel filters: each mel band a small bump over its share of the frequency bins.
  constexpr std::int32_t fft_bins = 201;
  f.i32(k_mels);
  f.i32(fft_bins);
  for (std::int32_t m = 0; m < k_mels; ++m) {
    for (std::int32_t b = 0; b < fft_bins; ++b) f.f32(b * k_mels / fft_bins == m ? 0.02F : 0.0F);
  }
  // The ordinary tokens; the loader adds the special ones itself.
  f.i32(k_text_tokens);
  for (std::int32_t id = 0; id < k_text_tokens; ++id) {
    const std::string text = token_text(id);
    f.i32(static_cast<std::int32_t>(text.size()));
    f.bytes(text);
  }
  const std::int32_t n = k_state;
  f.tensor("encoder.positional_embedding", {n, k_audio_ctx});
  f.matrix("encoder.conv1.weight", {3, k_mels, n});
  f.tensor("encoder.conv1.bias", {1, n}, Fill::zeros);
  f.matrix("encoder.conv2.weight", {3, n, n});
  f.tensor("encoder.conv2.bias", {1, n}, Fill::zeros);
  f.tensor("encoder.ln_post.weight", {n}, Fill::ones);
  f.tensor("encoder.ln_post.bias", {n}, Fill::zeros);
  for (int i = 0; i < k_layers; ++i) block(f, "encoder.blocks." + std::to_string(i) + ".", false);
  f.tensor("decoder.positional_embedding", {n, k_text_ctx});
  f.matrix("decoder.token_embedding.weight", {n, k_vocab});
  f.tensor("decoder.ln.weight", {n}, Fill::ones);
  f.tensor("decoder.ln.bias", {n}, Fill::zeros);
  for (int i = 0; i < k_layers; ++i) block(f, "decoder.blocks." + std::to_string(i) + ".", true);
}

}  // namespace montaro::transcribe::testing
