// Offload answers as other PCs write them: what reads writes back to a body that reads the same,
// and an answer taken for a check is of that check's nonce and names only safe relative paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/offload_answer_doc.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::storage;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = answer_from_json(text);
  if (!read) return 0;
  FUZZ_CHECK(read->confirmed.size() <= k_max_ask_items);
  const std::string written = write_answer(*read);
  auto again = answer_from_json(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *read);
  FUZZ_CHECK(write_answer(*again) == written);

  const std::string id = "offload-ok:9:" + read->nonce;
  if (auto answer = answer_to_check(id, text, read->nonce)) {
    FUZZ_CHECK(answer->nonce == read->nonce);
    for (const auto& file : answer->confirmed) {
      FUZZ_CHECK(montaro::engine::blobs::safe_relative_path(file.path));
    }
  }
  return 0;
}
