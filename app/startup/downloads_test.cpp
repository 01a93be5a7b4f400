// Two application cores with their own data folders, members of one workspace on the stand-in
// service, the program's share start-up on loopback and Bob's download worker running: Bob
// downloads Ann's shared folder through the commands the page uses, and what the download list,
// the received files, the activity log and the pull-events show for a download that finishes, is
// stopped by quitting and resumed, finds Ann's PC off, is refused once Bob left the workspace, or
// meets a file of his own in the way.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/access/perm_model.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/documents/documents.hpp"
#include "app/places/places.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/writer.hpp"
#include "tests/support/running_downloads.hpp"
#include "tests/support/share_pc.hpp"
#include "tests/support/sign_in.hpp"
#include "tests/support/held_shares.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The large file is 1 GiB; a quarter of it keeps the test quick on a loaded machine and
// is still far more than a transfer finishes between two progress reports.
constexpr std::size_t k_large = 256u << 20;

struct Pulled {
  std::string status;
  std::string error;
  std::int64_t next_try_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t bytes = 0;
  std::int64_t payload = 0;
  std::int64_t already_local = 0;
  std::string label;
};

class DownloadsTest : public ::testing::Test {
 protected:
  DownloadsTest()
      : computer("COMPUTERNAME", "STUDIO"),
        listen("MONTARO_ENGINE_LISTEN", "127.0.0.1:0"),
        service(service_dir / "data") {}

