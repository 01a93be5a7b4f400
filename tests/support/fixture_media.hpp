#pragma once
// Fixture media made by the `ffmpeg` program, and what tests read back of a PNG. Tests that need
// media fail when the program is missing: it is part of what the tests run on.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.hpp"

namespace montaro::test {

inline bool have_ffmpeg() {
  static const bool found = std::system("ffmpeg -version >/dev/null 2>&1") == 0;
  return found;
}

// Runs `ffmpeg <args> <out>`; true when it made the file. Paths hold no quote.
inline bool make_media(const std::string& args, const std::filesystem::path& out) {
  std::filesystem::create_directories(out.parent_path());
  const std::string command = "ffmpeg -nostdin -loglevel error -y " + args + " '" + out.string() + "'";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(out);
}

// A short test-pattern video of `width` × `height`, e.g. codec "libx264" or "mpeg4".
inline bool make_video(const std::filesystem::path& out, int width, int height,
                       const std::string& codec = "mpeg4", const std::string& pattern = "testsrc") {
  return make_media("-f lavfi -i " + pattern + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                        ":rate=10 -t 1 -an -c:v " + codec + " -pix_fmt yuv420p",
                    out);
}

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// The chunks of a PNG in order; none when the signature or a chunk length is wrong.
inline std::optional<std::vector<PngChunk>> png_chunks(const std::string& bytes) {
  static const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.compare(0, signature.size(), signature) != 0) return std::nullopt;
  std::vector<PngChunk> chunks;
  std::size_t at = signature.size();
  auto u32 = [&](std::size_t i) {
    return (std::uint32_t(std::uint8_t(bytes[i])) << 24) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[i + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[i + 3]));
  };
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = u32(at);
    if (at + 12 + length > bytes.size()) return std::nullopt;
    PngChunk chunk{bytes.substr(at + 4, 4), {}};
    chunk.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  if (at != bytes.size()) return std::nullopt;
  return chunks;
}

// The picture as RGBA bytes, decoded by ffmpeg (not by the encoder under test).
inline std::optional<std::string> png_rgba(const std::filesystem::path& png, const std::filesystem::path& scratch) {
  const auto raw = scratch / (png.filename().string() + ".rgba");
  if (!make_media("-i '" + png.string() + "' -f rawvideo -pix_fmt rgba", raw)) return std::nullopt;
  return read_file(raw);
}

}  // namespace montaro::test
