// Offload asks as other PCs write them: what reads writes back to a body that reads the same, and
// an ask taken for answering is of its id's nonce, of now, and names only safe relative paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/offload_ask_doc.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::storage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  constexpr std::int64_t now = 1'800'000'000;
  auto read = ask_from_json(text);
  if (!read) return 0;
  FUZZ_CHECK(read->items.size() <= k_max_ask_items);
  const std::string written = write_ask(*read);
  auto again = ask_from_json(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(write_ask(*again) == written);

  const std::string id = "offload-ask:17:" + read->nonce;
  if (auto ask = answerable_ask(id, text, now)) {
    FUZZ_CHECK(is_offload_nonce(ask->nonce));
    FUZZ_CHECK(ask->at >= now - k_max_ask_age_seconds && ask->at <= now + k_max_ask_ahead_seconds);
    FUZZ_CHECK(ask->items.size() <= read->items.size());
    for (const auto& item : ask->items) {
      FUZZ_CHECK(montaro::engine::blobs::safe_relative_path(item.path));
    }
  }
  return 0;
}
