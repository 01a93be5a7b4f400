// Holdings documents as other PCs write them: what reads stays within the bounds, holds only safe
// relative paths, and writes back to a body that reads as the same holdings.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/holdings_doc.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::storage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = holdings_from_json(text);
  if (!read) return 0;
  FUZZ_CHECK(read->folders.size() <= k_max_holdings_folders);
  FUZZ_CHECK(!read->partial || !read->partial->empty());
  FUZZ_CHECK(!read->partial || read->partial->size() <= k_max_holdings_folders);
  if (read->partial) {
    for (const auto& [doc_id, paths] : *read->partial) {
      for (const auto& path : paths) FUZZ_CHECK(montaro::engine::blobs::safe_relative_path(path));
    }
  }
  const std::string written = write_holdings(*read);
  auto again = holdings_from_json(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(same_holdings(*again, *read));
  FUZZ_CHECK(write_holdings(*again) == written);
  return 0;
}
