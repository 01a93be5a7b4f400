#pragma once
// One file of a share's catalog as tests list it. An announcement drops entries whose BLAKE3 is
// not 64 hex digits, so `hash` is one hex digit that fills all 64.

#include <cstdint>
#include <string>

#include "app/shares/announcement.hpp"

namespace montaro::test {

inline shares::CatalogItem catalog_item(std::string path, std::uint64_t size, char hash = 'b',
                                        std::string sha256 = "") {
  shares::CatalogItem item;
  item.path = std::move(path);
  item.size = size;
  item.blake3 = std::string(64, hash);
  item.sha256 = std::move(sha256);
  return item;
}

}  // namespace montaro::test
