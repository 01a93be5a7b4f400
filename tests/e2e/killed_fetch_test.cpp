// A fetch between two montaro-engine processes killed with SIGKILL at many points of its way,
// from dialing to the check of the placed files, and started again each time into the same
// destination and store. The points are chosen by what the fetcher has done (bytes let through to
// it, lines it printed, files it wrote into its store, files it made or opened in the
// destination), never by time. After every kill each file in the destination is whole and
// matches the sender's manifest; the last run places the rest.

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/ticket.hpp"
#include "engine/fetch.hpp"
#include "sqlite/db.hpp"
#include "tests/e2e/folder_watch.hpp"
#include "tests/e2e/metered_proxy.hpp"
#include "tests/e2e/two_process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {
namespace {

namespace fs = std::filesystem;
using namespace two_process;

// What ends a run: the bytes let through toward the fetcher, a line it printed, files written
// into its store, or files counted in the destination.
enum class Trigger { bytes, event, stored, staged, placed, opened, never };

struct KillPoint {
  std::string aim;  // the part of the fetch it aims at
  Trigger trigger;
  std::uint64_t at = 1;
  std::string event{};
};

struct Attempt {
  bool killed = false;
  FetchRun run;
  std::uint64_t delivered = 0;
  std::uint64_t stored = 0, staged = 0, placed = 0, opened = 0;
};

struct SharedFile {
  std::uint64_t size = 0;
  std::string sha256;
};

std::string pseudo_random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string output_of(const std::vector<std::string>& args) {
  auto child = start_program(engine_tool(), args, false);
  auto out = platform::read_to_end(child.stdout_pipe().get());
  auto status = child.wait();
  if (!out || !status || !status->success()) throw std::runtime_error("montaro-engine " + args.front() + " failed");
  return *out;
}

std::string last_event(const FetchRun& run) {
  auto kinds = run.kinds();
  return kinds.empty() ? "-" : kinds.back();
}

class KilledFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    shared_ = dir_ / "shared";
    write_share();
    server_store_ = dir_ / "server";
    fetcher_store_ = dir_ / "fetcher";
    dest_ = dir_ / "dest";
    fs::create_directories(dest_);
    // Watched from the first run on.
    fs::create_directories(fetcher_store_ / "transfer");
    (void)output_of({"publish", shared_.string(), "--store", server_store_.string()});
    read_senders_lists();
    server_.emplace(engine_tool(), std::vector<std::string>{"serve", shared_.string(), "--store",
                                                            server_store_.string(), "--allow", node_id(fetcher_store_)});
    // The fetcher dials the proxy, which forwards to the serving process.
    auto ticket = engine::blobs::parse_ticket(server_->ticket);
    ASSERT_TRUE(ticket);
    ASSERT_FALSE(ticket->node.direct.empty());
    proxy_.emplace(ticket->node.direct.front().port);
    auto via = engine::blobs::SocketAddress::parse("127.0.0.1:" + std::to_string(proxy_->port()));
    ASSERT_TRUE(via);
    ticket->node.direct = {*via};
    ticket->node.relay_url.reset();
    ticket_ = engine::blobs::ticket_text(*ticket);
  }

  // Files of every size moved out of the store in batches, and the second file of one content
  // copied again from the first (large and small), a file of 16,384 bytes and one of 16,385,
  // nested folders.
  void write_share() {
    std::mt19937_64 rng(20240611);
    auto add = [&](const std::string& path, const std::string& bytes) {
      fs::create_directories((shared_ / path).parent_path());
      write_file(shared_ / path, bytes);
      share_bytes_ += bytes.size();
    };
    // First in the share's order: a copied file, then the twins.
    add("0/a-note.txt", pseudo_random_bytes(rng, 3000));
    const std::string twin = pseudo_random_bytes(rng, 3 << 20);
    add("0/copy-of-big.bin", twin);
    add("0/original-big.bin", twin);
    add("a/big-1.bin", pseudo_random_bytes(rng, 4 << 20));
    add("c/boundary-16384.bin", pseudo_random_bytes(rng, 16384));
    add("c/boundary-16385.bin", pseudo_random_bytes(rng, 16385));
    add("d/big-2.bin", pseudo_random_bytes(rng, 2 << 20));
    const std::string small_twin = pseudo_random_bytes(rng, 5000);
    add("e/same-1.txt", small_twin);
    add("e/same-2.txt", small_twin);
    add("e/empty.txt", "");
    const char* folders[] = {"a/small", "c/nested/deeper", "e"};
    std::uniform_int_distribution<std::size_t> small_size(1024, 20 * 1024);
    for (int i = 0; i < 300; ++i)
      add(std::string(folders[i % 3]) + "/f" + std::to_string(i) + ".dat", pseudo_random_bytes(rng, small_size(rng)));
  }

  // Sizes from the sender's catalog, SHA-256 from its manifest.
  void read_senders_lists() {
    auto catalog = nlohmann::json::parse(output_of({"catalog", shared_.string(), "--store", server_store_.string()}));
    for (const auto& entry : catalog) {
      std::string path = entry["path"];
      files_[path].size = entry["size"];
      for (fs::path p = fs::path(path).parent_path(); !p.empty(); p = p.parent_path()) folders_.insert(p.generic_string());
    }
    std::string manifest = output_of({"manifest", shared_.string(), "--store", server_store_.string()});
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = manifest.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
      std::string line = manifest.substr(at, end - at);
      files_.at(line.substr(66)).sha256 = line.substr(0, 64);
    }
    ASSERT_EQ(lines, files_.size());
  }

  // Seeded, so a failure names a run that can be repeated.
  std::vector<KillPoint> kill_points(std::uint64_t seed) const {
    std::mt19937_64 rng(seed);
    auto between = [&](std::uint64_t lo, std::uint64_t hi) { return std::uniform_int_distribution(lo, hi)(rng); };
    std::vector<KillPoint> points{
        {"dialing", Trigger::bytes, 0},
        {"handshake", Trigger::bytes, between(1, 1500)},
        {"catalog", Trigger::event, 1, "connected"},
        {"catalog", Trigger::bytes, between(4 << 10, 32 << 10)},
        {"catalog", Trigger::bytes, between(32 << 10, 96 << 10)},
        {"transfer start", Trigger::event, 1, "planned"},
    };
    // By the files written into the store (a run of a large blob's bytes, or a whole small blob),
    // first among the large ones, then on through the small ones, short of the whole share.
    for (int i = 0; i < 3; ++i) points.push_back({"transfer", Trigger::stored, between(1, 4)});
    for (int i = 0; i < 8; ++i) points.push_back({"transfer", Trigger::stored, between(10, 45)});
    // Placing: the twins' copies, then the renames of a batch, early and late in it (each run
    // renames only what earlier runs left).
    const std::uint64_t files = files_.size();
    points.insert(points.end(), {
        {"placing: copies", Trigger::staged, 1},
        {"placing: renames", Trigger::placed, between(1, files / 8)},
        {"placing: renames", Trigger::placed, between(files / 8, files / 4)},
        {"placing: renames", Trigger::placed, between(files / 4, files / 3)},
        {"placing: renames", Trigger::placed, between(1, files / 4)},
        {"verifying", Trigger::event, 1, "exported"},
        {"verifying", Trigger::opened, between(1, files_.size() / 3)},
        {"verifying", Trigger::opened, between(files_.size() / 2, files_.size() - 10)},
        {"reporting", Trigger::event, 1, "verified"},
    });
    return points;
  }

  // Runs a fetch until the point is reached (then kills it) or until it ends by itself.
  Attempt run_until(const KillPoint& point) {
    proxy_->restart(point.trigger == Trigger::bytes ? point.at : MeteredProxy::unlimited);
    FolderWatch watch(dest_, std::string(engine::staging_folder_name));
    FolderWatch store(fetcher_store_ / "transfer", {});
    RunningFetch fetch = start_fetch(ticket_, fetcher_store_, dest_);
    Attempt attempt;
    bool spent = false;
    auto events_seen = [&] {
      std::uint64_t n = 0;
      for (auto at = fetch.output.find("\"event\":\"" + point.event + "\""); at != std::string::npos;
           at = fetch.output.find("\"event\":\"" + point.event + "\"", at + 1))
        ++n;
      return n;
    };
    auto reached = [&] {
      switch (point.trigger) {
        // A transfer that ends before its point is killed as placing starts.
        case Trigger::bytes: return spent || watch.staged() + watch.placed() > 0;
        case Trigger::stored: return store.written >= point.at || watch.staged() + watch.placed() > 0;
        case Trigger::event: return events_seen() >= point.at;
        case Trigger::staged: return watch.staged() >= point.at;
        case Trigger::placed: return watch.placed() >= point.at;
        case Trigger::opened: return watch.opened() >= point.at;
        case Trigger::never: break;
      }
      return false;
    };
    bool hung = false;
    for (bool ended = false; !ended && !attempt.killed && !hung;) {
      pollfd fds[] = {{fetch.child.stdout_pipe().get(), POLLIN, 0},
                      {watch.fd(), POLLIN, 0},
                      {proxy_->spent_fd(), POLLIN, 0},
                      {store.fd(), POLLIN, 0}};
      // Only a guard against a fetch that hangs; no point depends on it.
      if (::poll(fds, 4, 60'000) == 0) {
        ADD_FAILURE() << "the fetch aimed at " << point.aim << " neither ended nor got there in a minute";
        hung = true;
        continue;
      }
      if (fds[1].revents) watch.take_events();
      if (fds[2].revents) spent = true;
      if (fds[3].revents) store.take_events();
      if (fds[0].revents) {
        char buf[4096];
        ssize_t n = ::read(fds[0].fd, buf, sizeof buf);
        if (n > 0) fetch.output.append(buf, static_cast<std::size_t>(n));
        else ended = true;
      }
      if (reached()) attempt.killed = static_cast<bool>(fetch.child.kill());
    }
    if (hung) (void)fetch.child.kill();
    attempt.delivered = proxy_->delivered();
    attempt.stored = store.written;
    attempt.staged = watch.staged();
    attempt.placed = watch.placed();
    attempt.opened = watch.opened();
    attempt.run = fetch.finish();
    return attempt;
  }

  // Whatever a kill left: nothing but files of the share, each of its full size and SHA-256, in
  // the share's folders; links never. The staging folder is the fetch's own.
  std::set<std::string> check_destination() {
    std::set<std::string> placed;
    for (auto it = fs::recursive_directory_iterator(dest_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string path = it->path().lexically_relative(dest_).generic_string();
      if (path == engine::staging_folder_name) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink()) {
        ADD_FAILURE() << path << " is a link";
      } else if (it->is_directory()) {
        EXPECT_TRUE(folders_.contains(path)) << path << " is not a folder of the share";
      } else if (auto file = files_.find(path); file == files_.end()) {
        ADD_FAILURE() << path << " is not a file of the share";
      } else {
        EXPECT_EQ(it->file_size(), file->second.size) << path;
        auto sha = engine::blobs::sha256_file_hex(it->path());
        EXPECT_TRUE(sha && *sha == file->second.sha256) << path << " does not match the manifest";
        placed.insert(path);
      }
    }
    return placed;
  }

  TempDir dir_;
  fs::path shared_, server_store_, fetcher_store_, dest_;
  std::uint64_t share_bytes_ = 0;
  std::map<std::string, SharedFile> files_;
  std::set<std::string> folders_;
  // The proxy forwards to the server: built after it, gone before it.
  std::optional<ServingProcess> server_;
  std::optional<MeteredProxy> proxy_;
  std::string ticket_;
};

