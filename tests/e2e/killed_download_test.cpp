// A download between two running programs, the receiving one killed with SIGKILL at five points
// of its way and started again each time, by each route: directly, and through the stand-in
// service's relay over HTTPS signed by a test CA, with no direct address to the sharing PC. The
// points are chosen by what the receiving program reports (its download events and its list of
// downloads), never by time. After every kill each file in the destination is whole and matches
// the sender's, the sender's files are as they were, and what was received stays received; the
// last start ends the download with every file in place and verified, by the route asked for.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/blobs/sha256_file.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_certificates.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_programs.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Route {
  std::string name;
  bool relay = false;  // HTTPS with the test CA, and the sharing PC has no direct listener
};

void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }

// What ends a run: one of the download's events, its bytes here passing a share of the whole,
// or its row in the list of downloads saying done.
enum class Trigger { event, have, done };

struct KillPoint {
  std::string aim;
  Trigger trigger;
  std::string event{};
  double share = 0;
};

// One table for both routes, in the order the download meets them.
const KillPoint k_points[] = {
    {"connect", Trigger::event, "connected"},
    {"30 %", Trigger::have, "", 0.3},
    {"70 %", Trigger::have, "", 0.7},
    {"verify", Trigger::event, "exported"},
    {"done", Trigger::done},
};

std::string pseudo_random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t word = rng();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

// How far a download has come by an event of this kind; 0 before any.
int stage(const std::string& kind) {
  const char* order[] = {"connected", "checking", "planned", "progress", "exported", "verified", "done"};
  for (int i = 0; i < static_cast<int>(std::size(order)); ++i)
    if (kind == order[i]) return i + 1;
  return 0;
}

// What a run of the receiving program reported of the download before it was killed or ended.
struct Reported {
  std::string last = "-";                     // the last event's kind
  std::optional<std::uint64_t> already_local;  // from its "planned" event
  std::uint64_t have = 0;                      // from its last "progress"
  std::string status;                          // the row's, when last looked at
};

class KilledDownload : public test::ProgramTest, public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    test::ProgramTest::SetUp();
    if (IsSkipped()) return;
    listen_.emplace("MONTARO_ENGINE_LISTEN", GetParam().relay ? "none" : "127.0.0.1:0");
    std::vector<std::string> service_args;
    if (GetParam().relay) {
      auto certificates = test::make_test_certificates(dir / "certs");
      service_args = {"--tls-cert", certificates.cert.string(), "--tls-key", certificates.key.string()};
      extra_ = {"--test-ca", certificates.ca.string()};
    }
    service_.emplace(dir / "service", service_args);
    write_share();
  }

  // A few large files, so the download reports its progress many times on the way, and a small one.
  void write_share() {
    std::mt19937_64 rng(20261228);
    const std::pair<std::string, std::size_t> files[] = {
        {"Footage/A001.mov", 96u << 20}, {"Footage/A002.mov", 64u << 20},
        {"Sound/Take 1.wav", 32u << 20}, {"Notes.txt", 3000}};
    for (const auto& [path, size] : files) {
      const std::string bytes = pseudo_random_bytes(rng, size);
      test::put_settled_file(shared_ / path, bytes);
      total_ += size;
    }
    senders_ = sha256_of_files(shared_, {});
  }

  // Every file below `folder` but those inside `skip`, by its path there, with its SHA-256.
  static std::map<std::string, std::string> sha256_of_files(const fs::path& folder, const std::string& skip) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().lexically_relative(folder).generic_string();
      if (!skip.empty() && path == skip) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink() || !it->is_regular_file()) {
        if (!it->is_directory()) out[path] = "not a plain file";
        continue;
      }
      auto sha = engine::blobs::sha256_file_hex(it->path());
      out[path] = sha ? *sha : "unreadable";
    }
    return out;
  }

  std::optional<test::EnvGuard> listen_;
  std::vector<std::string> extra_;
  std::optional<test::StandInService> service_;
  fs::path shared_ = dir / "shared" / "Shoot";
  std::uint64_t total_ = 0;
  std::map<std::string, std::string> senders_;
};

// The download events of one id in what the events stream brought; `seen` keeps what they said.
void take_download_events(const std::string& text, const std::string& id, Reported& seen) {
  const std::string mark = "event: pull-event\ndata: ";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
    const std::size_t begin = at + mark.size();
    auto payload = json::parse(text.substr(begin, text.find('\n', begin) - begin));
    if (!payload || test::at(*payload, "id").dump() != id) continue;
    const json::Value& event = test::at(*payload, "event");
    seen.last = test::text_at(event, "event");
    const json::Value& data = test::at(event, "data");
    if (seen.last == "planned") seen.already_local = static_cast<std::uint64_t>(test::int_at(data, "alreadyLocal"));
    if (seen.last == "progress") seen.have = static_cast<std::uint64_t>(test::int_at(data, "have"));
  }
}

