// Release archives: one that is taken has only relative paths inside the folder, stays within the
// limits, and lists its digest list with every file it names.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/check.hpp"
#include "platform/updater/release_archive.hpp"
#include "platform/updater/update_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::platform::updater;
  const ReleaseLimits limits{.max_entries = 64, .max_bytes = 1u << 20};
  auto entries = read_release_entries(std::span(data, size), limits);
  if (!entries) {
    FUZZ_CHECK(entries.error().code().category() == update_domain());
    return 0;
  }
  FUZZ_CHECK(entries->size() <= limits.max_entries);
  std::uint64_t total = 0;
  bool has_list = false;
  for (const ReleaseEntry& entry : *entries) {
    const std::string_view path = entry.path;
    FUZZ_CHECK(!path.empty() && !path.starts_with('/') && !path.ends_with('/'));
    FUZZ_CHECK(path.find("//") == std::string_view::npos);
    FUZZ_CHECK(path != ".." && !path.starts_with("../") && !path.ends_with("/..") &&
               path.find("/../") == std::string_view::npos);
    total += entry.size;
    has_list = has_list || (path == k_digest_list && entry.kind == EntryKind::file);
  }
  FUZZ_CHECK(total <= limits.max_bytes);
  FUZZ_CHECK(has_list);
  return 0;
}
