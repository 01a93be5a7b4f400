/*
 * Streams a model file from front to back: callers write the header with the integer, float and
 * byte writers, append the tensors, then call finish. Nothing seeks back, so the order of calls is
 * the layout of the file. Random fills draw from one seeded generator, so the same seed and the
 * same calls give the same bytes.
 */
#include "transcribe/testing/ggml_writer.hpp"

#include <cstring>
#include <stdexcept>

namespace montaro::transcribe::testing {

// Moves the exponent from a bias of 127 to one of 15 and drops the low 13 mantissa bits. 1.0F is
// 0x3F800000: exponent 127 becomes 15, the mantissa is 0, and the result is 0x3C00.
std::uint16_t to_half(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  const int exponent = static_cast<int>((bits >> 23) & 0xFFU) - 127 + 15;
  const std::uint32_t mantissa = bits & 0x7FFFFFU;
  if (exponent <= 0) return sign;  // too small: zero
  // Exponent 31 would mean infinity or NaN, so magnitudes from 65536 up become 65504, the largest
  // finite half, with their sign kept.
  if (exponent >= 31) return static_cast<std::uint16_t>(sign | 0x7BFFU);
  return static_cast<std::uint16_t>(sign | (exponent << 10) | (mantissa >> 13));
}

GgmlWriter::GgmlWriter(const std::filesystem::path& path, unsigned seed)
    : out_(path, std::ios::binary), random_(seed) {
  if (!out_) throw std::runtime_error("cannot write " + path.string());
}

void GgmlWriter::i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
void GgmlWriter::f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
void GgmlWriter::bytes(const std::string& s) {
  out_.write(s.data(), static_cast<std::streamsize>(s.size()));
}

void GgmlWriter::tensor(const std::string& name, std::vector<std::int32_t> dims, Fill fill,
                        Type type) {
  std::size_t count = 1;
  for (auto d : dims) count *= static_cast<std::size_t>(d);
  std::normal_distribution<float> normal(0.0F, 0.2F);
  std::vector<float> data(count);
  for (auto& v : data)
    v = fill == Fill::random ? normal(random_) : fill == Fill::ones ? 1.0F : 0.0F;
  tensor(name, std::move(dims), data, type);
}

void GgmlWriter::tensor(const std::string& name, std::vector<std::int32_t> dims,
                        std::span<const float> values, Type type) {
  i32(static_cast<std::int32_t>(dims.size()));
  i32(static_cast<std::int32_t>(name.size()));
  i32(static_cast<std::int32_t>(type));
  std::size_t count = 1;
  for (auto d : dims) {
    i32(d);
    count *= static_cast<std::size_t>(d);
  }
  // A reader works out the data's length from the dimensions, so a wrong count would shift
  // everything after it.
  if (values.size() != count) throw std::logic_error("wrong value count for " + name);
  bytes(name);
  if (type == Type::f32) {
    out_.write(reinterpret_cast<const char*>(values.data()),
               static_cast<std::streamsize>(values.size() * sizeof(float)));
    return;
  }
  std::vector<std::uint16_t> half(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) half[i] = to_half(values[i]);
  out_.write(reinterpret_cast<const char*>(half.data()),
             static_cast<std::streamsize>(half.size() * sizeof(std::uint16_t)));
}

void GgmlWriter::matrix(const std::string& name, std::vector<std::int32_t> dims) {
  tensor(name, std::move(dims), Fill::random, Type::f16);
}

void GgmlWriter::finish(const std::filesystem::path& path) {
  out_.close();
  // Closing flushes the buffer, and stream errors stick, so this one check covers the earlier
  // writes too.
  if (!out_) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace montaro::transcribe::testing
