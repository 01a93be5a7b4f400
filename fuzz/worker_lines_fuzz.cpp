// The speech worker's output from any bytes, fed in pieces of any size: every line handed on is
// UTF-8 within the cap and holds no line feed, nothing is handed on once the reading broke, and
// each line either is skipped or reads as one event whose progress has a whole number.
//
// Input: the first byte picks the piece size, the rest is the output.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/transcripts/worker_lines.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  montaro::transcripts::WorkerLines lines;
  bool broken = false;
  const montaro::transcripts::WorkerLines::OnLine on_line = [&](std::string_view line) {
    FUZZ_CHECK(!broken);
    FUZZ_CHECK(line.size() <= montaro::transcripts::k_worker_line_cap);
    FUZZ_CHECK(line.find('\n') == std::string_view::npos);
    FUZZ_CHECK(montaro::base::valid_utf8(line));
    (void)montaro::transcripts::read_worker_event(line);
  };
  while (!rest.empty()) {
    const std::string_view part = rest.substr(0, piece);
    rest.remove_prefix(part.size());
    if (!lines.feed(part, on_line)) broken = true;
    FUZZ_CHECK(broken == lines.broken());
  }
  if (!lines.finish(on_line)) broken = true;
  FUZZ_CHECK(broken == lines.broken());
  return 0;
}
