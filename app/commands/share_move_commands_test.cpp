/*
 * Runs move_shared_folder and locate_share through a command core, on shares planted straight into
 * the database and the held shares. One test really moves a folder on disk, with its own relink
 * and activity hooks set before the core is built, and compares the whole reply. The other checks
 * that a refusal or an argument error comes back as the reply's JSON.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/app_state.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

void add_share(core::App& app, core::AppState& state, std::int64_t id, const fs::path& folder) {
  {
    auto db = state.lock_database();
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(db->db.run("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, 4)", id,
                           folder.string()));
  }
  // The database lock ends with the scope above, before the held shares are taken. Both records
  // must name the same folder and workspace.
  auto held = test::hold_shares(app);
  (*held)[id].folder = folder.string();
  (*held)[id].workspace_id = 4;
}

// The path is quoted as JSON, so backslashes survive; the key goes in as it is and must need no
// escaping.
std::string args(std::int64_t id, std::string_view key, const fs::path& value) {
  return R"({"id":)" + std::to_string(id) + R"(,")" + std::string(key) + R"(":)" + json::quote(value.string()) + "}";
}

TEST(ShareMoveCommands, MovingAnswersTheSummaryWithTheLibraryHooksAnswer) {
  CoreServices services;
  std::vector<std::string> logged;
  services.shares.relink_library_projects =
      [](core::App&, core::AppState&, std::string,
         std::string) -> boost::asio::awaitable<shares::RelinkSummary> {
    co_return shares::RelinkSummary{2, {"Edit (in use)"}};
  };
  // The hook keeps a reference to logged, which is declared before the core and so outlives it.
  services.activity.log_activity = [&](core::AppState&, const std::string& kind, const std::string& text,
                                       std::optional<std::int64_t>, std::optional<std::string>) {
    logged.push_back(kind + ": " + text);
  };
  test::CommandCore core(std::nullopt, services);
  test::TempDir dir;
  // Four bytes in one file: the "files":1 and "bytes":4 of the reply.
  test::put_file(dir / "Footage" / "a.mov", "clip");
  fs::create_directories(dir / "Archive");
  add_share(core.app, *core.t.state, 1, dir / "Footage");

  auto moved = core.call("move_shared_folder", args(1, "parent", dir / "Archive"));
  ASSERT_TRUE(moved.ok) << moved.json;
  EXPECT_EQ(moved.json, R"j({"folders":1,"files":1,"bytes":4,"resolve":{"projects":2,"stuck":["Edit (in use)"]}})j");
  EXPECT_EQ(logged, std::vector<std::string>{"structure: Moved Footage to Archive, every file verified"});
}

TEST(ShareMoveCommands, RefusalsAndBadArgumentsAreTheReply) {
  test::CommandCore core(std::nullopt);
  test::TempDir dir;
  add_share(core.app, *core.t.state, 1, dir / "Gone");
  auto relative = core.call("locate_share", R"({"id":1,"path":"somewhere"})");
  EXPECT_FALSE(relative.ok);
  EXPECT_EQ(relative.json, json::quote("Choose a folder on this PC."));
  // MoveArgs::parent is not optional, so leaving it out fails the call with a message naming the
  // field.
  auto missing = core.call("move_shared_folder", R"({"id":1})");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("parent"), std::string::npos) << missing.json;
  // This path is absolute and exists, so it gets past the refusal above; the share's own folder
  // was never created, hence 0 files to compare.
  auto none = core.call("locate_share", args(1, "path", dir.path()));
  EXPECT_EQ(none.json, json::quote("None of the 0 files of " + (dir / "Gone").string() +
                                   " are in that folder (checked with SHA-256)."));
}

}  // namespace
}  // namespace montaro::commands
