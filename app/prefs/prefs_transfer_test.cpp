#include "app/prefs/prefs_transfer.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/prefs/prefs_backups.hpp"
#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/prefs_status.hpp"
#include "app/prefs/testing/bundle_files.hpp"
#include "base/clock.hpp"
#include "base/error_domain.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::prefs {
namespace {

using testing::b64;
using testing::file_of;

namespace fs = std::filesystem;
using keys::test_pcs::Pc;
using Tree = std::map<std::string, std::string>;

// One account's PC with the user key, its preference folder named by the demo's variable.
class PrefsTransfer : public keys::test_pcs::StandInTest {
 protected:
  // The user key must be present, or export would refuse and planted documents would be stored
  // plain, which import rejects.
  PrefsTransfer() {
    a.sign_in(service, "ann@example.com");
    auto made = a.ensure();
    EXPECT_TRUE(made && *made);
  }

  core::AppState& state() { return *a.core.t.state; }
  // Empty when the account has no document; a failed request isn't expected, so value() is called
  // unchecked.
  std::optional<documents::UserText> saved() {
    return documents::read_user_text(a.client(), k_prefs_doc).value();
  }
  // Goes straight to the document store and so skips export's limits, key check and digests.
  void plant(const PrefsBundle& bundle) { plant_text(write_prefs_bundle(bundle)); }
  // ASSERT in a helper leaves only the helper, not the test that called it.
  void plant_text(const std::string& text) {
    ASSERT_TRUE(documents::put_user_doc(a.client(), k_prefs_doc, text));
  }
  // Keeps the "prefs" rows among the 20 latest, newest first; that is why expected lists name the
  // last action at the top.
  std::vector<std::string> activity() {
    auto connection = state().lock_database();
    std::vector<std::string> texts;
    const auto rows = core::recent_activity(*connection, std::nullopt, 20).value();
    for (const auto& row : rows)
      if (row.kind == "prefs") texts.push_back(row.text);
    return texts;
  }

