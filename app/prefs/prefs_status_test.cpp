/*
 * Pins what prefs_status replies by running it against a temporary preferences folder and a test
 * service. The fixture points the folder and process variables at known values, signs an account
 * in and makes sure it has its user key. The tests then put files in the folder or a document in
 * the account and compare the reply, partly as exact JSON.
 */
#include "app/prefs/prefs_status.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/testing/bundle_files.hpp"
#include "json/records.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::prefs {
namespace {

using testing::b64;

namespace fs = std::filesystem;

class PrefsStatusTest : public keys::test_pcs::StandInTest {
 protected:
  // ensure() has to answer true: without the user key a document would be stored plain, and
  // prefs_status doesn't summarise a plain one.
  PrefsStatusTest() {
    a.sign_in(service, "ann@example.com");
    auto made = a.ensure();
    EXPECT_TRUE(made && *made);
  }
  // The temporary path changes from run to run, so a fixed mark replaces it before comparing.
  // EXPECT doesn't leave the helper, hence the empty string when the status failed.
  std::string status_json() {
    auto status = prefs_status(*a.core.t.state);
    EXPECT_TRUE(status) << status.error().message();
    return status ? test::replace_all(json::to_json(*status), dirs.path().string(), "<dirs>")
                  : std::string();
  }

  // Declared before prefs_env, whose initialiser builds its path from it.
  test::TempDir dirs;
  test::EnvGuard prefs_env{"MONTARO_RESOLVE_PREFS", (dirs / "Preferences").string()};
  test::EnvGuard process_env{"MONTARO_RESOLVE_PROCESS", "no-such-program-runs"};
  keys::test_pcs::Pc a{service};
};

TEST_F(PrefsStatusTest, AMissingFolderAndNothingSaved) {
  EXPECT_EQ(
      status_json(),
      R"({"folder":"<dirs>/Preferences","standIn":true,"found":false,"version":"","files":[)"
      R"({"name":"keyboard.preset.xml","label":"Keyboard shortcuts","present":false},)"
      R"({"name":"UI.preset","label":"Window layout","present":false},)"
      R"({"name":"config.user.xml","label":"User preferences","present":false},)"
      R"({"name":"config.user.presets.xml","label":"User preference presets","present":false},)"
      R"({"name":"usersmartfolder.xml","label":"Smart bins","present":false},)"
      R"({"name":"usersmartfilter.xml","label":"Smart filters","present":false}],)"
      R"("resolveOpen":false,"saved":null,"savedError":null,"backups":[]})");
}

TEST_F(PrefsStatusTest, TheFolderTheSavedBundleAndItsPaths) {
  const fs::path folder = dirs / "Preferences";
  test::put_file(folder / "config.user.xml", "<Config DbAppVer=\"18.6.6\"/>");
  fs::create_directories(folder / "UI.preset");  // a folder, not the file
  // Drive paths are no absolute paths here, so they count as missing.
  const std::string config = "<Config><Media>" + std::string("Q:/no/such/drive") +
                             "</Media><Cache v=\"" + std::string("Q:\\x") + "\"/></Config>";
  // "d" is no real digest: the summary doesn't check digests, decode_bundle_files does so at
  // import. notes.txt isn't in the table, so its own name serves as its label.
  const PrefsBundle bundle{"19.1.4",
                           1'800'000'000,
                           "Edit PC",
                           {{"UI.preset", "d", b64("x")},
                            {"notes.txt", "d", b64("x")},
                            {"config.user.xml", "d", b64(config)}},
                           false};
  ASSERT_TRUE(documents::put_user_doc(a.client(), k_prefs_doc, write_prefs_bundle(bundle)));
  auto status = prefs_status(*a.core.t.state);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->found);
  // Read from DbAppVer in the folder's file, not from the bundle, which says 19.1.4.
  EXPECT_EQ(status->version, "18.6.6");
  // Indexes follow the table: 1 is UI.preset, 2 is config.user.xml.
  EXPECT_FALSE(status->files[1].present);
  EXPECT_TRUE(status->files[2].present);
  EXPECT_FALSE(status->saved_error);
  ASSERT_TRUE(status->saved);
  EXPECT_EQ(
      json::to_json(*status->saved),
      R"({"standIn":false,"resolveVersion":"19.1.4","exportedAt":1800000000,)"
      R"("deviceName":"Edit PC","labels":["Window layout","notes.txt","User preferences"],)"
      R"("paths":[{"path":"Q:/no/such/drive","exists":false},{"path":"Q:\\x","exists":false}]})");
}

TEST_F(PrefsStatusTest, AStoredTextThatIsNoBundle) {
  // Stored sealed, so it is the parsing that fails here and not the check for a plain body.
  ASSERT_TRUE(documents::put_user_doc(a.client(), k_prefs_doc, R"({"files":[]})"));
  auto status = prefs_status(*a.core.t.state);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->saved);
  EXPECT_EQ(status->saved_error,
            "The preferences saved in your account can't be opened. Save this PC's preferences "
            "again.");
}

TEST_F(PrefsStatusTest, NoFolderCanBeNamed) {
  // Both have to go: without the first variable the folder is still found under HOME.
  test::EnvGuard no_prefs("MONTARO_RESOLVE_PREFS", std::nullopt);
  test::EnvGuard no_home("HOME", std::nullopt);
  auto status = prefs_status(*a.core.t.state);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Could not find your home folder.");
}

}  // namespace
}  // namespace montaro::prefs
