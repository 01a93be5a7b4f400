// Where Montaro's Resolve library is: the variable, the setting and the home folder, in that
// order, and the sentence that asks for the library to be set up.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/resolve/resolve_library.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

TEST(ResolveLibraryRoot, TheVariableThenTheSettingThenTheHomeFolder) {
  test::CommandCore core(std::nullopt);
  test::TempDir home;
  test::EnvGuard home_variable("HOME", home.path().string());
  const fs::path by_default = home / "Montaro" / "Resolve library";
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::optional<std::string> setting;
    fs::path root;
  } cases[] = {
      {"nothing set", std::nullopt, std::nullopt, by_default},
      {"an empty variable", "", std::nullopt, by_default},
      {"a blank setting", std::nullopt, " \t ", by_default},
      {"a setting with blanks around it", std::nullopt, " " + (home / "Set").string() + " ",
       " " + (home / "Set").string() + " "},
      {"the variable over the setting", (home / "Var").string(), (home / "Set").string(),
       home / "Var"},
      {"an empty variable, then the setting", "", (home / "Set").string(), home / "Set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::EnvGuard variable("MONTARO_RESOLVE_LIBRARY", c.variable);
    core.t.set("resolve_library", c.setting.value_or(""));
    EXPECT_EQ(resolve::resolve_library_root(*core.t.state), c.root);
  }
  // Relative to the program's working folder, so only its being made is checked.
  EXPECT_TRUE(fs::is_directory(by_default));
  EXPECT_TRUE(fs::is_directory(home / "Var"));
}

TEST(ResolveLibraryRoot, ReadyOnceResolveHasMadeItsUsersFolder) {
  test::CommandCore core(std::nullopt);
  test::TempDir dir;
  const fs::path root = dir / "library";
  test::EnvGuard variable("MONTARO_RESOLVE_LIBRARY", root.string());
  auto refused = resolve::require_resolve_library(*core.t.state);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Set up Montaro's Resolve library on this PC first: in Resolve's Project Manager, Add "
            "Project Library \u203a Create \u203a Local, at " +
                root.string() + ".");
  EXPECT_EQ(resolve::library_projects_folder(root),
            root / "Resolve Projects" / "Users" / "guest" / "Projects");
  // The parent of the projects folder is enough: Resolve makes "Projects" with the first project.
  fs::create_directories(root / "Team" / "Resolve Projects" / "Users" / "guest");
  EXPECT_EQ(resolve::library_projects_folder(root),
            root / "Team" / "Resolve Projects" / "Users" / "guest" / "Projects");
  auto ready = resolve::require_resolve_library(*core.t.state);
  ASSERT_TRUE(ready) << ready.error().full_text();
  EXPECT_EQ(*ready, root);
  // A library at the root wins over the one below it.
  fs::create_directories(root / "Resolve Projects");
  EXPECT_EQ(resolve::library_projects_folder(root),
            root / "Resolve Projects" / "Users" / "guest" / "Projects");
  EXPECT_FALSE(resolve::require_resolve_library(*core.t.state));
}

}  // namespace
}  // namespace montaro::commands
