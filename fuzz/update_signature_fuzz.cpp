// Signature files of releases: one that reads has a one-line trusted comment of at most 1024
// bytes, and a release comment read from it is written back as the same text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/updater/release_signature.hpp"
#include "platform/updater/update_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::platform::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto signature = read_signature(text);
  if (!signature) {
    FUZZ_CHECK(signature.error().code() == UpdateError::bad_signature);
  } else {
    const std::string& comment = signature->trusted_comment;
    FUZZ_CHECK(comment.size() <= 1024);
    FUZZ_CHECK(comment.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos);
  }
  // The comment reader on its own, over the raw input.
  if (auto release = parse_release_comment(text)) {
    FUZZ_CHECK(release_comment_text(*release) == text);
    FUZZ_CHECK(release->file_name.find('/') == std::string::npos);
  }
  return 0;
}
