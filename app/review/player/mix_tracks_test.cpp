// The graphs of the sound track mix, and the order in which a player is given them, against a
// library stand-in that records and refuses what it is told.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/review/player/mix_tracks.hpp"

namespace montaro::review::player {
namespace {

TEST(MixGraphs, TextsByTrackCount) {
  struct Case {
    std::vector<double> volumes;
    std::string filter;
    std::string sound;
  };
  // One track passes through anull without resampling, merging or pan. From two tracks on, track k
  // reads merged channels 2k-2 and 2k-1, so the third takes c4 and c5. The texts are compared
  // whole, so a changed separator or order fails too.
  const Case cases[] = {
      {{}, "", ""},
      {{0.25}, "@mix:lavfi=[volume@t1=0.250]", "[aid1]anull[ao]"},
      {{1, 0.5},
       "@mix:lavfi=[asplit=2[s1][s2];[s1]pan=stereo|c0=c0|c1=c1,volume@t1=1.000[o1];[s2]pan=stereo|"
       "c0=c2|c1=c3,volume@t2=0.500[o2];[o1][o2]amix=inputs=2:normalize=0]",
       "[aid1]aresample=48000,aformat=channel_layouts=stereo[a1];[aid2]aresample=48000,aformat="
       "channel_layouts=stereo[a2];[a1][a2]amerge=inputs=2[ao]"},
      {{0, 2, -1},
       "@mix:lavfi=[asplit=3[s1][s2][s3];[s1]pan=stereo|c0=c0|c1=c1,volume@t1=0.000[o1];[s2]pan="
       "stereo|c0=c2|c1=c3,volume@t2=2.000[o2];[s3]pan=stereo|c0=c4|c1=c5,volume@t3=-1.000[o3];"
       "[o1][o2][o3]amix=inputs=3:normalize=0]",
       "[aid1]aresample=48000,aformat=channel_layouts=stereo[a1];[aid2]aresample=48000,aformat="
       "channel_layouts=stereo[a2];[aid3]aresample=48000,aformat=channel_layouts=stereo[a3];"
       "[a1][a2][a3]amerge=inputs=3[ao]"},
  };
  for (const Case& c : cases) {
    const MixGraphs graphs = mix_graphs(c.volumes);
    EXPECT_EQ(graphs.filter, c.filter) << c.volumes.size() << " tracks";
    EXPECT_EQ(graphs.sound, c.sound) << c.volumes.size() << " tracks";
  }
}

// The finite check runs before the clamp, so infinity gives 0.000 and not the upper bound, while
// -1e300 is finite and stops at -1e9. -0.0001 is first printed as -0.000 and then loses its sign.
TEST(MixGraphs, NumbersWithThreeDecimals) {
  const std::pair<double, std::string> cases[] = {
      {1, "1.000"},
      {0.25, "0.250"},
      {0.0004, "0.000"},
      {0.0006, "0.001"},
      {-0.0001, "0.000"},
      {12.3456, "12.346"},
      {-3, "-3.000"},
      // What isn't a plain number never reaches the library as such.
      {std::numeric_limits<double>::quiet_NaN(), "0.000"},
      {std::numeric_limits<double>::infinity(), "0.000"},
      {-1e300, "-1000000000.000"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(three_decimals(value), text) << value;
}

// The stand-in library: every property set in order, and the values it refuses.
struct Library {
  // Holds refused values too, since set_property records before it looks for a refusal; that makes
  // a failed first try visible.
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> refused;
};
// The table holds plain function pointers with no room for context, so set_property finds its
// recorder here. It must point to a live Library before a call that sets a property.
Library* library = nullptr;

// Refusal goes by the value alone, whatever the property's name. The status only has to be
// negative for set_mpv_property to report a failure.
int set_property(mpv_handle*, const char* name, const char* value) {
  library->set.emplace_back(name, value);
  for (const std::string& refused : library->refused)
    if (refused == value) return -7;
  return 0;
}
const char* error_text(int) { return "property unavailable"; }

// The other entries stay null, so these tests also need mix_tracks to use nothing but these two.
MpvApi stand_in() {
  MpvApi api{};
  api.set_property_string = set_property;
  api.error_string = error_text;
  return api;
}

TEST(MixTracks, SetsTheFilterThenTheGraphWithItsFallback) {
  const MixGraphs two = mix_graphs({1, 0.5});
  const std::string with_picture = two.sound + std::string(k_picture_graph);
  struct Case {
    const char* name;
    std::vector<std::string> refused;
    std::vector<std::string> tried;  // the property names, in order
    std::string error;
    ClipPicture picture = ClipPicture::unknown;
  };
  // A refused picture graph leaves no error when the sound graph is then taken; when both are
  // refused, the second refusal is the one returned. A refused filter ends the run before any
  // graph is set.
  const Case cases[] = {
      {"accepted", {}, {"af", "lavfi-complex"}, ""},
      {"known picture", {}, {"af", "lavfi-complex"}, "", ClipPicture::present},
      // Known to have none: the sound graph alone, never the one that would be taken and then
      // refuse the clip at its load.
      {"known without picture", {}, {"af", "lavfi-complex"}, "", ClipPicture::absent},
      {"known without picture, refused",
       {two.sound},
       {"af", "lavfi-complex"},
       "mpv lavfi-complex: property unavailable",
       ClipPicture::absent},
      {"no picture", {with_picture}, {"af", "lavfi-complex", "lavfi-complex"}, ""},
      {"neither graph",
       {with_picture, two.sound},
       {"af", "lavfi-complex", "lavfi-complex"},
       "mpv lavfi-complex: property unavailable"},
      {"filter refused", {two.filter}, {"af"}, "mpv af: property unavailable"},
  };
  const MpvApi api = stand_in();
  for (const Case& c : cases) {
    // A fresh recorder for each row, so that the counts and positions below belong to one call.
    Library recorded{{}, c.refused};
    library = &recorded;
    const base::Status outcome = mix_tracks(api, nullptr, {1, 0.5}, c.picture);
    EXPECT_EQ(outcome ? "" : outcome.error().message(), c.error) << c.name;
    std::vector<std::string> tried;
    for (const auto& [name, value] : recorded.set) tried.push_back(name);
    EXPECT_EQ(tried, c.tried) << c.name;
    // The row with the refused filter records only af, so there is no second entry to look at.
    if (recorded.set.size() >= 2) {
      EXPECT_EQ(recorded.set[1].second, c.picture == ClipPicture::absent ? two.sound : with_picture)
          << c.name;
    }
    // A third entry exists only after the picture graph was refused, and it must be the sound part
    // alone.
    if (recorded.set.size() == 3) {
      EXPECT_EQ(recorded.set[2].second, two.sound) << c.name;
    }
  }
  // Empty volumes return before the first property is set, so even the filter is left as it was.
  Library none;
  library = &none;
  EXPECT_TRUE(mix_tracks(api, nullptr, {}));
  EXPECT_TRUE(none.set.empty());
  // The recorder is a local of this test, so the pointer would dangle once the test returns.
  library = nullptr;
}

}  // namespace
}  // namespace montaro::review::player
