// The media route's reading of a Range header against files of a few sizes: the span it gives
// always lies inside the file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "shell/detail/media_range.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::shell::detail;
  std::string_view header(reinterpret_cast<const char*>(data), size);
  for (std::uint64_t file_size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100},
                                  std::uint64_t{8} << 30, UINT64_MAX}) {
    auto span = media_span(usable_range(header), file_size);
    if (span.kind == MediaSpan::Kind::unsatisfiable) continue;
    FUZZ_CHECK(span.first <= span.last);
    FUZZ_CHECK(span.last < file_size);
  }
  (void)media_content_type(header);
  return 0;
}
