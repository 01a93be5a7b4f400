/*
 * Checks the settings against a real settings table: how stored texts are read, what a save writes
 * and which services it wakes. Each test, or each case where saved state matters, builds its own
 * application state, so nothing carries over between them. Stored rows are read directly to see
 * their raw form, while the settings reader shows what the link would get. The wake-ups are looked
 * at after a save to tell a completed one from a refused or failed one.
 */
#include "app/obs/obs_settings.hpp"

#include <gtest/gtest.h>

#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/obs_state.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::obs {
namespace {

// Gives the raw stored text, still protected for a password, and "none" when the key has no row.
std::string settings_value(test::TestState& t, const std::string& key) {
  return t.text("SELECT value FROM settings WHERE key = '" + key + "'");
}

// Whether each of the three wake-ups was raised since the last look.
std::vector<bool> wakes(test::TestState& t) {
  // Taking a signal also clears it, so a second look sees only what was raised in between.
  ObsTables& tables = obs_tables(*t.state);
  return {tables.obs_settings_changed.take(), tables.hotkeys_changed.take(),
          tables.dock_settings_changed.take()};
}

TEST(ObsSettings, PortTexts) {
  // One "+" and any number of zeros are dropped before the range check, so a long run of zeros is
  // fine but 65536 is not. Spaces, a minus sign and a second "+" are refused, and a lone "+" has
  // no digits left to read.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"4455", 4455},      {"+4456", 4456},     {"04456", 4456},     {"65535", 65535},
      {"0", 0},            {"+0", 0},           {"00000000004455", 4455},
      {"", std::nullopt},  {"+", std::nullopt}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {" 4455", std::nullopt}, {"4455 ", std::nullopt},
      {"45a", std::nullopt}, {"++1", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_port_text(text), port);
  }
}

TEST(ObsSettings, StoredValuesReadAsTheLinkUsesThem) {
  struct Case {
    std::optional<std::string> enabled;
    std::optional<std::string> port;
    bool on;
    std::uint16_t read_port;
  };
  // The two settings fall back separately: "yes" turns the link off and "45a" gives 4455. A stored
  // "0" is a valid port and is not replaced by the default.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, 4455},
      {"1", "4456", true, 4456},
      {"true", "+4456", false, 4456},
      {"01", "04456", false, 4456},
      {" 1", "65536", false, 4455},
      {"yes", "45a", false, 4455},
      {"1 ", "", false, 4455},
      {"0", "0", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled.value_or("(none)") + " / " + c.port.value_or("(none)"));
    test::TestState t;
    if (c.enabled) t.set("obs_enabled", *c.enabled);
    if (c.port) t.set("obs_port", *c.port);
    const ObsSettings s = obs_settings(*t.state);
    EXPECT_EQ(s.enabled, c.on);
    EXPECT_EQ(s.port, c.read_port);
    EXPECT_EQ(s.password, "");
  }
}

TEST(ObsSettings, PasswordIsKeptProtectedAndAnOlderClearOneIsProtectedOnFirstRead) {
  test::TestState t;
  {
    // Inserted with plain SQL, since the usual write would protect the password. The block gives
    // the lock back before the settings are read, which takes it again.
    auto connection = t.state->lock_database();
    ASSERT_TRUE(
        connection->db.run("INSERT INTO settings (key, value) VALUES ('obs_password', 'hunter2')")
            .ok());
  }
  // This read is what rewrites the row, so it must come before the two checks on the stored text.
  EXPECT_EQ(obs_settings(*t.state).password, "hunter2");
  EXPECT_TRUE(settings_value(t, "obs_password").starts_with(core::k_protected_marker));
  EXPECT_EQ(settings_value(t, "obs_password").find("hunter2"), std::string::npos);
  // The second read starts from the protected text and must give the same password.
  EXPECT_EQ(obs_settings(*t.state).password, "hunter2");

  ASSERT_TRUE(save_obs_settings(*t.state, true, 4455, std::string("s3cret pass"), {}).ok());
  EXPECT_EQ(settings_value(t, "obs_password").find("s3cret"), std::string::npos);
  EXPECT_EQ(obs_settings(*t.state).password, "s3cret pass");
}

TEST(ObsSettings, SavingWritesWhatWasGivenAndWakesEveryService) {
  test::TestState t;
  ASSERT_TRUE(save_obs_settings(*t.state, true, 4456, std::string("pw"), {}).ok());
  EXPECT_EQ(settings_value(t, "obs_enabled"), "1");
  EXPECT_EQ(settings_value(t, "obs_port"), "4456");
  // Also clears the signals, so the check after the next save proves that save raised them anew.
  EXPECT_EQ(wakes(t), std::vector<bool>({true, true, true}));

  // Absent password keeps the stored one; an empty one is stored as the empty password.
  ASSERT_TRUE(save_obs_settings(*t.state, false, 0, std::nullopt, {}).ok());
  ObsSettings s = obs_settings(*t.state);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(settings_value(t, "obs_enabled"), "0");
  EXPECT_EQ(s.port, 0);
  EXPECT_EQ(settings_value(t, "obs_port"), "0");
  EXPECT_EQ(s.password, "pw");
  // Nothing changed still wakes them: the link reconnects.
  EXPECT_EQ(wakes(t), std::vector<bool>({true, true, true}));
  ASSERT_TRUE(save_obs_settings(*t.state, false, 0, std::string(), {}).ok());
  EXPECT_EQ(obs_settings(*t.state).password, "");
  // Even an empty password is stored as a protected row, not as a deleted one or a bare empty
  // text.
  EXPECT_TRUE(settings_value(t, "obs_password").starts_with(core::k_protected_marker));
}

