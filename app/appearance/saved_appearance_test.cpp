/*
 * Checks how saved text is read and what answer comes of it: first on the plain functions, through
 * two tables of cases, then through window_appearance with a test state behind it. Answers are
 * compared as whole JSON texts, so the field names and their order are held fixed too. The last
 * test expects null for the desktop, which is what desktop_transparency gives here.
 */
#include "app/appearance/saved_appearance.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/appearance/appearance.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::appearance {
namespace {

struct Case {
  // Becomes part of the gtest test name, so it has to be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // None stands for a setting that was never saved.
  std::optional<std::string> stored;
  std::optional<bool> desktop;
  std::string answer;
};

// The start of an answer, up to the comma; a case adds the desktop's part. Its `reduce` is false,
// so it fits a desktop with transparency on or unknown, while the case with transparency off has
// to spell out its own.
const std::string k_defaults_following =
    R"({"colourway":"slate","glass":60,"reduce":false,"followsWindows":true,)";

class AppearanceTable : public ::testing::TestWithParam<Case> {};

TEST_P(AppearanceTable, AnswersAsTheSavedValueAndTheDesktopSay) {
  const Case& c = GetParam();
  // Only a view into the case's string, which the parameter keeps alive for the whole test.
  std::optional<std::string_view> text;
  if (c.stored) text = *c.stored;
  EXPECT_EQ(json::to_json(appearance_answer(read_saved_appearance(text), c.desktop)), c.answer);
}

// The saved choice and the desktop are set against each other in both directions. In
// SavedReduceNullFollows the null counts as no choice, so the desktop's false decides: `reduce`
// becomes true and `followsWindows` stays true. In SavedFalseAgainstDesktopOff the same desktop
// loses to the saved false.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppearanceTable,
    ::testing::Values(
        Case{"NothingSavedTransparencyOn", std::nullopt, true,
             k_defaults_following + R"("windowsTransparency":true,"mica":false})"},
        Case{"NothingSavedTransparencyOff", std::nullopt, false,
             R"({"colourway":"slate","glass":60,"reduce":true,"followsWindows":true,)"
             R"("windowsTransparency":false,"mica":false})"},
        Case{"NothingSavedNoSetting", std::nullopt, std::nullopt,
             k_defaults_following + R"("windowsTransparency":null,"mica":false})"},
        Case{"SavedWinsOverTheDesktop", R"({"colourway":"dusk","glass":100,"reduce":true})", true,
             R"({"colourway":"dusk","glass":100,"reduce":true,"followsWindows":false,)"
             R"("windowsTransparency":true,"mica":false})"},
        Case{"SavedFalseAgainstDesktopOff", R"({"colourway":"teal","glass":0,"reduce":false})",
             false,
             R"({"colourway":"teal","glass":0,"reduce":false,"followsWindows":false,)"
             R"("windowsTransparency":false,"mica":false})"},
        Case{"SavedReduceNullFollows", R"({"colourway":"ember","glass":30,"reduce":null})", false,
             R"({"colourway":"ember","glass":30,"reduce":true,"followsWindows":true,)"
             R"("windowsTransparency":false,"mica":false})"},
        Case{"SavedReduceAbsentFollows", R"( {"glass":30,"colourway":"frost","other":[1]} )", true,
             R"({"colourway":"frost","glass":30,"reduce":false,"followsWindows":true,)"
             R"("windowsTransparency":true,"mica":false})"}),
    [](const ::testing::TestParamInfo<Case>& entry) { return std::string(entry.param.name); });

// One bad field gives all three defaults, the saved `reduce` among them.
class UnreadableSaved : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableSaved, GivesTheDefaultsWhole) {
  // Compares all three fields, so a record kept in part would show.
  EXPECT_EQ(read_saved_appearance(std::string_view(GetParam())), SavedAppearance{});
}

// The glass values fail at different steps: 101 and 255 fit the field and fall at the range check,
// 256 and -1 fail while being read. A number with a fraction, a repeated key, text after the
// object and an array in place of an object are refused as well. "Dusk" shows that the colour
// scheme's case counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableSaved,
    ::testing::Values(R"({"colourway":"Dusk","glass":40,"reduce":true})",
                      R"({"colourway":"dusk","glass":101,"reduce":true})",
                      R"({"colourway":"dusk","glass":255,"reduce":true})",
                      R"({"colourway":"dusk","glass":256,"reduce":true})",
                      R"({"colourway":"dusk","glass":-1,"reduce":true})",
                      R"({"colourway":"dusk","glass":40.0,"reduce":true})",
                      R"({"colourway":"dusk","glass":"40","reduce":true})",
                      R"({"colourway":"dusk","reduce":true})", R"({"glass":40,"reduce":true})",
                      R"({"colourway":"dusk","glass":40,"reduce":"yes"})",
                      R"({"colourway":"dusk","glass":40,"glass":41,"reduce":true})",
                      R"({"colourway":"dusk","glass":40,"reduce":true} x)", R"(["dusk",40,true])",
                      "", "null", "not json"));

TEST(SavedAppearance, AWholeValidRecordIsKept) {
  // The fields may come in any order, and 100 is still inside the range.
  EXPECT_EQ(read_saved_appearance(
                std::string_view(R"({"reduce":false,"glass":100,"colourway":"graphite"})")),
            (SavedAppearance{"graphite", 100, false}));
  // The lower end of the glass range, and a `reduce` left out, which reads as no choice made.
  EXPECT_EQ(read_saved_appearance(std::string_view(R"({"colourway":"forest","glass":0})")),
            (SavedAppearance{"forest", 0, std::nullopt}));
}

TEST(WindowAppearance, ReadsTheSettingAndAnswersTheSameTwice) {
  test::TestState t;
  // Nothing is stored yet, so this is the answer of a first start.
  const std::string defaults = json::to_json(window_appearance(*t.state));
  EXPECT_EQ(defaults, k_defaults_following + R"("windowsTransparency":null,"mica":false})");
  t.set("appearance", R"({"colourway":"dusk","glass":100,"reduce":true})");
  const std::string saved = json::to_json(window_appearance(*t.state));
  EXPECT_EQ(saved, R"({"colourway":"dusk","glass":100,"reduce":true,"followsWindows":false,)"
                   R"("windowsTransparency":null,"mica":false})");
  // Asked again with nothing changed in between: reading must leave the stored value as it was.
  EXPECT_EQ(json::to_json(window_appearance(*t.state)), saved);
}

}  // namespace
}  // namespace montaro::appearance
