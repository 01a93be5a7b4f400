// A program's bytes as the version reader takes them: it answers four decimal numbers of 16 bits
// each, or nothing, and since it reads only pieces it checked against the end, bytes added after
// an image that gave a version don't change it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/resolve/pe_version.hpp"
#include "fuzz/check.hpp"

namespace {

void check_form(const std::string& version) {
  std::size_t parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = version.find('.', at);
    const std::string part = version.substr(at, dot == std::string::npos ? dot : dot - at);
    FUZZ_CHECK(!part.empty() && part.size() <= 5);
    FUZZ_CHECK(part.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(part == "0" || part[0] != '0');
    FUZZ_CHECK(std::stoul(part) <= 0xFFFF);
    ++parts;
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  FUZZ_CHECK(parts == 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto version = montaro::resolve::pe_file_version(std::span(data, size));
  if (!version) return 0;
  check_form(*version);
  std::vector<std::uint8_t> longer(data, data + size);
  longer.resize(size + 4096, 0xCC);
  FUZZ_CHECK(montaro::resolve::pe_file_version(longer) == version);
  return 0;
}