  void SetUp() override {
    test::write_aged_file(folder / "Big" / "take.mov", k_large, 'a');
    test::write_aged_file(folder / "Day 1" / "Audio" / "b.wav", 200'000, 'b');
    test::write_aged_file(folder / "Day 1" / "c.txt", 18, 'c');
    test::write_aged_file(folder / "notes.txt", 5000, 'n');
    test::write_aged_file(folder / "tiny.txt", 1, 't');
    test::sign_in(ann.core(), service, "ann@example.com");
    test::sign_in(bob.core(), service, "bob@example.com");
    fs::create_directories(here / "Bob");
    bob.core().t.set("downloads_root", (here / "Bob").string());
    workspace = test::workspace_to_download(ann, bob, "Film");
    if (HasFailure()) return;
    {
      auto connection = ann.state().lock_database();
      ASSERT_TRUE(shares::insert_share(connection->db, folder.string(), workspace.value, std::nullopt));
    }
    ann.start();
    bob.start();
    sync_access();
    std::int64_t share_id = 0;
    {
      auto held = test::hold_shares(ann.core().app);
      share_id = held->begin()->first;
    }
    auto doc = shares::share_doc_id(ann.state(), share_id);
    ASSERT_TRUE(doc);
    doc_id = *doc;
    // Announced once the first publish is over; Bob reads it from the service from then on.
    ASSERT_TRUE(test::wait_for(
        [&] {
          auto read = documents::get_workspace_doc(bob.client(), workspace, doc_id);
          return read && std::holds_alternative<server::Doc>(*read);
        },
        60s));
    bob.state().services().docs_cache.invalidate();
  }

  // Bob's worker, its rest and the broken transfer's checks short, the rest as shipped.
  void start_worker(pulls::PullHooks hooks = {}, std::chrono::milliseconds changed_check_wait = 300ms) {
    hooks.timing.worker_period = 100ms;
    hooks.timing.changed_check_wait = changed_check_wait;
    pulls::start_pull_worker(bob.core().app, std::move(hooks));
  }
  // Runs the commands' hook of the access guard once more to its end.
  void sync_access() {
    commands::CoreServices services;
    add_share_command_services(ann.core().app, services);
    ASSERT_TRUE(services.shares.sync_engine_access);
    runtime::wait_for_coroutine(ann.core().runtime, services.shares.sync_engine_access(ann.core().app));
  }
  // Bob's start_pull of the whole folder into `dest`; the new download's id.
  std::int64_t start_pull(const fs::path& dest) {
    auto answer = bob.core().call(
        "start_pull", "{\"workspace\":" + std::to_string(workspace.value) +
                          ",\"docId\":" + json::quote(doc_id) + ",\"dest\":" + json::quote(dest.string()) + "}");
    EXPECT_TRUE(answer.ok) << answer.json;
    return answer.ok ? std::stoll(answer.json) : 0;
  }
  Pulled pulled(test::SharePc& pc, std::int64_t id) {
    auto connection = pc.state().lock_database();
    auto q = connection->db.query(
        "SELECT status, IFNULL(error, ''), next_try_at, updated_at, IFNULL(bytes, 0), "
        "IFNULL(payload_bytes, 0), IFNULL(already_local, 0), IFNULL(label, '') FROM pulls WHERE id = ?1",
        id);
    Pulled p;
    if (!q || !*q->step()) return p;
    p.status = *q->column_text(0);
    p.error = *q->column_text(1);
    p.next_try_at = *q->column_int(2);
    p.updated_at = *q->column_int(3);
    p.bytes = *q->column_int(4);
    p.payload = *q->column_int(5);
    p.already_local = *q->column_int(6);
    p.label = *q->column_text(7);
    return p;
  }
  // Waits until the download's row is no longer queued or running, as list_pulls shows it.
  Pulled settled(std::int64_t id, std::chrono::seconds deadline = 120s) {
    if (id == 0) return {};
    const std::regex status("\"id\":" + std::to_string(id) + ",[^}]*?\"status\":\"([a-z]+)\"");
    EXPECT_TRUE(test::wait_for([&] {
      auto listed = bob.core().call("list_pulls");
      std::smatch m;
      if (!listed.ok || !std::regex_search(listed.json, m, status)) return false;
      return m[1] != "queued" && m[1] != "running";
    }, deadline)) << bob.core().call("list_pulls").json;
    return pulled(bob, id);
  }
  // The kinds of Bob's pull-events of one download in order, a run of progress reports as one.
  std::vector<std::string> event_kinds(std::int64_t id) {
    std::vector<std::string> kinds;
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",\"event\":{\"event\":\"";
    for (const auto& [name, payload] : bob.core().t.events->events()) {
      if (name != "pull-event" || !payload.starts_with(prefix)) continue;
      std::string kind = payload.substr(prefix.size(), payload.find('"', prefix.size()) - prefix.size());
      if (!kinds.empty() && kinds.back() == kind && kind == "progress") continue;
      kinds.push_back(kind);
    }
    return kinds;
  }
  // True once a progress report of the download shows data on its way but not all of it.
  bool mid_transfer(std::int64_t id) {
    const std::regex progress("\\{\"id\":" + std::to_string(id) +
                              ",\"event\":\\{\"event\":\"progress\",\"data\":\\{\"received\":([0-9]+),\"have\":([0-9]+),\"total\":([0-9]+)");
    for (const auto& [name, payload] : bob.core().t.events->events()) {
      std::smatch m;
      if (name != "pull-event" || !std::regex_search(payload, m, progress)) continue;
      if (std::stoull(m[1]) > 0 && std::stoull(m[2]) < std::stoull(m[3])) return true;
    }
    return false;
  }
  // The entries are written just after the row: waits for the first one.
  std::vector<core::Activity> logged(const std::string& kind) {
    std::vector<core::Activity> found;
    test::wait_for([&] {
      found = bob_activity(kind);
      return !found.empty();
    });
    return found;
  }
  std::vector<core::Activity> bob_activity(const std::string& kind) {
    auto connection = bob.state().lock_database();
    auto rows = recent_activity(*connection, std::nullopt, 100);
    std::vector<core::Activity> found;
    if (rows)
      for (auto& row : *rows)
        if (row.kind == kind) found.push_back(row);
    return found;
  }
  std::int64_t received_rows() {
    auto connection = bob.state().lock_database();
    auto q = connection->db.query("SELECT COUNT(*) FROM received WHERE workspace_id = ?1 AND doc_id = ?2",
                                  workspace.value, doc_id);
    return q && *q->step() ? *q->column_int(0) : -1;
  }
  void expect_same_files(const fs::path& copy) {
    for (const char* path : {"Big/take.mov", "Day 1/Audio/b.wav", "Day 1/c.txt", "notes.txt", "tiny.txt"}) {
      auto want = engine::blobs::sha256_file_hex(folder / path);
      auto got = engine::blobs::sha256_file_hex(copy / path);
      ASSERT_TRUE(want) << path << ": " << want.error().full_text();
      ASSERT_TRUE(got) << path << ": " << got.error().full_text();
      EXPECT_EQ(*got, *want) << path;
    }
  }
  // The download failed for good with the refusal, and Bob's activity says so.
  void expect_refused(std::int64_t id) {
    auto refused = settled(id);
    ASSERT_EQ(refused.status, "failed") << refused.error;
    EXPECT_EQ(refused.error,
              "The other PC refused this download: you are not allowed on this folder. Ask the "
              "creator to allow you on its project, series or workspace, then press Try again.");
    auto entries = logged("failed");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Refused by the other PC: " + refused.label);
  }
  std::optional<server::UserId> bob_member() {
    auto members = server::get_members(ann.client(), workspace);
    EXPECT_TRUE(members) << members.error().full_text();
    if (members)
      for (const auto& m : *members)
        if (m.user.email == "bob@example.com") return m.user.id;
    return std::nullopt;
  }
  std::uint64_t share_bytes() const { return k_large + 200'000 + 18 + 5000 + 1; }

  test::EnvGuard computer;
  test::EnvGuard listen;
  test::TempDir service_dir;
  test::StandInService service;
  test::TempDir here;
  const fs::path folder = here / "Footage";
  test::SharePc ann{service}, bob{service};
  server::WorkspaceId workspace{0};
  std::string doc_id;
};

TEST_F(DownloadsTest, AFolderDownloadsToDoneWithEveryFileVerifiedAndThreeRunTwoAtATime) {
  start_worker();
  const fs::path copy = here / "Bob" / "Footage";
  auto id = start_pull(copy);
  auto done = settled(id);
  ASSERT_EQ(done.status, "done") << done.error;
  EXPECT_EQ(done.bytes, static_cast<std::int64_t>(share_bytes()));
  expect_same_files(copy);
  EXPECT_EQ(received_rows(), 5);
  auto pulled_entries = logged("pulled");
  ASSERT_EQ(pulled_entries.size(), 1u);
  EXPECT_EQ(pulled_entries[0].text, "Downloaded " + done.label + ": " +
                                        shares::size_text(share_bytes()) + ", every file verified");
  EXPECT_EQ(pulled_entries[0].workspace, workspace.value);
  EXPECT_EQ(event_kinds(id), (std::vector<std::string>{"connected", "planned", "progress",
                                                       "exported", "verified", "done"}));
  // The partial folder goes in the background, after the row is done.
  EXPECT_TRUE(test::wait_for([&] { return !fs::exists(copy / ".montaro-partial" / std::to_string(id)); }));

  // Three at once: never more than two run.
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(start_pull(here / "Bob" / ("Copy " + std::to_string(i))));
  std::size_t most = 0;
  ASSERT_TRUE(test::wait_for([&] {
    most = std::max(most, test::running(bob.core().app).size());
    for (auto each : ids)
      if (pulled(bob, each).status != "done") return false;
    return true;
  }, 240s));
  EXPECT_LE(most, 2u);
  EXPECT_GE(most, 1u);
}

TEST_F(DownloadsTest, QuittingMidTransferQueuesItAgainAndTheNextRunResumesFromWhatArrived) {
  start_worker();
  const fs::path copy = here / "Bob" / "Footage";
  auto id = start_pull(copy);
  ASSERT_TRUE(test::wait_for([&] { return mid_transfer(id); }, 60s));
  bob.close();
  bob.open();
  auto stopped = pulled(bob, id);
  EXPECT_EQ(stopped.status, "queued");
  EXPECT_EQ(stopped.next_try_at, 0);
  EXPECT_EQ(stopped.error, "");
  bob.start();
  start_worker();
  auto done = settled(id);
  ASSERT_EQ(done.status, "done") << done.error;
  EXPECT_GT(done.already_local, 0);
  EXPECT_LT(done.payload, done.bytes);
  expect_same_files(copy);
}

TEST_F(DownloadsTest, APauseMidTransferHoldsItAndResumingFinishesFromWhatArrived) {
  start_worker();
  const fs::path copy = here / "Bob" / "Footage";
  auto id = start_pull(copy);
  ASSERT_TRUE(test::wait_for([&] { return mid_transfer(id); }, 60s));
  const std::string args = "{\"id\":" + std::to_string(id) + "}";
  auto paused = bob.core().call("pause_pull", args);
  ASSERT_TRUE(paused.ok) << paused.json;
  auto held = settled(id);
  EXPECT_EQ(held.status, "paused");
  EXPECT_EQ(held.error, "");
  EXPECT_TRUE(bob_activity("failed").empty());
  auto resumed = bob.core().call("resume_pull", args);
  ASSERT_TRUE(resumed.ok) << resumed.json;
  auto done = settled(id);
  ASSERT_EQ(done.status, "done") << done.error;
  EXPECT_GT(done.already_local, 0);
  EXPECT_LT(done.payload, done.bytes);
  expect_same_files(copy);
}

TEST_F(DownloadsTest, WithAnnsPcOffTheDownloadWaitsForItsNextTry) {
  ann.close();
  start_worker();
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto id = start_pull(here / "Bob" / "Footage");
  auto waiting = settled(id);
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(waiting.status, "waiting");
  EXPECT_EQ(waiting.error,
            "The PC this comes from can't be reached right now. Montaro needs to be running there. "
            "This download continues by itself when it can. Next try in 30 s.");
  EXPECT_GE(waiting.next_try_at, before + 30);
  EXPECT_LE(waiting.next_try_at, after + 30);
  auto entries = logged("waiting");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Waiting for the other PC: " + waiting.label);
}

TEST_F(DownloadsTest, OnceBobLeftTheWorkspaceTheDownloadIsRefused) {
  const std::optional<server::UserId> bob_user = bob_member();
  ASSERT_TRUE(bob_user);
  // Bob is removed right after the start read the folder's announcement, before the fetch.
  pulls::PullHooks hooks;
  std::atomic<int> reads{0};
  hooks.announcement =
      [&](core::AppState& state, std::int64_t ws,
          std::string_view doc) -> base::Result<std::optional<shares::ShareAnnouncement>> {
    auto found = shares::fetch_announcement(state, ws, doc);
    if (reads++ == 0) {
      EXPECT_TRUE(server::delete_ws_member(ann.client(), workspace, *bob_user));
      sync_access();
      state.services().docs_cache.invalidate();
    }
    return found;
  };
  start_worker(std::move(hooks));
  expect_refused(start_pull(here / "Bob" / "Footage"));
}

TEST_F(DownloadsTest, ARoleWithoutDownloadIsRefusedAtOnceAndAnnsActivitySaysWhy) {
  const std::optional<server::UserId> bob_user = bob_member();
  ASSERT_TRUE(bob_user);
  auto viewer = server::post_ws_role(ann.client(), workspace, "Viewer", access::k_perm_view);
  ASSERT_TRUE(viewer) << viewer.error().full_text();
  ASSERT_TRUE(server::put_member_role(ann.client(), workspace, *bob_user, viewer->id));
  sync_access();

  // Bob is still a member and the folder still announced: Ann's PC says it is his role, so the
  // download stops with the refusal instead of waiting for her PC to catch up.
  start_worker();
  expect_refused(start_pull(here / "Bob" / "Footage"));

  // Ann's guard writes the refusal as a download he may not make, not as a stranger's connection.
  sync_access();
  std::vector<std::string> texts;
  {
    auto connection = ann.state().lock_database();
    auto rows = recent_activity(*connection, std::nullopt, 100);
    ASSERT_TRUE(rows);
    for (const auto& row : *rows)
      if (row.kind == "refused") texts.push_back(row.text);
  }
  EXPECT_EQ(texts, std::vector<std::string>{
                       "Refused bob@example.com (STUDIO (dev)): tried to download a folder it is not allowed on"});
}

TEST_F(DownloadsTest, AFileChangedOnAnnsPcMidTransferIsNotedAndFetchedAgain) {
  // Each look at the announcement goes to the service: the document list may otherwise be up to a
  // minute old, longer than the checks after a broken transfer last.
  pulls::PullHooks hooks;
  hooks.announcement =
      [](core::AppState& state, std::int64_t ws,
         std::string_view doc) -> base::Result<std::optional<shares::ShareAnnouncement>> {
    state.services().docs_cache.invalidate();
    return shares::fetch_announcement(state, ws, doc);
  };
  start_worker(std::move(hooks), 4s);
  const fs::path copy = here / "Bob" / "Footage";
  auto id = start_pull(copy);
  ASSERT_TRUE(test::wait_for([&] { return mid_transfer(id); }, 60s));
  test::write_aged_file(folder / "Big" / "take.mov", k_large, 'z');
  // Queued again at once, never waiting for a later try.
  std::set<std::string> seen;
  ASSERT_TRUE(test::wait_for([&] {
    auto p = pulled(bob, id);
    seen.insert(p.status);
    return p.status == "done" || p.status == "failed" || p.status == "waiting";
  }, 180s));
  auto after = pulled(bob, id);
  EXPECT_EQ(after.status, "done") << after.error;
  EXPECT_FALSE(seen.contains("waiting"));
  expect_same_files(copy);
  auto connection = bob.state().lock_database();
  auto q = connection->db.query("SELECT IFNULL(note, ''), attempts, IFNULL(detail, '') FROM pulls WHERE id = ?1", id);
  ASSERT_TRUE(q && *q->step());
  EXPECT_EQ(*q->column_text(0),
            "Big/take.mov changed on the other PC after you chose it; the current version is "
            "downloaded.");
  EXPECT_EQ(*q->column_int(1), 2);
  EXPECT_TRUE(q->column_text(2)->starts_with("attempt 1: transfer failed")) << *q->column_text(2);
}

TEST_F(DownloadsTest, AFileOfBobsOwnInTheWayIsLeftAsItIsAndTheDownloadFailsTheCheck) {
  const fs::path copy = here / "Bob" / "Footage";
  test::put_file(copy / "notes.txt", "Bob's own notes");
  start_worker();
  auto id = start_pull(copy);
  auto failed = settled(id);
  ASSERT_EQ(failed.status, "failed") << failed.error;
  EXPECT_EQ(failed.error,
            "A file did not pass the SHA-256 check, so the download stopped. Nothing was "
            "overwritten. If a different file with the same name was already in the folder, move "
            "it away and press Try again. Differs: notes.txt. If you changed it on this PC, "
            "Montaro keeps your version; move it away and press Try again to get the shared one.");
  EXPECT_EQ(test::read_file(copy / "notes.txt"), "Bob's own notes");
  EXPECT_EQ(received_rows(), 0);
  auto kinds = event_kinds(id);
  EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "done"), kinds.end());
  EXPECT_EQ(kinds.back(), "verified");
  auto entries = logged("failed");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "Stopped: " + failed.label + " did not pass the SHA-256 check");
}

}  // namespace
}  // namespace montaro::startup
