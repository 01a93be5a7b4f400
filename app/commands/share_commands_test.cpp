#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/core/app_state.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/command_core.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;
using core::ShareStatus;

const fs::path k_golden = fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata/list_shares.json";

// The running engine as the share service leaves it in the state.
class RunningEngine final : public core::TransferEngine {
 public:
  explicit RunningEngine(const fs::path& store)
      : engine_(engine::NodeKey::from_seed(std::array<std::uint8_t, 32>{1, 2, 3}),
                std::move(engine::BlobStore::open(store).value())) {
    engine_.set_reachable("https://relay.example/", {*engine::SocketAddress::parse("192.0.2.7:4433")});
  }
  engine::TransferEngine* transfer() override { return &engine_; }

 private:
  engine::TransferEngine engine_;
};

engine::Snapshot snapshot(std::string root, std::vector<std::string> pending = {}) {
  return {std::move(root),
          "blobstale",
          {{"Day 1/A001.mov", 1'500'000, 1'700'000'000'000, std::string(64, '1'), std::string(64, '2')},
           {"notes.txt", 12, 1'700'000'000'500, std::string(64, '3'), ""}},
          std::move(pending),
          {2, 1'500'012, 0, 1, 840}};
}

TEST(ListShares, AnEmptyTableIsAnEmptyList) {
  test::CommandCore core(std::nullopt);
  EXPECT_EQ(core.call("list_shares").json, "[]");
}

TEST(ListShares, RowsMatchTheGoldenFile) {
  test::CommandCore core(std::nullopt);
  core::AppState& state = *core.t.state;
  test::TempDir dir;
  fs::create_directories(dir / "Footage");
  fs::create_directories(dir / "Project files");
  state.set_engine(std::make_shared<RunningEngine>(dir / "store"));
  core.t.set("session_token", "tok");
  auto now = std::chrono::steady_clock::now();
  {
    auto held = state.share_table().lock_blocking();
    auto add = [&](std::int64_t id, std::string folder) -> core::ShareEntry& {
      core::ShareEntry& e = (*held)[id];
      e.folder = std::move(folder);
      e.watch = std::make_shared<core::WatchState>(now);
      return e;
    };
    // Published and announced.
    core::ShareEntry& footage = add(3, (dir / "Footage").string());
    footage.workspace_id = 8;
    footage.snapshot = snapshot(std::string(64, 'a'), {"Day 1/A002.mov"});
    footage.published = true;
    footage.status = ShareStatus::sharing;
    footage.announced_root = std::string(64, 'a');
    footage.last_publish = now - std::chrono::milliseconds(42'500);
    // A project folder's share loaded at start-up, its folder gone: nothing of its snapshot shows.
    core::ShareEntry& gone = add(7, (dir / "Moved away").string());
    gone.workspace_id = 8;
    gone.project = "1-1700000000000000000";
    gone.auto_share = true;
    gone.snapshot = snapshot(std::string(64, 'b'));
    gone.error = "Not watching for changes (can't watch " + (dir / "Moved away").string() +
                 ": No such file or directory); Montaro re-checks every 10 minutes instead.";
    // Never published, its run failed; no workspace, so never announced.
    core::ShareEntry& failed = add(12, (dir / "Project files").string());
    failed.status = ShareStatus::failed;
    failed.error = "can't read Project files/lock.db: Permission denied";
    failed.last_publish = now + std::chrono::seconds(25);
    // Published, its announcement failed.
    core::ShareEntry& unannounced = add(15, (dir / "Footage").string());
    unannounced.workspace_id = 9;
    unannounced.project = "2-1700000000000000001";
    unannounced.snapshot = snapshot("not a root");
    unannounced.published = true;
    unannounced.status = ShareStatus::sharing;
    unannounced.announce_error = "This folder has too many files to list for the others";
  }

  auto answer = core.call("list_shares");
  ASSERT_TRUE(answer.ok) << answer.json;
  std::string json = answer.json;
  for (std::size_t at; (at = json.find(dir.path().string())) != std::string::npos;) {
    json.replace(at, dir.path().string().size(), "$DIR");
  }
  // Whole seconds of a real clock: 42 unless this machine stalled between setting and asking.
  std::smatch ago;
  ASSERT_TRUE(std::regex_search(json, ago, std::regex(R"("publishedAgoSecs":(\d+),)")));
  int secs = std::stoi(ago[1]);
  EXPECT_GE(secs, 42);
  EXPECT_LE(secs, 60);
  json = std::regex_replace(json, std::regex(R"("publishedAgoSecs":\d+,)"),
                            R"("publishedAgoSecs":$$AGO,)", std::regex_constants::format_first_only);

  std::string golden = test::read_file(k_golden);
  std::erase(golden, '\n');
  EXPECT_EQ(json, golden);
}

}  // namespace
}  // namespace montaro::commands