TEST(ObsSettings, TheOlderKeyFieldMovesTheFirstFlagButton) {
  struct Case {
    const char* what;
    std::optional<std::string> stored_keys;
    std::optional<std::string> hotkey;
    std::string keys_after;  // "none" when not written
  };
  // The flag button is second here, so a save that simply changed the first button would be
  // caught.
  const std::string undo_first =
      R"([{"key":"Ctrl+1","action":"undo","label":"U","color":""},)"
      R"({"key":"Ctrl+2","action":"flag","label":"F","color":"Red"}])";
  // With no buttons stored, setting a key writes out the whole default list, with only the first
  // of its three flag buttons changed. "alt+f7" is stored in its normal spelling, "Alt+F7". An
  // absent or empty key must not write the list at all.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, "none"},
      {"empty", std::nullopt, std::string(), "none"},
      {"onto the defaults", std::nullopt, "alt+f7",
       R"([{"key":"Alt+F7","action":"flag","label":"Flag","color":"Red"},)"
       R"({"key":"","action":"flag","label":"Highlight","color":"Green"},)"
       R"({"key":"","action":"flag","label":"Cut this","color":"Yellow"},)"
       R"({"key":"","action":"undo","label":"Undo last flag","color":""}])"},
      {"first flag button, not the first button", undo_first, "ctrl+3",
       R"([{"key":"Ctrl+1","action":"undo","label":"U","color":""},)"
       R"({"key":"Ctrl+3","action":"flag","label":"F","color":"Red"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TestState t;
    if (c.stored_keys) t.set("obs_keys", *c.stored_keys);
    ASSERT_TRUE(save_obs_settings(*t.state, true, 4455, std::nullopt, c.hotkey).ok());
    EXPECT_EQ(settings_value(t, "obs_keys"), c.keys_after);
  }
}

TEST(ObsSettings, ARefusedKeyWritesNothingAndWakesNothing) {
  // The new key goes to the first button, yet a clash is reported on the second, because that is
  // where the key is met again. Messages count buttons from 1.
  const std::string keys = R"([{"key":"","action":"flag","label":"F","color":"Red"},)"
                           R"({"key":"Ctrl+2","action":"undo","label":"U","color":""}])";
  struct Case {
    const char* hotkey;
    std::string message;
  };
  const Case cases[] = {
      {"ctrl+2", "Button 2: Ctrl+2 is already on another button."},
      {"Cmd+F9", "Button 1: Montaro doesn't know the key Cmd."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hotkey);
    test::TestState t;
    t.set("obs_keys", keys);
    // Every other value is valid and differs from what is stored, so any write made before the key
    // check would show up below.
    auto saved = save_obs_settings(*t.state, true, 4456, std::string("pw"), std::string(c.hotkey));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), c.message);
    EXPECT_EQ(settings_value(t, "obs_enabled"), "none");
    EXPECT_EQ(settings_value(t, "obs_port"), "none");
    EXPECT_EQ(settings_value(t, "obs_password"), "none");
    // The list held in memory was already changed when the check refused it; the stored one must
    // not be.
    EXPECT_EQ(settings_value(t, "obs_keys"), keys);
    EXPECT_EQ(wakes(t), std::vector<bool>({false, false, false}));
  }
}

TEST(ObsSettings, AFailedWriteKeepsEarlierWritesAndWakesNothing) {
  test::TestState t;
  {
    auto connection = t.state->lock_database();
    // Makes just the password write fail. ABORT undoes only the failing statement, so rows written
    // before it remain.
    ASSERT_TRUE(connection->db
                    .run("CREATE TEMP TRIGGER refuse_password BEFORE INSERT ON settings "
                         "WHEN NEW.key = 'obs_password' BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                    .ok());
  }
  auto saved = save_obs_settings(*t.state, true, 4460, std::string("pw"), std::string("alt+f7"));
  ASSERT_FALSE(saved.ok());
  // The writes run in the order enabled, port, password, buttons. The first two are therefore
  // kept, and the buttons are never reached although their key was valid.
  EXPECT_EQ(settings_value(t, "obs_enabled"), "1");
  EXPECT_EQ(settings_value(t, "obs_port"), "4460");
  EXPECT_EQ(settings_value(t, "obs_password"), "none");
  EXPECT_EQ(settings_value(t, "obs_keys"), "none");
  // Signals are raised only after the last write, so the early return leaves all three down.
  EXPECT_EQ(wakes(t), std::vector<bool>({false, false, false}));
}

}  // namespace
}  // namespace montaro::obs