  // The order matters: folder is built from dirs, and prefs_env from folder. The folder isn't
  // created here; putting a file into it does that.
  test::TempDir dirs;
  fs::path folder = dirs / "Preferences";
  test::EnvGuard prefs_env{"MONTARO_RESOLVE_PREFS", folder.string()};
  // Lets import pass its check for a running Resolve, whatever runs on the machine; tests that
  // need a running one override it.
  test::EnvGuard process_env{"MONTARO_RESOLVE_PROCESS", "no-such-program-runs"};
  Pc a{service};
};

// The files are put in the opposite order to the table's, so the expected bundle shows that the
// table decides. notes.txt isn't in the table and must not appear.
TEST_F(PrefsTransfer, ExportSavesThePresentFilesInTableOrderSealed) {
  test::put_file(folder / "config.user.xml", "<Config DbAppVer=\"19.1.4\"/>");
  // The length is given because the text holds a zero byte, where a plain literal would end: 6
  // letters, the zero and 0xff make 8. It proves that contents travel as bytes, not as text.
  test::put_file(folder / "UI.preset", std::string("layout\0\xff", 8));
  test::put_file(folder / "notes.txt", "not one of them");

  auto saved_count = export_prefs(state());
  ASSERT_TRUE(saved_count) << saved_count.error().message();
  EXPECT_EQ(*saved_count, 2);
  auto stored = documents::get_user_doc(a.client(), k_prefs_doc).value();
  ASSERT_TRUE(stored);
  // The raw stored body is looked at here, not the opened text, to show that the bundle's JSON
  // isn't what the service holds.
  EXPECT_TRUE(stored->body.starts_with("u1:"));
  auto text = saved();
  ASSERT_TRUE(text && text->sealed);
  // The time is read from the services' clock a second time, so this equality needs a clock that
  // still gives the same second.
  const PrefsBundle expected{"19.1.4",
                             base::unix_seconds(state().services().clock),
                             core::this_pc_name(state()),
                             {file_of("UI.preset", std::string("layout\0\xff", 8)),
                              file_of("config.user.xml", "<Config DbAppVer=\"19.1.4\"/>")},
                             true};
  EXPECT_EQ(text->text, write_prefs_bundle(expected));

  // This file was also the source of the version, so the second export counts one file and its
  // activity names no Resolve version.
  fs::remove(folder / "config.user.xml");
  ASSERT_EQ(export_prefs(state()).value(), 1);
  EXPECT_EQ(activity(), (std::vector<std::string>{
                            "Saved your Resolve preferences to your account (1 files)",
                            "Saved your Resolve preferences to your account (2 files, Resolve "
                            "19.1.4)"}));
}

TEST_F(PrefsTransfer, ExportRefusalsSendNothing) {
  test::put_file(dirs / "a-file", "x");
  fs::create_directories(dirs / "empty");
  // A pipe in a preference file's place is refused at once, never waited on.
  fs::create_directories(dirs / "piped");
  // The pipe has a name from the table, so export tries to read it. The error is the system's text
  // for EINVAL, passed through read_if_present.
  ASSERT_EQ(::mkfifo((dirs / "piped" / "UI.preset").c_str(), 0600), 0);
  struct Case {
    fs::path folder;
    std::string error;
  };
  const Case cases[] = {
      {dirs / "missing", "DaVinci Resolve's preferences folder was not found on this PC."},
      {dirs / "a-file", "DaVinci Resolve's preferences folder was not found on this PC."},
      {dirs / "empty",
       "None of the preference files Montaro saves were found. Open and close Resolve once, then "
       "try again."},
      {dirs / "piped", base::os_error_text(EINVAL)},
  };
  for (const auto& c : cases) {
    // Lives for one round of the loop, so the next case starts from the fixture's folder again.
    test::EnvGuard moved("MONTARO_RESOLVE_PREFS", c.folder.string());
    auto outcome = export_prefs(state());
    ASSERT_FALSE(outcome) << c.folder;
    EXPECT_EQ(outcome.error().message(), c.error);
  }
  EXPECT_FALSE(saved());
  EXPECT_TRUE(activity().empty());
}

TEST_F(PrefsTransfer, ABundleOfExactlyTheLimitIsSavedOneByteMoreIsNot) {
  const auto size_with = [&](std::size_t bytes, std::size_t version_chars) {
    test::put_file(folder / "UI.preset", std::string(bytes, 'x'));
    test::put_file(folder / ".version", "Resolve.Version=" + std::string(version_chars, '9'));
    auto bundle = bundle_of_folder(folder, base::unix_seconds(state().services().clock),
                                   core::this_pc_name(state()), true);
    return write_prefs_bundle(bundle.value()).size();
  };
  // The base64 grows by four per three bytes; the version's length fills the rest.
  std::size_t version = 1;
  while ((k_max_bundle_bytes - size_with(3, version)) % 4 != 0) ++version;
  // Every 4 characters of room hold 3 more bytes: with 400 left, the file becomes 3 + 400 / 4 * 3
  // = 303 bytes.
  const std::size_t bytes = 3 + (k_max_bundle_bytes - size_with(3, version)) / 4 * 3;
  ASSERT_EQ(size_with(bytes, version), k_max_bundle_bytes);
  ASSERT_EQ(export_prefs(state()).value(), 1);
  const std::string kept = saved()->text;
  EXPECT_EQ(kept.size(), k_max_bundle_bytes);

  // One more version digit makes the text one byte too long; this call also puts that version into
  // the folder.
  ASSERT_EQ(size_with(bytes, version + 1), k_max_bundle_bytes + 1);
  auto outcome = export_prefs(state());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), "These preferences are too large to save (over 3 MB).");
  // The refused export must leave the earlier bundle in the account as it was.
  EXPECT_EQ(saved()->text, kept);
}

