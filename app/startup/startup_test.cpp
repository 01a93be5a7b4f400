#include "app/startup/startup.hpp"

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/server/api.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::startup {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  test::TempDir home;
  test::FakeShell shell;
  montaro::runtime::Runtime runtime{2, 1};

  SetupOptions options(std::optional<std::string> profile, std::vector<std::string> args = {"montaro_app"}) {
    SetupOptions o;
    o.profile = std::move(profile);
    o.args = std::move(args);
    o.app_data = home / "data";
    o.autostart = platform::Autostart(home / "autostart", "/usr/bin/montaro_app", {"--autostart"});
    fs::path key = home / "protection.key";
    o.protector = [key]() -> base::Result<std::shared_ptr<const core::SecretProtector>> {
      return std::make_shared<const core::SecretProtector>(
          std::make_unique<core::FileKeyStore>(key));
    };
    return o;
  }

  static StartupServices services() {
    auto s = placeholder_services();
    s.endpoint_id = [](const fs::path& file) -> base::Result<std::string> {
      test::write_file(file, std::string(64, 'b'));
      return std::string(64, 'b');
    };
    return s;
  }

  // One start of the program; the state is dropped again so the next start reopens the files.
  base::Result<std::shared_ptr<core::AppState>> start(SetupOptions o) {
    core::App app(shell, runtime);
    return setup_app(app, std::move(o), services());
  }

  fs::path data(std::optional<std::string> profile = std::nullopt) {
    return profile ? home / "data" / "app.montaro.desktop" / "profiles" / *profile
                   : home / "data" / "app.montaro.desktop";
  }
};

TEST_F(StartupTest, DevelopmentProfileGetsItsOwnFolderTitleAndNoAutostart) {
  auto o = options("dev1");
  o.title = "  Alice  ";
  auto state = start(std::move(o));
  ASSERT_TRUE(state.ok()) << state.error().full_text();
  EXPECT_EQ((*state)->data_folder(), data("dev1"));
  EXPECT_TRUE(fs::exists(data("dev1") / "montaro.db"));
  EXPECT_TRUE(fs::exists(data("dev1") / "device.key"));
  EXPECT_EQ((*state)->endpoint_id(), std::string(64, 'b'));
  EXPECT_FALSE(fs::exists(home / "autostart"));
  EXPECT_EQ(shell.main().title, "Montaro Alice");
  ASSERT_TRUE(shell.tray.has_value());
  EXPECT_EQ(shell.tray->tooltip, "Montaro (dev1)");
  ASSERT_EQ(shell.tray->items.size(), 2u);
  EXPECT_EQ(shell.tray->items[0].id, "open");
  EXPECT_EQ(shell.tray->items[0].text, "Open Montaro");
  EXPECT_EQ(shell.tray->items[1].text, "Quit");
  EXPECT_TRUE(shell.main().visible);
  EXPECT_TRUE(shell.main().focused);
}

TEST_F(StartupTest, HooksGoInFirstThenTheSharesAndTheTasksInOrder) {
  std::vector<std::string> started;
  auto s = services();
  s.install_hooks = [&](core::App& app) {
    started.push_back(app.state() ? "hooks" : "hooks without a state");
  };
  s.start_share_service = [&](core::App&) { started.push_back("shares"); };
  for (auto& [name, task] : s.background_tasks) {
    task = [&started, name = name](core::App&) { started.push_back(name); };
  }
  core::App app(shell, runtime);
  ASSERT_TRUE(setup_app(app, options("dev1"), s));
  EXPECT_EQ(started, (std::vector<std::string>{"hooks", "shares", "pull_worker", "follow_changes",
                                               "keys_task", "transcript_docs_task",
                                               "checkout_service", "obs_event_loop",
                                               "run_dock_server", "twitch_service",
                                               "flag_notes_task"}));
}

TEST_F(StartupTest, Titles) {
  EXPECT_EQ(profile_window_title("dev", std::nullopt), "Montaro (dev)");
  EXPECT_EQ(profile_window_title("dev", "   "), "Montaro (dev)");
  EXPECT_EQ(profile_window_title("dev", std::string(100, 'x')), "Montaro " + std::string(60, 'x'));
  EXPECT_EQ(profile_window_title("dev", " \u00e9t\u00e9 "), "Montaro \u00e9t\u00e9");
}

