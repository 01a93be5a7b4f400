// A thumbnail another PC sent, and the hash and document id it came with: whatever the bytes, an
// accepted PNG starts with the signature and a bounded IHDR, and no name made from the texts can
// leave the folder it is made in.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/shares/thumb_names.hpp"
#include "app/shares/thumb_png.hpp"
#include "fuzz/check.hpp"

namespace {

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (shares::is_thumb_png(bytes)) {
    FUZZ_CHECK(bytes.size() <= shares::k_thumb_max_bytes);
    FUZZ_CHECK(bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8));
    FUZZ_CHECK(bytes.substr(12, 4) == "IHDR");
    const std::uint32_t width = read_be32(bytes, 16);
    const std::uint32_t height = read_be32(bytes, 20);
    FUZZ_CHECK(width >= 1 && width <= shares::k_thumb_max_side);
    FUZZ_CHECK(height >= 1 && height <= shares::k_thumb_max_side);
  }
  const std::string_view text = bytes.substr(0, 300);
  const std::string name = shares::thumbs_work_name(text);
  FUZZ_CHECK(name.starts_with("thumbs-") || name.starts_with("thumbs."));
  FUZZ_CHECK(name.size() <= 240);
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || c == '.';
    FUZZ_CHECK(plain);
  }
  if (auto hash = shares::thumb_hash_of_path(text)) FUZZ_CHECK(shares::is_thumb_hash(*hash));
  return 0;
}
