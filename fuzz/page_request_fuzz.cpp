// The loopback page host's reading of a request, as any local program may send it: the bytes
// give a request, a refusal with a 4xx status, or nothing, and routing what was read never fails.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz/check.hpp"
#include "shell/detail/page_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::shell::detail;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = read_request(bytes);
  if (const auto* refusal = std::get_if<Refusal>(&read)) {
    FUZZ_CHECK(refusal->status >= 400 && refusal->status < 500);
    FUZZ_CHECK(!refusal->text.empty());
  } else if (const auto* got = std::get_if<ReadRequest>(&read)) {
    FUZZ_CHECK(got->size > 0 && got->size <= size);
    (void)route_request(got->request.method, got->request.target, "0123456789abcdef0123456789abcdef");
  }
  return 0;
}
