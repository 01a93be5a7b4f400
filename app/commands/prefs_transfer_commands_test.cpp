// Export, import and the status as the page calls them: no arguments, the replies' JSON.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/keys/testing/test_pcs.hpp"
#include "tests/support/test_support.hpp"

namespace montaro {
namespace {

namespace fs = std::filesystem;

// Both guards are in place before a test body runs: one moves the preferences folder into dirs,
// the other sets which process counts as Resolve. dirs is declared ahead of them because the first
// guard's value is built from it.
class PrefsTransferCommands : public keys::test_pcs::StandInTest {
 protected:
  test::TempDir dirs;
  test::EnvGuard prefs_env{"MONTARO_RESOLVE_PREFS", (dirs / "Preferences").string()};
  // A name no process has, so a Resolve that happens to run on the test machine can't change the
  // outcome.
  test::EnvGuard process_env{"MONTARO_RESOLVE_PROCESS", "no-such-program-runs"};
  keys::test_pcs::Pc a{service};
};

TEST_F(PrefsTransferCommands, ExportImportAndTheStatusAnswerThePagesRecords) {
  a.sign_in(service, "ann@example.com");
  // The export needs this step: with the sign-in alone it is refused, as the next test shows. Both
  // the call's success and the value in it are checked.
  auto made = a.ensure();
  ASSERT_TRUE(made && *made);
  test::put_file(dirs / "Preferences" / "UI.preset", "layout");
  test::put_file(dirs / "Preferences" / "usersmartfolder.xml", "bins");

  const test::Answer exported = a.core.call("export_prefs");
  ASSERT_TRUE(exported.ok) << exported.json;
  // The reply is the number of files exported: UI.preset and usersmartfolder.xml.
  EXPECT_EQ(exported.json, "2");

  // Changed after the export, so reading "layout" again below proves that the import wrote the
  // exported copy over it.
  test::put_file(dirs / "Preferences" / "UI.preset", "changed here");
  const test::Answer imported = a.core.call("import_prefs");
  ASSERT_TRUE(imported.ok) << imported.json;
  EXPECT_EQ(test::read_file(dirs / "Preferences" / "UI.preset"), "layout");

  const test::Answer status = a.core.call("prefs_status");
  ASSERT_TRUE(status.ok) << status.json;
  // The import answers with the id of the backup it made, as a JSON string; dropping the first and
  // last character removes the quotes. The status is then expected to give the same digits twice,
  // quoted as "id" and bare as "madeAt".
  const std::string id = imported.json.substr(1, imported.json.size() - 2);
  EXPECT_NE(status.json.find(R"("backups":[{"id":")" + id + R"(","madeAt":)" + id +
                             R"(,"reason":"before import","resolveVersion":"","files":2}])"),
            std::string::npos)
      << status.json;
  // Two labels for the two files exported, and no error from reading the saved copy.
  EXPECT_NE(
      status.json.find(R"("labels":["Window layout","Smart bins"],"paths":[]},"savedError":null)"),
      std::string::npos)
      << status.json;
}

TEST_F(PrefsTransferCommands, ExportWithoutTheUserKeyIsRefused) {
  a.sign_in(service, "ann@example.com");  // never unlocked: no key on this PC
  test::put_file(dirs / "Preferences" / "UI.preset", "layout");
  const test::Answer exported = a.core.call("export_prefs");
  EXPECT_FALSE(exported.ok);
  EXPECT_EQ(
      exported.json,
      R"("This PC can't seal your preferences for your account yet: unlock Montaro on it first.")");
}

}  // namespace
}  // namespace montaro
