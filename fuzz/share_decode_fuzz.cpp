// Shared transcript bodies as other PCs' documents give them: whatever decodes is a finished
// record of the asked key marked as from another PC, and its own body decodes to it again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/transcripts/share_doc_body.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::transcripts;
  static const std::string key(64, 'a');
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto record = decode_transcript_doc(body, key)) {
    FUZZ_CHECK(record->key == key);
    FUZZ_CHECK(record->status == TranscriptStatus::done);
    FUZZ_CHECK(record->version == k_transcript_version);
    FUZZ_CHECK(record->from_other_pc && record->shared_in.empty() && !record->error);
    const auto again_body = encode_transcript_doc(*record);
    FUZZ_CHECK(again_body.has_value());
    const auto again = decode_transcript_doc(*again_body, key);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *record);
  }
  return 0;
}
