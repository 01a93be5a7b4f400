// What the prober prints about a clip, as the probe builder takes it: a rate is finite and above
// 0, a stream's rate is one the fraction reader gave, an answer refused is refused with the one
// sentence, and every probe built is written and read back as the same record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/media/probe.hpp"
#include "app/media/probe_output.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::media;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto rate = parse_frame_rate(text)) {
    FUZZ_CHECK(std::isfinite(*rate) && *rate > 0);
    FUZZ_CHECK(text.find('/') != std::string_view::npos);
    // As a stream's average rate it reads the same, when the text is a JSON string's content.
    if (text.find_first_of("\"\\") == std::string_view::npos &&
        text.find_first_of(std::string_view("\0\n\r\t", 4)) == std::string_view::npos) {
      const std::string answer =
          R"({"streams":[{"codec_type":"video","avg_frame_rate":")" + std::string(text) + R"("}]})";
      const auto probe = probe_from_answer(answer);
      if (probe) {
        FUZZ_CHECK(probe->video && probe->video->fps == *rate);
      }
    }
  }

  const auto probe = probe_from_answer(text);
  if (!probe) {
    FUZZ_CHECK(probe.error().full_text() == k_answer_not_understood);
    return 0;
  }
  if (probe->video) {
    FUZZ_CHECK(std::isfinite(probe->video->fps) && probe->video->fps >= 0);
  }
  const auto back = read_probe(probe_json(*probe));
  FUZZ_CHECK(back && *back == *probe);
  return 0;
}
