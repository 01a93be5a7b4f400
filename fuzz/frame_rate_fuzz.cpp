// What the prober prints about a clip, as the frame-rate readers take it: a rate is never
// negative or infinite, a video stream's rate is one the fraction reader gave, and anything
// refused is refused with the one sentence.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/checkout/probe_output.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::checkout;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto rate = parse_frame_rate(text)) {
    FUZZ_CHECK(std::isfinite(*rate) && *rate >= 0);
    FUZZ_CHECK(text.find_first_not_of("0123456789/") == std::string_view::npos);
    // As a stream's average rate it reads the same.
    const std::string output =
        R"({"streams":[{"codec_type":"video","avg_frame_rate":")" + std::string(text) + R"("}]})";
    const auto probe = read_probe_output(output);
    FUZZ_CHECK(probe && probe->video);
    FUZZ_CHECK(probe->video->fps == *rate || (*rate == 0 && probe->video->fps == 0));
  }

  const auto probe = read_probe_output(text);
  if (!probe) {
    FUZZ_CHECK(probe.error().full_text() == "FFmpeg's answer about this file wasn't understood.");
  } else if (probe->video) {
    FUZZ_CHECK(std::isfinite(probe->video->fps) && probe->video->fps >= 0);
  }
  return 0;
}
