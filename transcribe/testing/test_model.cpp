/*
 * Generates a speech model in one pass through a GgmlWriter: header numbers, mel filters, token
 * texts, then the encoder's and decoder's tensors. The constants below feed both the header and
 * the tensor shapes, so the two stay in step when one changes. The seed shapes the weight matrices
 * and positional embeddings; normalisation weights are ones and the zero-filled biases don't
 * depend on it.
 */
#include "transcribe/testing/test_model.hpp"

#include <cstdint>
#include <string>

#include "transcribe/testing/ggml_writer.hpp"

namespace montaro::transcribe::testing {
namespace {

constexpr std::int32_t k_vocab = 51865;        // multilingual
constexpr std::int32_t k_text_tokens = 50257;  // ordinary tokens, below the end of text
constexpr std::int32_t k_audio_ctx = 1500;
// Must be a multiple of the head count, since the heads share the state evenly: 60 / 15 gives each
// 4 values.
constexpr std::int32_t k_state = 60;
constexpr std::int32_t k_heads = 15;
constexpr std::int32_t k_layers = 4;
constexpr std::int32_t k_text_ctx = 64;  // short decodes: random weights never stop early
constexpr std::int32_t k_mels = 80;

// The text depends on the id alone, and different ids may share one. Id 388 divides by 4 and by 97
// and picks syllable 8 twice, which gives " nana,".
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

// Writes one transformer layer. With cross set, as for the decoder, a second attention follows the
// first. The key projection has no bias tensor, unlike query, value and out.
void block(GgmlWriter& f, const std::string& prefix, bool cross) {
  using Fill = GgmlWriter::Fill;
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
  // The feed-forward part widens the state fourfold, 60 to 240, and the second matrix brings it
  // back.
  f.matrix(prefix + "mlp.0.weight", {n, 4 * n});
  f.tensor(prefix + "mlp.0.bias", {4 * n}, Fill::zeros);
  f.matrix(prefix + "mlp.2.weight", {4 * n, n});
  f.tensor(prefix + "mlp.2.bias", {n}, Fill::zeros);
}

}  // namespace

void write_test_model(const std::filesystem::path& path, unsigned seed) {
  using Fill = GgmlWriter::Fill;
  GgmlWriter f(path, seed);
  f.i32(GgmlWriter::k_magic);
  // The loader reads these by position. State, heads and layers appear twice, first for the
  // encoder and then for the decoder.
  for (std::int32_t v : {k_vocab, k_audio_ctx, k_state, k_heads, k_layers, k_text_ctx, k_state,
                         k_heads, k_layers, k_mels, 1 /* f16 weights */}) {
    f.i32(v);
  }
  // Mel filters: each mel band a small bump over its share of the frequency bins.
  constexpr std::int32_t fft_bins = 201;
  f.i32(k_mels);
  f.i32(fft_bins);
  for (std::int32_t m = 0; m < k_mels; ++m) {
    // Integer division gives each bin to exactly one band: bins 0 to 2 fall in band 0, bin 3 (240
    // / 201) in band 1, and bin 200 in band 79.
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
  // Shaped 1 by n, so that each channel's single bias spreads over all time steps.
  f.tensor("encoder.conv1.bias", {1, n}, Fill::zeros);
  f.matrix("encoder.conv2.weight", {3, n, n});
  f.tensor("encoder.conv2.bias", {1, n}, Fill::zeros);
  f.tensor("encoder.ln_post.weight", {n}, Fill::ones);
  f.tensor("encoder.ln_post.bias", {n}, Fill::zeros);
  for (int i = 0; i < k_layers; ++i) block(f, "encoder.blocks." + std::to_string(i) + ".", false);
  f.tensor("decoder.positional_embedding", {n, k_text_ctx});
  // Has a row for the whole vocabulary, so the 1608 ids above the listed tokens have weights too.
  f.matrix("decoder.token_embedding.weight", {n, k_vocab});
  f.tensor("decoder.ln.weight", {n}, Fill::ones);
  f.tensor("decoder.ln.bias", {n}, Fill::zeros);
  for (int i = 0; i < k_layers; ++i) block(f, "decoder.blocks." + std::to_string(i) + ".", true);
  f.finish(path);
}

}  // namespace montaro::transcribe::testing