TEST_P(KilledDownload, EveryKillLeavesOnlyWholeFilesAndTheLastStartFinishesIt) {
  std::optional<test::ProgramPc> a, b;
  a.emplace("A", *program, dir / "a", *service_, extra_);
  b.emplace("B", *program, dir / "b", *service_, extra_);
  const std::int64_t ws = test::signed_in_workspace(*service_, *a, *b, "Shoot");
  std::vector<test::SharedFolder> shared{
      {.what = "the shoot", .folder = shared_, .files = senders_.size(), .bytes = total_}};
  test::share_and_wait(*a, *b, ws, shared);

  b->call("set_downloads_folder", "{\"path\":" + json::quote((dir / "b-downloads").string()) + "}");
  const std::string place_args = "\"workspace\":" + std::to_string(ws) + ",\"docId\":" + json::quote(shared[0].doc_id);
  const std::string dest_text = b->call("download_target", "{" + place_args + "}").as_string();
  const fs::path dest(dest_text);
  b->open_events();
  const std::string id = b->call("start_pull", "{\"dest\":" + json::quote(dest_text) + "," + place_args + "}").dump();

  // B after its first start is a program started again on the same home, still signed in.
  std::optional<test::RunningApp> again;
  auto ipc = [&](const std::string& command) { return again ? again->ipc(command) : b->raw(command, "{}"); };
  auto events = [&] { return again ? again->take_events() : b->take_events(); };
  auto pid = [&] { return again ? again->pid() : b->pid(); };
  auto row = [&](std::string& status) {
    test::Reply list = ipc("list_pulls");
    auto rows = json::parse(list.body);
    const json::Value* found = rows ? test::row_with(*rows, "id", *json::parse(id)) : nullptr;
    if (found == nullptr) return std::optional<json::Value>();
    status = test::text_at(*found, "status");
    if (status == "failed") throw test::ProgramsFailed("the download failed: " + found->dump());
    return std::optional<json::Value>(*found);
  };

  std::set<std::string> placed;
  std::uint64_t already_local = 0;
  std::size_t kills = 0;
  std::printf("%-8s %-8s | %-10s %12s %12s %-8s %6s\n", "point", "route", "last event", "local", "have", "status",
              "whole");
  for (const KillPoint& point : k_points) {
    SCOPED_TRACE("killed at " + point.aim);
    Reported seen;
    int looks = 0;
    auto reached = [&] {
      take_download_events(events(), id, seen);
      // The row is looked at now and then: a download that ended before its point stops the run.
      if (point.trigger == Trigger::done || ++looks % 20 == 0) (void)row(seen.status);
      if (seen.status == "done") return true;
      // A point the download went past unseen counts as reached at the next event.
      switch (point.trigger) {
        case Trigger::event: return stage(seen.last) >= stage(point.event);
        case Trigger::have:
          return seen.have >= static_cast<std::uint64_t>(point.share * static_cast<double>(total_)) ||
                 stage(seen.last) >= stage("exported");
        case Trigger::done: return false;
      }
      return false;
    };
    test::wait_until("B reaches " + point.aim, 300s, reached, [&] { return seen.last + " " + seen.status; });
    ASSERT_EQ(::kill(pid(), SIGKILL), 0);
    ++kills;
    if (seen.already_local) {
      EXPECT_GE(*seen.already_local, already_local) << "received data was lost";
      already_local = *seen.already_local;
    }

    // With B gone: only whole files of the share in place, none taken back; A's as they were.
    again.reset();
    b.reset();
    const auto here = sha256_of_files(dest, ".montaro-partial");
    std::set<std::string> now;
    for (const auto& [path, sha] : here) {
      auto sender = senders_.find(path);
      if (sender == senders_.end()) {
        ADD_FAILURE() << path << " is not a file of the share";
        continue;
      }
      EXPECT_EQ(sha, sender->second) << path << " is in place but not whole";
      now.insert(path);
    }
    for (const auto& path : placed) EXPECT_TRUE(now.contains(path)) << path << " went missing";
    placed = now;
    EXPECT_EQ(sha256_of_files(shared_, {}), senders_) << "the sender's files changed";
    std::printf("%-8s %-8s | %-10s %12llu %12llu %-8s %6zu\n", point.aim.c_str(), GetParam().name.c_str(),
                seen.last.c_str(), static_cast<unsigned long long>(seen.already_local.value_or(0)),
                static_cast<unsigned long long>(seen.have), seen.status.empty() ? "-" : seen.status.c_str(),
                placed.size());

    again.emplace(*program, dir / "b", "B", extra_);
    again->open_events();
  }
  EXPECT_EQ(kills, std::size(k_points));

  // The last start: the download stays done, every file of the share whole, by the route asked for.
  std::string status;
  std::optional<json::Value> last;
  test::wait_until(
      "B's download is done after its last start", 300s,
      [&] {
        last = row(status);
        return status == "done";
      },
      [&] { return last ? last->dump() : "not listed"; });
  EXPECT_EQ(test::text_at(*last, "route"), GetParam().relay ? "relay" : "direct") << last->dump();
  EXPECT_EQ(test::at(*last, "verifiedOk").dump(), "true") << last->dump();
  EXPECT_EQ(sha256_of_files(dest, ".montaro-partial"), senders_);
  EXPECT_TRUE(test::wait_for([&] { return !fs::exists(dest / ".montaro-partial"); }, 30s))
      << "the partial data is left behind";
  EXPECT_EQ(sha256_of_files(shared_, {}), senders_);
}

INSTANTIATE_TEST_SUITE_P(Routes, KilledDownload,
                         ::testing::Values(Route{"direct", false}, Route{"relay", true}),
                         [](const ::testing::TestParamInfo<Route>& route) { return route.param.name; });

}  // namespace
}  // namespace montaro::e2e
