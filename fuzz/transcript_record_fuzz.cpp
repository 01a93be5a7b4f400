// Transcript records and segment lines as the cache, other PCs' documents and the worker give
// them: whatever reads writes back to text that reads as the same record, and the writer's text
// is its own fixed point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/transcripts/transcript_record.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::transcripts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto record = transcript_from_json(text)) {
    const std::string written = transcript_to_json(*record);
    auto again = transcript_from_json(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *record);
    FUZZ_CHECK(transcript_to_json(*again) == written);
  }
  if (auto segment = segment_from_json(text)) {
    const std::string written = montaro::json::to_json(*segment);
    auto again = segment_from_json(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *segment);
  }
  return 0;
}
