// The test-only setting that hides the system's copy of the player library.

#include <gtest/gtest.h>

#include "app/review/player/mpv_api.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::review::player {
namespace {

TEST(MpvPlacesSetting, EmptyHidesTheSystemLibrary) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", false}, {"1", true}};
  for (const auto& [value, system] : cases) {
    test::EnvGuard set(k_system_mpv_variable, value);
    test::EnvGuard no_folder("MONTARO_MPV_DIR", std::nullopt);
    const MpvPlaces places = mpv_places(nullptr);
    EXPECT_EQ(places.system, system) << value.value_or("(unset)");
    if (!system) {
      EXPECT_FALSE(static_cast<bool>(load_mpv_now(places)));
    }
  }
}

}  // namespace
}  // namespace montaro::review::player