TEST_F(KilledFetch, EveryKillLeavesOnlyWholeFilesAndTheLastRunPlacesTheRest) {
  constexpr std::uint64_t seed = 1;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::set<std::string> placed;
  std::uint64_t already_local = 0;
  std::size_t kills = 0;
  std::printf("%-16s %-8s %9s | %-6s %-9s %9s %9s %6s %6s %6s %6s %6s\n", "aim", "trigger", "at", "ended",
              "last line", "local", "delivered", "stored", "staged", "placed", "opened", "whole");
  for (const auto& point : kill_points(seed)) {
    SCOPED_TRACE(point.aim + " at " + std::to_string(point.at));
    Attempt attempt = run_until(point);
    if (attempt.killed) ++kills;
    else EXPECT_TRUE(attempt.run.success) << "a run not killed failed: " << attempt.run.error();

    std::set<std::string> now = check_destination();
    // A placed file stays; a run never takes one back.
    for (const auto& path : placed) EXPECT_TRUE(now.contains(path)) << path << " went missing";
    placed = now;
    std::uint64_t local = 0;
    for (const auto& line : attempt.run.lines)
      if (line.value("event", "") == "planned") {
        local = line["data"]["alreadyLocal"];
        EXPECT_GE(local, already_local) << "received data was lost";
        already_local = local;
      }
    const char* triggers[] = {"bytes", "event", "stored", "staged", "placed", "opened", "never"};
    std::printf("%-16s %-8s %9llu | %-6s %-9s %9llu %9llu %6llu %6llu %6llu %6llu %6zu\n", point.aim.c_str(),
                triggers[static_cast<int>(point.trigger)], static_cast<unsigned long long>(point.at),
                attempt.killed ? "killed" : "itself", last_event(attempt.run).c_str(), static_cast<unsigned long long>(local),
                static_cast<unsigned long long>(attempt.delivered), static_cast<unsigned long long>(attempt.stored),
                static_cast<unsigned long long>(attempt.staged),
                static_cast<unsigned long long>(attempt.placed), static_cast<unsigned long long>(attempt.opened),
                placed.size());
  }
  EXPECT_GE(kills, 20u) << "too few runs were killed before they ended";

  Attempt last = run_until({"to the end", Trigger::never});
  ASSERT_FALSE(last.killed);
  ASSERT_TRUE(last.run.success) << last.run.error();
  EXPECT_EQ((*last.run.last())["result"]["files"], files_.size());
  std::set<std::string> every_file;
  for (const auto& [path, _] : files_) every_file.insert(path);
  EXPECT_EQ(check_destination(), every_file);
  EXPECT_FALSE(fs::exists(dest_ / engine::staging_folder_name)) << "the staging folder is left behind";
}

