// Resolve's preferences carried between two running programs, one account on two PCs with their
// own homes and preference folders, through the stand-in service: A exports, B imports over its
// own files with a backup, restores that backup, and refuses while a process under the name
// standing for Resolve runs; a bundle planted unsealed, empty or whole, is refused. The folders are the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/helpers.hpp"
#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/prefs/prefs_bundle.hpp"
#include "app/prefs/testing/bundle_files.hpp"
#include "platform/process.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::jq;
using test::json_of;
using Tree = std::map<std::string, std::string>;

// The name the programs take for Resolve's process; a copy of sleep runs under it.
constexpr const char* k_fake_resolve = "fakeresolve";

struct Pc {
  Pc(const fs::path& program, const fs::path& home, const test::StandInService& service)
      : app(program, home, "dev") {
    EXPECT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");
  }
  void sign_in(test::StandInService& service, const std::string& email) {
    ASSERT_EQ(app.ipc("sign_in_start", "{\"email\":" + jq(email) + "}").status, 200);
    auto verified =
        app.ipc("sign_in_verify",
                "{\"email\":" + jq(email) + ",\"code\":" + jq(service.last_code(email)) + "}");
    ASSERT_EQ(verified.status, 200) << verified.body;
  }
  json status() { return json_of(app.ipc("e2e_status")); }
  bool wait_state(const std::string& wanted) {
    return test::wait_for([&] { return status().value("state", "") == wanted; }, 60s);
  }
  test::RunningApp app;
};

