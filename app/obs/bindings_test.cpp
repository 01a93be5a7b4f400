/*
 * Checks the button rules from four sides: lists that are refused, lists that are cleaned, the
 * stored JSON form, and loading from settings. The first three call the pure functions directly;
 * the last fills a fresh test state and goes through load_bindings. Most tests are tables whose
 * rows run through one loop, so a new rule usually needs just a new row. The refusal messages are
 * compared word for word, so rewording a sentence means changing it here too.
 */
#include "app/obs/bindings.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_state.hpp"

namespace montaro::obs {
namespace {

// The tail shared by the refusals of keys that need Ctrl or Alt; each row puts the key's name in
// front.
const std::string k_add_ctrl =
    ": on its own it would stop working for typing. F13–F24 work on their own, and most macro "
    "pads can send them.";
const std::string k_cant_use =
    " as a key. Use a letter, a number, F1–F24, the number pad or the arrow keys.";

// The colour can be set so that a test can show cleaning drops it.
Binding undo_binding(std::string key, std::string label, std::string color = "") {
  return Binding{std::move(key), "undo", std::move(label), std::move(color)};
}

// Only the first of the four default buttons carries a key, so that key is all that differs
// between the fallback cases.
std::vector<Binding> defaults_with(std::string first_key) {
  return {flag_binding(first_key, "Flag", "Red"), flag_binding("", "Highlight", "Green"),
          flag_binding("", "Cut this", "Yellow"), undo_binding("", "Undo last flag")};
}

TEST(Bindings, RefusedListsNameTheFirstProblem) {
  // Each of these buttons also has a bad key, so the message about the limit proves that the count
  // is checked first.
  const std::vector<Binding> seventeen(17, undo_binding("bad key", ""));
  struct Case {
    const char* what;
    std::vector<Binding> list;
    std::string message;
  };
  // Some rows hold two faults to pin the order of the checks: F5 with the action "mark" is refused
  // for its key. Shift+A is refused under the name A, as Shift alone is not enough there. The row
  // with "Ctrl+" leaves the key's name empty, hence the two spaces in its message.
  const Case cases[] = {
      {"limit before any button", seventeen, "At most 16 buttons."},
      {"same key written two ways",
       {flag_binding("ctrl + alt + f9", "A", "Red"), flag_binding("Alt+Ctrl+F9", "B", "Red")},
       "Button 2: Ctrl+Alt+F9 is already on another button."},
      {"F5 alone",
       {flag_binding("F5", "A", "Red")},
       "Button 1: Add Ctrl or Alt to F5" + k_add_ctrl},
      {"A alone", {flag_binding("A", "A", "Red")}, "Button 1: Add Ctrl or Alt to A" + k_add_ctrl},
      {"Num5 alone",
       {flag_binding("Num5", "A", "Red")},
       "Button 1: Add Ctrl or Alt to Num5" + k_add_ctrl},
      {"Shift+A",
       {flag_binding("Shift+A", "A", "Red")},
       "Button 1: Add Ctrl or Alt to A" + k_add_ctrl},
      {"F0", {flag_binding("Ctrl+F0", "A", "Red")}, "Button 1: Montaro can't use F0" + k_cant_use},
      {"F05",
       {flag_binding("Ctrl+F05", "A", "Red")},
       "Button 1: Montaro can't use F05" + k_cant_use},
      {"F25",
       {flag_binding("Ctrl+F25", "A", "Red")},
       "Button 1: Montaro can't use F25" + k_cant_use},
      {"Esc",
       {flag_binding("Ctrl+Esc", "A", "Red")},
       "Button 1: Montaro can't use Esc" + k_cant_use},
      {"PgUp",
       {flag_binding("Ctrl+PgUp", "A", "Red")},
       "Button 1: Montaro can't use PgUp" + k_cant_use},
      {"empty key part",
       {flag_binding("Ctrl+", "A", "Red")},
       "Button 1: Montaro can't use " + k_cant_use},
      {"Cmd", {flag_binding("Cmd+F9", "A", "Red")}, "Button 1: Montaro doesn't know the key Cmd."},
      {"only undo buttons", {undo_binding("", "")}, "Keep at least one flag button."},
      {"empty list", {}, "Keep at least one flag button."},
      {"unknown action",
       {flag_binding("", "A", "Red"), Binding{"", "Flag", "B", "Red"}},
       "Button 2: unknown action."},
      {"key checked before action",
       {Binding{"F5", "mark", "A", "Red"}},
       "Button 1: Add Ctrl or Alt to F5" + k_add_ctrl},
      {"flag without a name",
       {flag_binding("", "   ", "Red")},
       "Button 1: give it a name. It becomes the marker's note."},
      {"lower-case colour", {flag_binding("", "A", "red")}, "Button 1: choose a marker colour."},
      {"space before colour", {flag_binding("", "A", " Red")}, "Button 1: choose a marker colour."},
      {"no colour", {flag_binding("", "A", "")}, "Button 1: choose a marker colour."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_bindings(c.list);
    // Stops the test here if the list was accepted, since there would be no error to read below.
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), c.message);
  }
}

TEST(Bindings, CleaningCanonicalisesKeysTrimsLabelsAndFillsUndo) {
  const std::string seventy(70, 'x');
  // Cutting at 60 characters keeps the first "é" whole, 61 bytes in all; a cut at 60 bytes would
  // split it.
  const std::string accented = std::string(59, 'a') + "éé";  // 61 characters, 63 bytes
  // The 70 x's are trimmed before the cut, or the two leading spaces would use up two of the 60
  // characters. In "ctrl+num+" the last plus belongs to the key's name and is no separator. The
  // last label is 61 characters long, and its 60th is a space.
  const std::vector<Binding> given = {
      flag_binding(" control+alt+F9 ", "  " + seventy + "  ", "Lavender"),
      flag_binding("   ", accented, "Sky"),
      flag_binding("F13", "Thirteen", "Red"),
      flag_binding("shift+f20", "Twenty", "Cocoa"),
      flag_binding("ctrl+num+", "Plus", "Mint"),
      undo_binding("alt+z", "  ", "Red"),
      undo_binding("", " Take back ", "Blue"),
      flag_binding("", std::string(59, 'b') + " c", "Red"),
  };
  // Both undo buttons lose their colour, and the blank label gets the standard caption. The last
  // label ends up with 59 characters, because the space left at the end by the cut is trimmed as
  // well.
  const std::vector<Binding> expected = {
      flag_binding("Ctrl+Alt+F9", std::string(60, 'x'), "Lavender"),
      flag_binding("", std::string(59, 'a') + "é", "Sky"),
      flag_binding("F13", "Thirteen", "Red"),
      flag_binding("Shift+F20", "Twenty", "Cocoa"),
      flag_binding("Ctrl+Num+", "Plus", "Mint"),
      undo_binding("Alt+Z", "Undo last flag"),
      undo_binding("", "Take back"),
      flag_binding("", std::string(59, 'b'), "Red"),
  };
  auto checked = check_bindings(given);
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(*checked, expected);
  // Cleaning a clean list must give the same list, so that loading and saving again never changes
  // the buttons.
  EXPECT_EQ(check_bindings(*checked).value(), expected);
  // Sixteen buttons is within the limit.
  EXPECT_TRUE(check_bindings(std::vector<Binding>(16, flag_binding("", "F", "Red"))).ok());
}

TEST(Bindings, StoredTextReadsStrictly) {
  struct Case {
    const char* text;
    bool ok;
  };
  // White space around the array and unknown members are accepted, and a missing key reads as "".
  // More text after the array, a missing or repeated action, a label that is null or a number, and
  // a single object in place of the array are refused. "[]" is valid JSON but fails the rule that
  // one flag button must remain.
  const Case cases[] = {
      {R"([{"key":"Ctrl+Alt+F9","action":"flag","label":"Flag","color":"Red"}])", true},
      {" \n[{\"action\":\"flag\",\"label\":\"F\",\"color\":\"Red\",\"extra\":1}]\t", true},
      {R"([{"action":"flag","label":"F","color":"Red"}] [])", false},
      {R"([{"action":"flag","label":"F","color":"Red"}]x)", false},
      {R"([{"key":"Ctrl+Alt+F9","label":"Flag","color":"Red"}])", false},
      {R"([{"action":"flag","action":"flag","label":"F","color":"Red"}])", false},
      {R"([{"action":"flag","label":null,"color":"Red"}])", false},
      {R"([{"action":"flag","label":7,"color":"Red"}])", false},
      {R"({"action":"flag","label":"F","color":"Red"})", false},
      {"[]", false},
      {"", false},
      {"[", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_stored_bindings(c.text).ok(), c.ok);
  }
}

TEST(Bindings, WrittenFormIsCompactAndReadsBack) {
  // Already in clean form, so the check made while reading leaves it alone and it can be compared
  // with what comes back.
  const std::vector<Binding> list = {flag_binding("Ctrl+Alt+F9", "Flag", "Red"),
                                     undo_binding("", "Undo last flag")};
  const std::string text = bindings_json(list);
  // Pins the order of the members and shows that empty ones are written as "" rather than left
  // out.
  EXPECT_EQ(text, R"([{"key":"Ctrl+Alt+F9","action":"flag","label":"Flag","color":"Red"},)"
                  R"({"key":"","action":"undo","label":"Undo last flag","color":""}])");
  EXPECT_EQ(read_stored_bindings(text).value(), list);
}

TEST(Bindings, EveryBrokenStoredValueFallsBackToTheDefaultButtons) {
  struct Case {
    const char* what;
    std::optional<std::string> keys;
    std::optional<std::string> older_key;
    std::vector<Binding> expected;
  };
  // The older single key goes onto the first default button, and only when the list can't be used.
  // "alt+f8" arrives there as Alt+F8, while "F5" is refused alone and gives way to Ctrl+Shift+F9.
  // A usable list wins over the older key and is cleaned on the way: "ctrl+1" becomes Ctrl+1 and "
  // One " becomes One.
  const Case cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, defaults_with("Ctrl+Shift+F9")},
      {"empty array", "[]", std::nullopt, defaults_with("Ctrl+Shift+F9")},
      {"invalid JSON", "[{", std::nullopt, defaults_with("Ctrl+Shift+F9")},
      {"unknown action", R"([{"action":"mark","label":"F","color":"Red"}])", std::nullopt,
       defaults_with("Ctrl+Shift+F9")},
      {"older key used", std::nullopt, "alt+f8", defaults_with("Alt+F8")},
      {"older key with broken list", "nope", "alt+f8", defaults_with("Alt+F8")},
      {"older console key kept as stored", std::nullopt, "ctrl+alt+f9",
       defaults_with("Ctrl+Alt+F9")},
      {"older key refused alone", std::nullopt, "F5", defaults_with("Ctrl+Shift+F9")},
      {"saved list wins over older key",
       R"([{"key":"ctrl+1","action":"flag","label":" One ","color":"Red"}])",
       "alt+f8",
       {flag_binding("Ctrl+1", "One", "Red")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh state for each row, so no setting carries over from the one before.
    test::TestState t;
    if (c.keys) t.set("obs_keys", *c.keys);
    if (c.older_key) t.set("obs_hotkey", *c.older_key);
    EXPECT_EQ(load_bindings(*t.state), c.expected);
    // Never written back.
    EXPECT_EQ(t.text("SELECT value FROM settings WHERE key = 'obs_keys'"), c.keys.value_or("none"));
  }
}

}  // namespace
}  // namespace montaro::obs
