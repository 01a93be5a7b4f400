// Version-file names as they come from folders and other PCs' catalogs: classifying one never
// fails, and a name built for a new version is one safe file name of the kind it was built for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "app/checkout/versions/version_names.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::checkout;

bool ends_with_ascii_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

// The whole input is one name to classify; split at its first NUL it is also a project name and a
// person, with the bytes after the second NUL choosing the number and the clash counter.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const VersionFileKind kind = version_file_kind(input);
  if (kind == VersionFileKind::folder) FUZZ_CHECK(ends_with_ascii_case(input, ".montaro-resolve"));
  if (kind == VersionFileKind::drp) FUZZ_CHECK(ends_with_ascii_case(input, ".drp"));
  if (kind != VersionFileKind::none) FUZZ_CHECK(input.rfind('.') != 0);

  const std::size_t first = input.find('\0');
  const std::string_view project = input.substr(0, first);
  std::string_view person;
  std::string_view rest;
  if (first != std::string_view::npos) {
    person = input.substr(first + 1);
    const std::size_t second = person.find('\0');
    if (second != std::string_view::npos) {
      rest = person.substr(second + 1);
      person = person.substr(0, second);
    }
  }
  std::uint64_t number = 0;
  std::uint32_t clash = 0;
  if (!rest.empty()) std::memcpy(&number, rest.data(), std::min(rest.size(), sizeof number));
  if (rest.size() > sizeof number) {
    std::memcpy(&clash, rest.data() + sizeof number,
                std::min(rest.size() - sizeof number, sizeof clash));
  }

  const std::string stem = version_stem(project, number, person);
  FUZZ_CHECK(!stem.empty());
  FUZZ_CHECK(stem.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  FUZZ_CHECK(stem.back() != '.' && stem.back() != ' ');
  for (const std::string_view extension : {k_pack_extension, k_drp_extension}) {
    const std::string name = version_file_name(stem, extension, clash);
    FUZZ_CHECK(name.find_first_of(std::string_view("/\0", 2)) == std::string::npos);
    FUZZ_CHECK(version_file_kind(name) == extension_kind(extension));
    FUZZ_CHECK(name.starts_with(stem));
  }
  return 0;
}
