#include "transcribe/testing/test_vad_model.hpp"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "transcribe/testing/ggml_writer.hpp"

namespace montaro::transcribe::testing {
namespace {

// The detector's graph fixes these: 512-sample windows cut into 4 frames of 129 frequency bins,
// four convolutions down to one 128-wide frame, one LSTM step of 128, one output.
constexpr std::int32_t k_window = 512;
constexpr std::int32_t k_context = 64;
constexpr std::int32_t k_basis_taps = 256;
constexpr std::int32_t k_basis_rows = 258;  // real and imaginary halves of 129 bins
constexpr std::int32_t k_hidden = 128;
constexpr std::int32_t k_kernel = 3;

struct VadConv {
  std::int32_t in;
  std::int32_t out;
};
constexpr std::array<VadConv, 4> k_vad_convs{{{129, 128}, {128, 64}, {64, 64}, {64, 128}}};

// The output is sigmoid(bias + w·h) with every h in [0, 1): weights within ±0.01 move the
// 128-term sum by at most 1.28, so a bias of 3 keeps every window above 0.85.
constexpr float k_speech_bias = 3.0F;
constexpr float k_output_spread = 0.01F;

}  // namespace

void write_test_vad_model(const std::filesystem::path& path, unsigned seed) {
  using Fill = GgmlWriter::Fill;
  using Type = GgmlWriter::Type;
  GgmlWriter f(path, seed);
  f.i32(GgmlWriter::k_magic);
  const std::string type = "montaro-test-vad";
  f.i32(static_cast<std::int32_t>(type.size()));
  f.bytes(type);
  for (std::int32_t v : {1, 0, 0}) f.i32(v);  // version
  f.i32(k_window);
  f.i32(k_context);
  f.i32(static_cast<std::int32_t>(k_vad_convs.size()));
  for (const auto& c : k_vad_convs) {
    f.i32(c.in);
    f.i32(c.out);
    f.i32(k_kernel);
  }
  for (std::int32_t v : {k_hidden, k_hidden, k_hidden, 1}) f.i32(v);  // LSTM in, LSTM out, final

  f.tensor("_model.stft.forward_basis_buffer", {k_basis_taps, 1, k_basis_rows}, Fill::random,
           Type::f16);
  for (std::size_t i = 0; i < k_vad_convs.size(); ++i) {
    const std::string prefix = "_model.encoder." + std::to_string(i) + ".reparam_conv.";
    f.matrix(prefix + "weight", {k_kernel, k_vad_convs[i].in, k_vad_convs[i].out});
    f.tensor(prefix + "bias", {k_vad_convs[i].out}, Fill::random);
  }
  for (const char* gate : {"ih", "hh"}) {
    f.tensor(std::string("_model.decoder.rnn.weight_") + gate, {k_hidden, 4 * k_hidden});
    f.tensor(std::string("_model.decoder.rnn.bias_") + gate, {4 * k_hidden});
  }
  std::uniform_real_distribution<float> spread(-k_output_spread, k_output_spread);
  std::vector<float> output(k_hidden);
  for (auto& w : output) w = spread(f.random());
  f.tensor("_model.decoder.decoder.2.weight", {k_hidden, 1}, output, Type::f16);
  const float bias[] = {k_speech_bias};
  f.tensor("_model.decoder.decoder.2.bias", {1}, bias, Type::f32);
  f.finish(path);
}

}  // namespace montaro::transcribe::testing
