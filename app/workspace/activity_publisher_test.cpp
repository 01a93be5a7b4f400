#include "app/workspace/activity_publisher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/workspace/activity_docs.hpp"
#include "app/workspace/activity_feed.hpp"
#include "app/workspace/activity_jobs.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/share_pc.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::workspace {
namespace {

using namespace std::chrono_literals;

// Runs that wait at a gate until the test opens it, recording the workspace and thread of each.
struct GatedRuns {
  void operator()(std::int64_t workspace) {
    std::unique_lock lock(mutex);
    runs.push_back(workspace);
    threads.push_back(std::this_thread::get_id());
    most_at_once = std::max(most_at_once, ++running);
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --running;
  }
  void let_through() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::vector<std::int64_t> seen() {
    std::lock_guard lock(mutex);
    return runs;
  }
  bool reached(std::size_t count) {
    return test::wait_for([&] { return seen().size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most_at_once = 0;
  std::vector<std::int64_t> runs;
  std::vector<std::thread::id> threads;
};

void log(core::AppState& state, std::int64_t workspace) {
  core::log_activity(state, "structure", "entry", workspace, std::nullopt);
}

TEST(ActivityPublisher, RunsOneAtATimeOffTheCallerAndFoldsRequestsThatWait) {
  GatedRuns gate;  // outlives the core, whose runtime ends the runs
  test::CommandCore core{"dev"};
  start_activity_publisher(core.app, [&gate](std::int64_t w) { gate(w); });
  core::AppState& state = *core.t.state;

  core::log_activity(state, "signin", "no workspace", std::nullopt, std::nullopt);
  log(state, 1);
  ASSERT_TRUE(gate.reached(1));
  // While 1 runs: 1 again needs a run of its own after it; the repeats of 1 and 2 fold into
  // the requests already waiting.
  for (std::int64_t w : {1, 2, 1, 2, 3}) log(state, w);
  gate.let_through();
  ASSERT_TRUE(gate.reached(4));
  // A run asked for once the queue is empty comes next: nothing else was left in it.
  log(state, 5);
  ASSERT_TRUE(gate.reached(5));
  EXPECT_EQ(gate.seen(), (std::vector<std::int64_t>{1, 1, 2, 3, 5}));
  std::lock_guard lock(gate.mutex);
  EXPECT_EQ(gate.most_at_once, 1);
  EXPECT_EQ(std::count(gate.threads.begin(), gate.threads.end(), std::this_thread::get_id()), 0);
}

TEST(ActivityPublisher, QuittingDropsWhatWaitsAndLetsTheRunUnderWayEnd) {
  GatedRuns gate;
  test::CommandCore core{"dev"};
  start_activity_publisher(core.app, [&gate](std::int64_t w) { gate(w); });
  core::AppState& state = *core.t.state;

  log(state, 1);
  ASSERT_TRUE(gate.reached(1));
  log(state, 2);
  std::thread quitting([&] { core.runtime.shutdown(); });
  ASSERT_TRUE(test::wait_for([&] { return core.runtime.stopping(); }));
  gate.let_through();
  quitting.join();
  log(state, 3);
  EXPECT_EQ(gate.seen(), (std::vector<std::int64_t>{1}));
}

// A move's or a deletion's activity step handed in while a run is under way waits for the run to
// end: it runs on the same strand.
TEST(ActivityPublisher, AStepOfAMoveOrDeletionWaitsForTheRunUnderWay) {
  GatedRuns gate;
  test::CommandCore core{"dev"};
  start_activity_publisher(core.app, [&gate](std::int64_t w) { gate(w); });
  core::AppState& state = *core.t.state;

  log(state, 1);
  ASSERT_TRUE(gate.reached(1));
  std::optional<int> runs_under_way_at_step;
  auto step = [&] {
    std::lock_guard lock(gate.mutex);
    runs_under_way_at_step = gate.running;
  };
  auto jobs = activity_jobs(core.app, state);
  ASSERT_TRUE(jobs);
  jobs->post(step);
  // The blocking pool takes work first in, first out: once this has run, a step that was free
  // to start has started.
  auto after = [] {};
  runtime::wait_for_coroutine(core.app.runtime(), runtime::spawn_blocking(core.app.runtime(), after));
  gate.let_through();
  ASSERT_TRUE(test::wait_for([&] {
    std::lock_guard lock(gate.mutex);
    return runs_under_way_at_step.has_value();
  }));
  std::lock_guard lock(gate.mutex);
  EXPECT_EQ(*runs_under_way_at_step, 0);
}

// Ann and Bob on two PCs, the workspace's key handed out, each PC publishing as the program does.
class PublishedActivity : public test::TwoMembersTest {
 protected:
  void SetUp() override {
    TwoMembersTest::SetUp();
    if (HasFatalFailure()) return;
    test::hand_out_keys(ann.core, bob.core);
    if (HasFatalFailure()) return;
    start_activity_publisher(ann.core.app);
    start_activity_publisher(bob.core.app);
  }

  std::string call(Pc& pc, const std::string& name, const std::string& args) {
    auto answer = pc.core.call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
    auto text = json::read_text<std::string>(answer.json);
    return text ? *text : std::string();
  }
  // Ann's activity documents as the service stores them, by scope key.
  std::map<std::string, server::Doc> anns_documents() {
    std::map<std::string, server::Doc> out;
    auto docs = documents::fetch_workspace_docs(bob.client(), ws);
    if (!docs) return out;
    const std::string own = legacy_activity_doc_id(*ann.core.setting("server_device_id")) + ":";
    for (auto& doc : *docs) {
      if (doc.id.starts_with(own)) out[doc.id.substr(own.size())] = doc;
    }
    return out;
  }
  std::vector<FeedEntry> bobs_feed(const std::string& scope) {
    auto answer = bob.core.call("activity_feed", R"({"scope":)" + scope + "}");
    EXPECT_TRUE(answer.ok) << answer.json;
    auto feed = json::read_text<std::vector<FeedEntry>>(answer.json);
    EXPECT_TRUE(feed) << answer.json;
    return feed ? std::move(*feed) : std::vector<FeedEntry>{};
  }
  std::string anns_display() {
    auto members = server::get_members(bob.client(), ws);
    EXPECT_TRUE(members);
    if (!members) return {};
    const std::string device = *ann.core.setting("server_device_id");
    for (const auto& m : *members) {
      for (const auto& d : m.devices) {
        if (std::to_string(d.id.value) == device) return m.user.email + " (" + d.name + ")";
      }
    }
    return {};
  }
  std::int64_t count(Pc& pc, const char* sql) {
    auto connection = pc.core.t.state->lock_database();
    return connection->db.query_int(sql).value();
  }
};

TEST_F(PublishedActivity, AnotherPcShowsEachPlacesEntriesSealedNamedAndCapped) {
  const std::string w = std::to_string(ws.value);
  const std::string series = call(ann, "create_series", R"({"workspace":)" + w + R"(,"name":"Shorts"})");
  const std::string project = call(ann, "create_project", R"({"workspace":)" + w +
                                                              R"(,"name":"Ep 1","series":)" +
                                                              json::quote(series) + "}");
  ASSERT_TRUE(ann.core.call("rename_workspace", R"({"workspace":)" + w + R"(,"name":"Film 2"})").ok);

  // One document per place, sealed, stored under its scope.
  const std::vector<std::string> places = {"library", "project:" + project, "series:" + series};
  // The rename's run is the last one asked for: once Bob reads it, the others are done.
  const std::string library_scope = R"({"kind":"library","workspace":)" + w + "}";
  ASSERT_TRUE(test::wait_for([&] {
    auto library = bobs_feed(library_scope);
    return std::any_of(library.begin(), library.end(), [](const FeedEntry& e) {
      return e.text == "Renamed the workspace Film to Film 2";
    });
  }, 30s)) << json::to_json(bobs_feed(library_scope));
  EXPECT_EQ(anns_documents().size(), 3u);
  for (const auto& [place, doc] : anns_documents()) {
    EXPECT_TRUE(std::find(places.begin(), places.end(), place) != places.end()) << place;
    EXPECT_EQ(doc.scope, place);
    EXPECT_TRUE(doc.body.starts_with("e1:")) << doc.body.substr(0, 40);
  }

  const std::string who = anns_display();
  ASSERT_NE(who, "");
  const std::string series_scope =
      R"({"kind":"series","workspace":)" + w + R"(,"id":)" + json::quote(series) + "}";
  auto feed = bobs_feed(series_scope);
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_GE(feed[0].at, feed[1].at);
  std::vector<std::string> texts;
  for (const auto& e : feed) {
    texts.push_back(e.text);
    EXPECT_EQ(e.who, who);
    EXPECT_FALSE(e.mine);
    EXPECT_EQ(e.workspace, ws.value);
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"Created the project Ep 1", "Created the series Shorts"}));

  // Ann's log up to row 1000, its last 120 rows in the project, later than anything so far; Bob
  // has one of the project at the time of Ann's newest.
  const std::int64_t later = 4'000'000'000;
  {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "WITH RECURSIVE n(i) AS (SELECT MAX(id) + 1 FROM activity UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 880) INSERT INTO activity (id, at, kind, text) SELECT i, 0, 'x', 'filler' FROM n"));
    ASSERT_TRUE(connection->db.run(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
        "INSERT INTO activity (id, at, kind, text, workspace_id, project) "
        "SELECT 880 + i, ?1 + i, 'noted', 'note ' || i, ?2, ?3 FROM n",
        later, ws.value, project));
  }
  {
    auto connection = bob.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.run(
        "INSERT INTO activity (at, kind, text, workspace_id, project) VALUES (?1, 'noted', 'mine', "
        "?2, ?3)",
        later + 120, ws.value, project));
  }
  ASSERT_EQ(count(ann, "SELECT MIN(id) FROM activity"), 1);
  // Row 1001 trims row 1, and its run publishes the newest 100.
  core::log_activity(*ann.core.t.state, "structure", "one more", ws.value, project);
  EXPECT_EQ(count(ann, "SELECT MIN(id) FROM activity"), 2);
  EXPECT_EQ(count(ann, "SELECT MAX(id) FROM activity"), 1001);
  ASSERT_TRUE(test::wait_for([&] {
    auto now = bobs_feed(series_scope);
    return now.size() == 80 && now[1].text == "note 120";
  }, 30s)) << bobs_feed(series_scope).size();

  feed = bobs_feed(series_scope);
  ASSERT_EQ(feed.size(), 80u);
  EXPECT_EQ(feed[0], (FeedEntry{later + 120, "noted", "mine", "You", true, ws.value, project}));
  for (std::size_t i = 1; i < feed.size(); ++i) {
    const std::int64_t n = 121 - static_cast<std::int64_t>(i);
    EXPECT_EQ(feed[i], (FeedEntry{later + n, "noted", "note " + std::to_string(n), who, false,
                                  ws.value, project}))
        << i;
  }
}

}  // namespace
}  // namespace montaro::workspace