TEST_F(PrefsTransfer, ImportWritesTheBundlesFilesAndLeavesTheOthers) {
  const PrefsBundle bundle{"19.1.4",
                           1'800'000'000,
                           "Edit PC",
                           {file_of("keyboard.preset.xml", "new keys"),
                            file_of("UI.preset", std::string("new\0layout", 10))},
                           false};
  plant(bundle);
  test::put_file(folder / "UI.preset", "old layout");
  test::put_file(folder / "config.user.xml", "old config");
  test::put_file(folder / "notes.txt", "mine");

  auto id = import_prefs(state());
  ASSERT_TRUE(id) << id.error().message();
  // One file is replaced, one is new, and the two that the bundle doesn't hold stay as they were.
  EXPECT_EQ(test::folder_tree(folder), (Tree{{"UI.preset", std::string("new\0layout", 10)},
                                             {"config.user.xml", "old config"},
                                             {"keyboard.preset.xml", "new keys"},
                                             {"notes.txt", "mine"}}));
  const fs::path backup = backups_root(state()) / *id;
  auto contents = read_prefs_backup(backup);
  ASSERT_TRUE(contents) << contents.error().message();
  // The backup also has config.user.xml, which the import didn't touch. It has no
  // keyboard.preset.xml, since there was none before, and notes.txt isn't among its files.
  EXPECT_EQ(contents->files, (std::vector<PrefsFile>{{"UI.preset", "old layout"},
                                                     {"config.user.xml", "old config"}}));
  EXPECT_EQ(
      activity(),
      std::vector<std::string>{
          "Imported Resolve preferences from Edit PC (2 files); the previous ones are backed up"});
}

TEST_F(PrefsTransfer, ImportRefusalsChangeNothingAndMakeNoBackup) {
  const BundleFile good = file_of("UI.preset", "layout");
  auto named = good;
  // A path that ends in a known name still isn't a known name.
  named.name = "Preferences/UI.preset";
  auto upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values. The
  // digest keeps its value and changes only its case.
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto bad_b64 = good;
  // Without the line break this decodes to "layout", the right contents, so it is refused for its
  // form alone.
  bad_b64.data_b64 = "bGF5\nb3V0";
  const std::string damaged =
      "The preferences saved in your account are damaged. Nothing was changed.";
  struct Case {
    std::string body;
    std::string error;
  };
  // The first three fail in parse_prefs_bundle: no JSON, no device_name, and a repeated files key.
  // The others parse and fail in decode_bundle_files; in the fourth a good file comes first and
  // must not be written either.
  const Case cases[] = {
      {"not json", damaged},
      {R"({"resolve_version":"","exported_at":5,"files":[]})", damaged},
      {R"({"resolve_version":"","exported_at":5,"device_name":"A","files":[],"files":[]})",
       damaged},
      {write_prefs_bundle({"", 5, "A", {good, named}, false}),
       "The saved preferences contain Preferences/UI.preset, which Montaro never imports. Nothing "
       "was changed."},
      {write_prefs_bundle({"", 5, "A", {bad_b64}, false}),
       "UI.preset is damaged. Nothing was changed."},
      {write_prefs_bundle({"", 5, "A", {upper}, false}),
       "UI.preset did not pass the SHA-256 check. Nothing was changed."},
  };
  test::put_file(folder / "UI.preset", "old");
  for (const auto& c : cases) {
    plant_text(c.body);
    auto outcome = import_prefs(state());
    ASSERT_FALSE(outcome) << c.body;
    EXPECT_EQ(outcome.error().message(), c.error);
  }
  {
    // With this name resolve_running() answers true. The planted bundle is valid, so nothing but
    // that check can refuse it.
    test::EnvGuard running("MONTARO_RESOLVE_PROCESS", "prefs_test");
    plant(PrefsBundle{"", 5, "A", {good}, false});
    auto outcome = import_prefs(state());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), k_close_resolve_first);
  }
  EXPECT_EQ(test::folder_tree(folder), (Tree{{"UI.preset", "old"}}));
  // Even the root folder for backups is absent, so no refusal got as far as making one.
  EXPECT_FALSE(fs::exists(backups_root(state())));
  EXPECT_TRUE(activity().empty());
}

