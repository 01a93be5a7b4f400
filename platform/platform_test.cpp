/*
 * Checks the folder lookups, the computer name, the random hex and the autostart entry through
 * their public calls. Cases that depend on the environment set their variables with EnvGuard
 * objects in nested blocks, one setting per block. The autostart case works in a temporary folder
 * and reads back the entry it wrote.
 */
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

using test::EnvGuard;

TEST(KnownFolders, FollowXdgAndIgnoreRelativeValues) {
  EnvGuard home("HOME", "/home/editor");
  {
    EnvGuard data("XDG_DATA_HOME", "/data/x");
    EnvGuard config("XDG_CONFIG_HOME", "/config/y");
    EXPECT_EQ(app_data_folder().value(), "/data/x");
    EXPECT_EQ(config_folder().value(), "/config/y");
  }
  // A relative value counts as unset, so the lookup goes on to HOME and gives
  // /home/editor/.local/share.
  EnvGuard data("XDG_DATA_HOME", "relative/data");
  EnvGuard config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(app_data_folder().value(), "/home/editor/.local/share");
  EXPECT_EQ(config_folder().value(), "/home/editor/.config");
  EXPECT_EQ(profile_folder().value(), "/home/editor");
}

TEST(ComputerName, EnvironmentWinsEvenWhenEmptyElseHostName) {
  {
    EnvGuard name("COMPUTERNAME", "EDIT-PC");
    EXPECT_EQ(computer_name(), "EDIT-PC");
  }
  {
    EnvGuard name("COMPUTERNAME", "");
    EXPECT_EQ(computer_name(), "");
  }
  {
    // The byte 0xff never occurs in valid UTF-8, so this value is passed over, unlike the empty
    // one above.
    EnvGuard name("COMPUTERNAME", "bad\xff");
    auto fallback = computer_name();
    ASSERT_TRUE(fallback.has_value());  // falls through to the host name
    EXPECT_NE(*fallback, "bad\xff");
  }
}

TEST(Random, HexHasTheAskedLengthAndVaries) {
  auto a = random_hex(16), b = random_hex(16);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace montaro::platform

namespace montaro::platform {
namespace {

TEST(Autostart, EntryAppearsCarriesArgumentsAndGoes) {
  test::TempDir dir;
  Autostart autostart(dir / "autostart", "/opt/Montaro app/montaro_app", {"--autostart"});
  EXPECT_FALSE(autostart.is_enabled().value());
  ASSERT_TRUE(autostart.enable().ok());
  EXPECT_TRUE(autostart.is_enabled().value());
  auto text = test::read_file(autostart.entry_path());
  // The program's path holds a space and so is quoted; the plain argument is written bare.
  EXPECT_NE(text.find("Exec=\"/opt/Montaro app/montaro_app\" --autostart\n"), std::string::npos);
  ASSERT_TRUE(autostart.enable().ok());  // enabling again rewrites the entry
  ASSERT_TRUE(autostart.disable().ok());
  EXPECT_FALSE(autostart.is_enabled().value());
  // Disabling with no entry left still succeeds.
  EXPECT_TRUE(autostart.disable().ok());
}

TEST(Autostart, ExecQuoting) {
  EXPECT_EQ(desktop_exec_quote("/usr/bin/montaro"), "/usr/bin/montaro");
  EXPECT_EQ(desktop_exec_quote("a b"), "\"a b\"");
  // A percent sign starts a field code in an Exec line, so it is doubled; the dollar sign takes a
  // backslash inside the quotes.
  EXPECT_EQ(desktop_exec_quote("100%$x"), "\"100%%\\$x\"");
  // Without the quotes an empty argument would vanish from the line.
  EXPECT_EQ(desktop_exec_quote(""), "\"\"");
}

}  // namespace
}  // namespace montaro::platform