TEST_F(StartupTest, AutostartOnlyWhenTheUserAsksThenFollowsTheUser) {
  ASSERT_TRUE(start(options(std::nullopt)).ok());
  auto entry = home / "autostart" / "app.montaro.desktop.desktop";
  EXPECT_FALSE(fs::exists(entry));  // nobody asked for it
  EXPECT_EQ(shell.tray->tooltip, "Montaro");
  EXPECT_EQ(shell.main().title, "Montaro");  // no profile: the configured title stays
  ASSERT_TRUE(start(options(std::nullopt)).ok());
  EXPECT_FALSE(fs::exists(entry));

  platform::Autostart(home / "autostart", "/usr/bin/montaro_app", {"--autostart"}).enable().ok();
  fs::remove(entry);  // switched on, then off again by the user
  ASSERT_TRUE(start(options(std::nullopt)).ok());
  EXPECT_FALSE(fs::exists(entry));

  platform::Autostart(home / "autostart", "/old/path", {"--autostart"}).enable().ok();
  ASSERT_TRUE(start(options(std::nullopt)).ok());
  EXPECT_NE(test::read_file(entry).find("/usr/bin/montaro_app --autostart"), std::string::npos);
}

TEST_F(StartupTest, ServiceAddressResetOnlyWithoutAProfile) {
  for (auto [stored, kept] : {std::pair<std::string, bool>{"http://127.0.0.1:9", false},
                              {std::string(server::k_builtin_service_url), true}}) {
    SCOPED_TRACE(stored);
    {
      auto state = start(options(std::nullopt));
      ASSERT_TRUE(state.ok());
      auto lock = (*state)->lock_database();
      ASSERT_TRUE(write_setting(*lock, "server_url", stored).ok());
      ASSERT_TRUE(write_setting(*lock, "session_token", "tok").ok());
    }
    auto state = start(options(std::nullopt));
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(get_setting(**state, "server_url").has_value(), kept);
    EXPECT_EQ(get_setting(**state, "session_token").has_value(), kept);
  }
  // Under a profile the stored address stays whatever it is.
  {
    auto state = start(options("dev"));
    auto lock = (*state)->lock_database();
    ASSERT_TRUE(write_setting(*lock, "server_url", "http://127.0.0.1:9").ok());
  }
  auto state = start(options("dev"));
  EXPECT_EQ(get_setting(**state, "server_url"), "http://127.0.0.1:9");
}

TEST_F(StartupTest, InterruptedDownloadsAreQueuedAgain) {
  {
    auto state = start(options("dev"));
    auto lock = (*state)->lock_database();
    ASSERT_TRUE(lock->db
                    .exec("INSERT INTO pulls (id, ticket, dest, status, created_at, updated_at, "
                          "next_try_at) VALUES (1, 't', '/d', 'running', 1, 1, 99), "
                          "(2, 't', '/d', 'interrupted', 1, 1, 99), (3, 't', '/d', 'done', 1, 1, 99)")
                    .ok());
  }
  auto state = start(options("dev"));
  auto lock = (*state)->lock_database();
  auto st = lock->db.prepare("SELECT status, next_try_at, updated_at > 1 FROM pulls ORDER BY id");
  ASSERT_TRUE(st.ok());
  std::vector<std::string> rows;
  while (*st->step()) {
    rows.push_back(*st->column_text(0) + " " + std::to_string(*st->column_int(1)) + " " +
                   std::to_string(*st->column_int(2)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"queued 0 1", "queued 0 1", "done 99 0"}));
}

TEST_F(StartupTest, AutostartArgumentKeepsTheWindowHidden) {
  ASSERT_TRUE(start(options("dev", {"montaro_app", "--autostart"})).ok());
  EXPECT_FALSE(shell.main().visible);
  EXPECT_TRUE(shell.tray.has_value());
}

TEST_F(StartupTest, BackgroundOpeningOnlyBehindAnotherProgram) {
  auto o = options("dev");
  o.background = true;
  shell.other_in_front = true;
  ASSERT_TRUE(start(std::move(o)).ok());
  EXPECT_TRUE(shell.main().behind);
  EXPECT_FALSE(shell.main().focused);
}

TEST_F(StartupTest, FatalStepsFailTheStart) {
  shell.tray_works = false;
  auto state = start(options("dev"));
  ASSERT_FALSE(state.ok());
  EXPECT_EQ(state.error().full_text(), "no icon");

  shell.tray_works = true;
  fs::create_directories(data("bad"));
  test::write_file(data("bad") / "montaro.db", "this is not a database");
  auto broken = start(options("bad"));
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().full_text().find((data("bad") / "montaro.db").string()),
            std::string::npos);
  EXPECT_EQ(test::read_file(data("bad") / "montaro.db"), "this is not a database");
}

}  // namespace
}  // namespace montaro::startup
