#pragma once
// Bundle files of the tests' own contents, in the form an export writes them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/prefs_files.hpp"
#include "base/base64.hpp"

namespace montaro::prefs::testing {

inline std::string b64(std::string_view text) {
  return base::base64_encode(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline BundleFile file_of(std::string name, std::string_view contents) {
  return {std::move(name), sha256_hex(contents), b64(contents)};
}

}  // namespace montaro::prefs::testing
