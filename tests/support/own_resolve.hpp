#pragma once
// Resolve's folders on this PC for as long as the fixture lives: an empty LUT folder, and a
// Support folder without its Fusion folder. Programs started meanwhile inherit them.

#include <filesystem>

#include "tests/support/test_support.hpp"

namespace montaro::test {

struct OwnResolve {
  OwnResolve() {
    std::filesystem::create_directories(resolve / "LUT");
    std::filesystem::create_directories(resolve / "Support");
  }
  TempDir resolve;
  EnvGuard lut{"MONTARO_RESOLVE_LUT", (resolve / "LUT").string()};
  EnvGuard support{"MONTARO_RESOLVE_SUPPORT", (resolve / "Support").string()};
};

}  // namespace montaro::test
