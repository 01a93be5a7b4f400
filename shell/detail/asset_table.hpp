#pragma once
// The generated asset table (see tools/embed_assets.cpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace montaro::shell::detail {

struct StoredAsset {
  std::string_view path;                  // absolute page path, "/index.html"
  std::span<const unsigned char> stored;  // a raw brotli stream
  std::size_t served_size;
};

extern const StoredAsset k_assets[];
extern const std::size_t k_asset_count;
extern const char k_script_hash_source[];

}  // namespace montaro::shell::detail