TEST_F(PrefsTransfer, NothingSavedYetAndResolveRunningIsAskedFirst) {
  {
    // Both reasons to refuse hold here, and the text shows which is checked first. Once the
    // guard's block ends, the same call reports the missing document instead.
    test::EnvGuard running("MONTARO_RESOLVE_PROCESS", "prefs_test");
    auto outcome = import_prefs(state());
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), k_close_resolve_first);
  }
  auto outcome = import_prefs(state());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(),
            "No preferences are saved in your account yet. Export them on the other PC first.");
}

TEST_F(PrefsTransfer, AStandInBundleGoesOnlyIntoAStandInFolder) {
  const std::string refused =
      "These preferences were saved from the demo's stand-in folder, not a real Resolve, so they "
      "are not imported into this real one. Save this PC's preferences first.";
  auto real = write_prefs_bundle({"", 5, "A", {file_of("UI.preset", "real")}, false});
  // The 17 characters are the comma, the quoted key, the colon and false. If the writer spelled
  // this differently, find would miss it and erase would throw, so the test can't pass unnoticed
  // with the key still there.
  real.erase(real.find(",\"stand_in\":false"), 17);  // a bundle without the key is a real one
  plant_text(real);
  ASSERT_TRUE(import_prefs(state()));
  EXPECT_EQ(test::read_file(folder / "UI.preset"), "real");
  plant(PrefsBundle{"", 5, "A", {file_of("UI.preset", "stand-in")}, true});
  ASSERT_TRUE(import_prefs(state()));
  EXPECT_EQ(test::read_file(folder / "UI.preset"), "stand-in");

  // Without the demo's variables this is a real PC, with its folder under HOME.
  test::EnvGuard home("HOME", (dirs / "home").string());
  test::EnvGuard no_prefs("MONTARO_RESOLVE_PREFS", std::nullopt);
  test::EnvGuard no_support("MONTARO_RESOLVE_SUPPORT", std::nullopt);
  test::EnvGuard no_lut("MONTARO_RESOLVE_LUT", std::nullopt);
  auto outcome = import_prefs(state());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), refused);
  // The refusal comes before any file work, so nothing appears under the new home.
  EXPECT_EQ(test::folder_tree(dirs / "home"), Tree{});
}

// Without the user key a body is stored in the clear: export refuses to write one, and a plain
// body planted by anyone is not taken for the account's preferences.
TEST_F(PrefsTransfer, AnUnsealedBundleIsNeitherWrittenNorRead) {
  test::put_file(folder / "UI.preset", "layout");
  // A second PC of the same account, using the same preferences folder, so export gets past the
  // folder and file checks and stops at the key.
  Pc locked{service};
  locked.sign_in(service, "ann@example.com");
  auto made = locked.ensure();
  ASSERT_TRUE(made && !*made);  // the account's key is on A only
  auto outcome = export_prefs(*locked.core.t.state);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message(), k_export_needs_key);
  EXPECT_FALSE(saved());

  const PrefsBundle bundle{"", 5, "Intruder", {file_of("UI.preset", "planted")}, true};
  ASSERT_TRUE(documents::put_user_doc(locked.client(), k_prefs_doc, write_prefs_bundle(bundle)));
  ASSERT_FALSE(saved()->sealed);
  // Imported with the fixture's state, which has the user key, so the refusal is about the
  // document and not about a locked PC.
  auto imported = import_prefs(state());
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), k_saved_prefs_damaged);
  EXPECT_EQ(test::read_file(folder / "UI.preset"), "layout");
  EXPECT_FALSE(fs::exists(backups_root(state())));
  // The status panel applies the same rule, with its own text in place of a summary.
  auto status = prefs_status(state());
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->saved);
  EXPECT_EQ(status->saved_error, std::string(k_saved_prefs_unreadable));
}

}  // namespace
}  // namespace montaro::prefs
