// The test run's model host file: any text reads to a host with checkable digests or is refused.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/transcripts/model_host_file.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto host = montaro::transcripts::model_host_from_json(text)) {
    FUZZ_CHECK(host->speech.sha256.size() == 64 && host->vad.sha256.size() == 64);
    FUZZ_CHECK(host->read_timeout.count() > 0 && host->connect_timeout.count() > 0);
  }
  return 0;
}