std::string masked(std::string text, const fs::path& dir) {
  text = test::replace_all(std::move(text), dir.string(), "<dir>");
  text = std::regex_replace(text, std::regex(R"x("(madeAt|exportedAt)":\d+)x"), "\"$1\":0");
  text = std::regex_replace(text, std::regex(R"x("id":"\d+")x"), "\"id\":\"<id>\"");
  return std::regex_replace(text, std::regex(R"x("deviceName":"[^"]*")x"),
                            "\"deviceName\":\"<A>\"");
}

TEST(PrefsAcrossPcs, ExportOnAImportOnBBackupRestoreAndRefusals) {
  const auto program = test::app_program();
  if (!program) GTEST_SKIP() << "montaro_app is not built yet";
  test::TempDir dir;
  test::StandInService service(dir / "service");
  test::EnvGuard process_name("MONTARO_RESOLVE_PROCESS", k_fake_resolve);
  const fs::path a_prefs = dir / "a-prefs";
  const fs::path b_prefs = dir / "b-prefs";
  const Tree a_files = {{"keyboard.preset.xml", std::string("<keys>\0\xff</keys>", 15)},
                        {"UI.preset", "A's layout"},
                        {"config.user.xml",
                         "<Config DbAppVer=\"19.1.4\"><Media>D:\\Footage</Media>"
                         "</Config>"},
                        {"notes.txt", "A's own"}};
  const Tree b_files = {{"UI.preset", "B's layout"}, {"usersmartfolder.xml", "B's bins"}};
  for (const auto& [name, bytes] : a_files) test::put_file(a_prefs / name, bytes);
  for (const auto& [name, bytes] : b_files) test::put_file(b_prefs / name, bytes);

  std::optional<test::EnvGuard> prefs_env;
  prefs_env.emplace("MONTARO_RESOLVE_PREFS", a_prefs.string());
  Pc a(*program, dir / "a", service);
  prefs_env.reset();
  prefs_env.emplace("MONTARO_RESOLVE_PREFS", b_prefs.string());
  Pc b(*program, dir / "b", service);
  prefs_env.reset();
  a.sign_in(service, "ann@example.com");
  ASSERT_TRUE(a.wait_state("ready")) << a.status().dump();
  const std::string recovery = a.status().value("recovery", "");
  b.sign_in(service, "ann@example.com");
  ASSERT_TRUE(b.wait_state("locked")) << b.status().dump();
  ASSERT_EQ(b.app.ipc("e2e_unlock", "{\"recovery\":" + jq(recovery) + "}").body, "null");
  ASSERT_TRUE(b.wait_state("ready")) << b.status().dump();

  auto exported = a.app.ipc("export_prefs");
  ASSERT_EQ(exported.status, 200) << exported.body;
  EXPECT_EQ(exported.body, "3");
  auto imported = b.app.ipc("import_prefs");
  ASSERT_EQ(imported.status, 200) << imported.body;
  const std::string id = json::parse(imported.body).get<std::string>();
  EXPECT_EQ(test::folder_tree(b_prefs),
            (Tree{{"keyboard.preset.xml", a_files.at("keyboard.preset.xml")},
                  {"UI.preset", a_files.at("UI.preset")},
                  {"config.user.xml", a_files.at("config.user.xml")},
                  {"usersmartfolder.xml", "B's bins"}}));
  const fs::path backup = dir / "b" / "data" / "app.montaro.desktop" / "profiles" / "dev" /
                          "resolve-prefs-backups" / id;
  EXPECT_EQ(test::read_file(backup / "UI.preset"), "B's layout");
  EXPECT_EQ(test::read_file(backup / "usersmartfolder.xml"), "B's bins");

  const std::string golden =
      test::read_file(fs::path(MONTARO_SOURCE_DIR) / "tests/e2e/testdata/prefs_status_b.json");
  EXPECT_EQ(masked(b.app.ipc("prefs_status").body, dir.path()) + "\n", golden);

  // While a process under Resolve's name runs, neither import nor restore touches the folder.
  fs::copy_file("/bin/sleep", dir / k_fake_resolve);
  {
    auto started =
        platform::start_process({.program = (dir / k_fake_resolve).string(), .arguments = {"600"}});
    ASSERT_TRUE(started) << started.error().full_text();
    platform::ChildProcess& fake = *started;
    ASSERT_TRUE(test::wait_for(
        [&] { return json_of(b.app.ipc("prefs_status")).value("resolveOpen", false); }));
    const std::string close =
        "\"Close DaVinci Resolve first: it saves its preferences when it quits, which would undo "
        "this.\"";
    EXPECT_EQ(b.app.ipc("import_prefs").body, close);
    EXPECT_EQ(b.app.ipc("restore_prefs", "{\"backup\":" + jq(id) + "}").body, close);
    EXPECT_TRUE(fake.kill());
    (void)fake.wait();
  }
  auto restored = b.app.ipc("restore_prefs", "{\"backup\":" + jq(id) + "}");
  ASSERT_EQ(restored.body, "null");
  EXPECT_EQ(test::folder_tree(b_prefs), b_files);

  // A PC of the account without the key stores the body as it is: B refuses it.
  keys::test_pcs::Pc keyless(service);
  keyless.sign_in(service, "ann@example.com");
  ASSERT_TRUE(documents::put_user_doc(keyless.client(), prefs::k_prefs_doc,
                                      prefs::write_prefs_bundle({"", 5, "Intruder", {}, false})));
  EXPECT_EQ(b.app.ipc("import_prefs").body,
            "\"The preferences saved in your account are damaged. Nothing was changed.\"");
  EXPECT_EQ(json_of(b.app.ipc("prefs_status"))["savedError"],
            "The preferences saved in your account can't be opened. Save this PC's preferences "
            "again.");
  EXPECT_EQ(test::folder_tree(b_prefs), b_files);

  // A bundle that reads well, planted the same way: the key rounds of A and B that follow leave it
  // as it is, and B still refuses it.
  const prefs::PrefsBundle bundle{
      "", 5, "Intruder", {prefs::testing::file_of("UI.preset", "planted layout")}, true};
  ASSERT_TRUE(documents::put_user_doc(keyless.client(), prefs::k_prefs_doc,
                                      prefs::write_prefs_bundle(bundle)));
  // A PC that signs in after the plant: a round that lists it waiting began after the plant, and
  // the status shows it once that round has ended.
  keys::test_pcs::Pc later(service);
  later.sign_in(service, "ann@example.com");
  auto waits = later.ensure();  // asks for approval, as its round would
  ASSERT_TRUE(waits && !*waits);
  const auto later_id = core::read_server_device_id(*later.core.t.state);
  ASSERT_TRUE(later_id);
  for (Pc* pc : {&a, &b}) {
    EXPECT_TRUE(test::wait_for(
        [&] {
          const json status = pc->status();
          for (const json& waiting : status["approvals"]) {
            if (waiting.value("deviceId", -1) == *later_id) return true;
          }
          return false;
        },
        90s))
        << pc->status().dump();
  }
  EXPECT_EQ(b.app.ipc("import_prefs").body,
            "\"The preferences saved in your account are damaged. Nothing was changed.\"");
  EXPECT_EQ(test::folder_tree(b_prefs), b_files);
}

}  // namespace
}  // namespace montaro::e2e
