// Review notes logs as other PCs write them: whatever reads writes back to text that reads as the
// same log, with an empty id and nothing unreadable, and the writer's text is its own fixed point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/review/review_log.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::review;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto log = parse_log(text);
  if (!log) return 0;
  FUZZ_CHECK(log->id.empty());
  FUZZ_CHECK(!log->unreadable);
  std::string written = "x";
  write_log(*log, written);
  FUZZ_CHECK(written.starts_with("x"));
  written.erase(0, 1);
  auto again = parse_log(written);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *log);
  std::string rewritten;
  write_log(*again, rewritten);
  FUZZ_CHECK(rewritten == written);
  return 0;
}
