#pragma once
// Writes the legacy ggml model layout the speech library reads: plain integers and floats for the
// header, then each tensor as its dimension count, name length, type, dimensions (fastest first),
// name and data. Shared by the generated speech and voice-activity models.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace montaro::transcribe::testing {

class GgmlWriter {
 public:
  static constexpr std::int32_t k_magic = 0x67676d6c;  // "ggml"

  GgmlWriter(const std::filesystem::path& path, unsigned seed);

  void i32(std::int32_t v);
  void f32(float v);
  void bytes(const std::string& s);

  enum class Fill { random, ones, zeros };
  enum class Type { f32 = 0, f16 = 1 };
  // A tensor filled as asked; random values are normal around zero with a spread of 0.2.
  void tensor(const std::string& name, std::vector<std::int32_t> dims, Fill fill = Fill::random,
              Type type = Type::f32);
  // A tensor with the given values, as many as the dimensions hold.
  void tensor(const std::string& name, std::vector<std::int32_t> dims,
              std::span<const float> values, Type type);
  // The weight matrices, random and in half precision as the library's f16 models keep them.
  void matrix(const std::string& name, std::vector<std::int32_t> dims);

  std::mt19937& random() { return random_; }
  // Fails when any write failed (a full disk), so no test runs on half a model.
  void finish(const std::filesystem::path& path);

 private:
  std::ofstream out_;
  std::mt19937 random_;
};

// Half precision of a small float, rounded toward zero (plenty for random weights).
std::uint16_t to_half(float value);

}  // namespace montaro::transcribe::testing