// Fails today: the store still names the moved-out data file, so every later fetch fails to copy the twin.
// A blob moves out of the store only once the store has recorded where it goes: when that record
// fails, the file stays in the store and nothing is placed, so a later fetch places it and its
// twin (0/copy-of-big.bin is moved out first, then 0/original-big.bin is copied from that blob).
TEST_F(KilledFetch, AMoveTheStoreCannotRecordLeavesTheBlobInTheStore) {
  Attempt first = run_until({"transfer start", Trigger::event, 1, "planned"});
  ASSERT_TRUE(first.killed);
  auto db = sqlite::Db::open(fetcher_store_ / "transfer" / "blobs.db", {.create = false, .wal = true});
  ASSERT_TRUE(db) << db.error().full_text();
  ASSERT_TRUE(db->exec("CREATE TRIGGER refuse_move BEFORE UPDATE OF path ON blobs WHEN NEW.path IS NOT NULL"
                       " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"))
      << db->last_error();
  Attempt stopped = run_until({"to the end", Trigger::never});
  EXPECT_FALSE(stopped.run.success);
  ASSERT_TRUE(db->exec("DROP TRIGGER refuse_move")) << db->last_error();
  EXPECT_EQ(check_destination().count("0/copy-of-big.bin"), 0u);

  Attempt again = run_until({"to the end", Trigger::never});
  ASSERT_TRUE(again.run.success) << again.run.error();
  EXPECT_EQ(check_destination().size(), files_.size());
}

}  // namespace
}  // namespace montaro::test
