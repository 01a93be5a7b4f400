// Fetching a share between two montaro-engine processes, each with its own device.key, on
// loopback: directly and through the stand-in service's relay, refused peers, forged ids and bad
// tickets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/blobs/node_key.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/ticket.hpp"
#include "service/test_client.hpp"
#include "tests/e2e/two_process.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::service::test {
namespace {

namespace fs = std::filesystem;
using montaro::test::write_file;

using namespace montaro::test::two_process;

// A montaro-engine serve process: publishes the folder, prints its id and ticket, then refusals
// as they come.
class Server : public ServingProcess {
 public:
  Server(const fs::path& folder, const fs::path& store, const std::vector<std::string>& allowed,
         std::vector<std::string> extra = {})
      : ServingProcess(engine_tool(), arguments(folder, store, allowed, std::move(extra))) {}

  std::vector<nlohmann::json> refusals() {
    std::vector<nlohmann::json> out;
    for (auto& line : lines())
      if (line.contains("refusal")) out.push_back(line["refusal"]);
    return out;
  }

 private:
  static std::vector<std::string> arguments(const fs::path& folder, const fs::path& store,
                                            const std::vector<std::string>& allowed, std::vector<std::string> extra) {
    std::string allow;
    for (const auto& node : allowed) allow += (allow.empty() ? "" : ",") + node;
    std::vector<std::string> args{"serve", folder.string(), "--store", store.string()};
    if (!allow.empty()) args.insert(args.end(), {"--allow", allow});
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
};

// A fetch stopped at its second progress line: the child still runs, the lines so far are read.
RunningFetch fetch_until_progress(const std::string& ticket, const fs::path& store, const fs::path& dest) {
  RunningFetch f = start_fetch(ticket, store, dest);
  char buf[4096];
  // The first report comes at once, before any of the large file may have arrived; the next comes
  // 100 ms later.
  auto reports = [&] {
    std::size_t count = 0;
    for (auto at = f.output.find("\"event\":\"progress\""); at != std::string::npos;
         at = f.output.find("\"event\":\"progress\"", at + 1))
      ++count;
    return count;
  };
  while (reports() < 2) {
    ssize_t n = ::read(f.child.stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the fetch ended before any progress: " + f.output);
    f.output.append(buf, static_cast<std::size_t>(n));
  }
  return f;
}

class TwoProcessFetch : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    shared_ = dir_.path() / "shared";
    fs::create_directories(shared_ / "docs/deep");
    write_file(shared_ / "a.txt", "alpha\n");
    write_file(shared_ / "docs/b.bin", std::string(300 * 1024, 'b'));
    write_file(shared_ / "docs/deep/c.txt", "");
    fetcher_store_ = dir_.path() / "fetcher";
    fetcher_id_ = node_id(fetcher_store_);
  }
  std::string relay_url() const { return "http://127.0.0.1:" + std::to_string(service_->port()); }

  fs::path shared_;
  fs::path fetcher_store_;
  std::string fetcher_id_;
};

TEST_F(TwoProcessFetch, AnAllowedPeerFetchesDirectlyAndThroughTheRelay) {
  const std::string server_token = sign_in("ann@example.com", "ep-sender")["token"];
  const std::string fetcher_token = sign_in("bob@example.com", "ep-receiver")["token"];
  struct Case {
    const char* what;
    std::vector<std::string> serve_args;
    std::string route;
  } cases[] = {
      {"direct", {}, "direct"},
      {"relay", {"--relay", relay_url(), "--token", server_token, "--ticket-direct", "no"}, "relay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(shared_, dir_.path() / (std::string("server-") + c.what), {fetcher_id_}, c.serve_args);
    auto ticket = engine::blobs::parse_ticket(server.ticket);
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->node.direct.empty(), c.route == "relay");
    fs::path dest = dir_.path() / (std::string("dest-") + c.what);
    // The same node each time, with a transfer store of its own.
    fs::path store = dir_.path() / (std::string("fetcher-") + c.what);
    fs::create_directories(store);
    fs::copy_file(fetcher_store_ / "device.key", store / "device.key");
    auto run = run_fetch(server.ticket, store, dest, {"--token", fetcher_token});
    ASSERT_TRUE(run.success) << run.error();
    const auto& result = (*run.last())["result"];
    EXPECT_EQ(result["route"], c.route);
    EXPECT_EQ(result["files"], 3);
    EXPECT_EQ(tree(dest), tree(shared_));
    auto kinds = run.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "connected");
    EXPECT_EQ(kinds.back(), "done");
    EXPECT_TRUE(server.refusals().empty());
  }
}

// The stand-in serves HTTPS with a certificate for this PC from a CA of the test's own.
class HttpsTwoProcessFetch : public TwoProcessFetch {
 protected:
  void SetUp() override {
    tls_ = montaro::test::make_test_certificates(dir_.path() / "certificates");
    TwoProcessFetch::SetUp();
  }
  std::string https_relay_url() const { return "https://127.0.0.1:" + std::to_string(service_->port()); }
};

TEST_F(HttpsTwoProcessFetch, PeersFetchThroughTheRelayOverHttpsAndRefuseACertificateTheyCanNotVerify) {
  const std::string server_token = sign_in("ann@example.com", "ep-sender")["token"];
  const std::string fetcher_token = sign_in("bob@example.com", "ep-receiver")["token"];
  Server server(shared_, dir_.path() / "server", {fetcher_id_},
                {"--relay", https_relay_url(), "--token", server_token, "--relay-ca", tls_->ca.string(),
                 "--ticket-direct", "no"});
  struct Case {
    const char* what;
    std::filesystem::path ca;
    bool fetched;
  } cases[] = {
      {"the test CA", tls_->ca, true},
      {"a CA that did not sign the relay's certificate", tls_->other_ca, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path store = dir_.path() / "fetcher" / (c.fetched ? "good" : "bad");
    fs::create_directories(store);
    fs::copy_file(fetcher_store_ / "device.key", store / "device.key");
    fs::path dest = dir_.path() / (std::string("dest-") + (c.fetched ? "good" : "bad"));
    auto run = run_fetch(server.ticket, store, dest, {"--token", fetcher_token, "--relay-ca", c.ca.string()});
    ASSERT_EQ(run.success, c.fetched) << run.error();
    if (c.fetched) {
      EXPECT_EQ((*run.last())["result"]["route"], "relay");
      EXPECT_EQ(tree(dest), tree(shared_));
    } else {
      EXPECT_NE(run.error().find("relay " + https_relay_url() +
                                 ": the relay's certificate could not be verified (unable to get local issuer "
                                 "certificate)"),
                std::string::npos)
          << run.error();
      EXPECT_TRUE(tree(dest).empty());
    }
  }
}

TEST_F(TwoProcessFetch, APeerNotOnTheListIsRefusedAndLogged) {
  Server server(shared_, dir_.path() / "server", {engine::blobs::NodeKey::generate().id_hex()});
  fs::path dest = dir_.path() / "dest";
  auto run = run_fetch(server.ticket, fetcher_store_, dest);
  EXPECT_FALSE(run.success);
  EXPECT_NE(run.error().find("refused by the sender"), std::string::npos) << run.error();
  EXPECT_TRUE(tree(dest).empty());
  ASSERT_TRUE(montaro::test::wait_for([&] { return !server.refusals().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(server.refusals().front()["node"], fetcher_id_);
}

TEST_F(TwoProcessFetch, ATicketNamingAnotherNodeFailsTheHandshake) {
  Server server(shared_, dir_.path() / "server", {fetcher_id_});
  auto ticket = engine::blobs::parse_ticket(server.ticket);
  ASSERT_TRUE(ticket);
  ticket->node.id = engine::blobs::NodeKey::generate().public_key();
  fs::path dest = dir_.path() / "dest";
  auto run = run_fetch(engine::blobs::ticket_text(*ticket), fetcher_store_, dest);
  EXPECT_FALSE(run.success);
  EXPECT_TRUE(run.error().starts_with("connect failed")) << run.error();
  EXPECT_TRUE(tree(dest).empty());
}

TEST_F(TwoProcessFetch, ABadTicketTouchesNothing) {
  Server server(shared_, dir_.path() / "server", {fetcher_id_});
  const std::string cases[] = {server.ticket.substr(0, server.ticket.size() / 2), "blobnotbase32!!", "garbage", ""};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    fs::path dest = dir_.path() / "dest";
    auto run = run_fetch(text, fetcher_store_, dest);
    EXPECT_FALSE(run.success);
    EXPECT_TRUE(run.error().starts_with("that is not a valid ticket")) << run.error();
    EXPECT_FALSE(fs::exists(dest));
  }
}

// A destination on a drive too small for the share is told as a full drive, whether the
// download's store lies on that drive too or elsewhere, and nothing is asked for or placed: the
// failure is no broken connection that a later attempt could mend.
TEST_F(TwoProcessFetch, ADestinationDriveTooSmallIsToldAsFull) {
  montaro::test::SmallDrive drive(dir_.path() / "small", 4 << 20);
  if (!drive.mounted()) GTEST_SKIP() << "no small drive for this test: " << drive.why();
  write_file(shared_ / "docs/large.bin", std::string(6 << 20, 'L'));
  struct Case {
    const char* name;
    fs::path store;
  };
  const Case cases[] = {{"store on the drive", drive.path() / "fetcher"},
                        {"store elsewhere", dir_.path() / "elsewhere"}};
  Server server(shared_, dir_.path() / "server", {node_id(cases[0].store), node_id(cases[1].store)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dest = drive.path() / "dest";
    auto run = run_fetch(server.ticket, c.store, dest);
    ASSERT_FALSE(run.success);
    EXPECT_EQ(run.last()->value("kind", ""), "transfer.no_space") << run.error();
    EXPECT_TRUE(run.error().starts_with("the destination drive is full: ")) << run.error();
    const auto kinds = run.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "planned"), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "progress"), 0);
    EXPECT_TRUE(tree(dest).empty());
    fs::remove_all(dest);
    fs::remove_all(c.store / "transfer");
  }
}

class TwoProcessLargeFetch : public TwoProcessFetch {
 protected:
  void SetUp() override {
    TwoProcessFetch::SetUp();
    // Large enough that the transfer is still running when its first progress line arrives.
    write_file(shared_ / "large.bin", std::string(256 * 1024 * 1024, 'L'));
  }
};

TEST_F(TwoProcessLargeFetch, AFetcherKilledMidwayResumesFromItsPartialData) {
  Server server(shared_, dir_.path() / "server", {fetcher_id_});
  fs::path dest = dir_.path() / "dest";
  auto first = fetch_until_progress(server.ticket, fetcher_store_, dest);
  ASSERT_TRUE(first.child.kill());
  (void)first.child.wait();

  auto again = run_fetch(server.ticket, fetcher_store_, dest);
  ASSERT_TRUE(again.success) << again.error();
  std::uint64_t checked = 0, already_local = 0;
  for (const auto& line : again.lines) {
    if (line.value("event", "") == "checking") checked = line["data"]["bytes"];
    if (line.value("event", "") == "planned") already_local = line["data"]["alreadyLocal"];
  }
  EXPECT_GT(checked, 0u);
  EXPECT_GT(already_local, 0u);
  EXPECT_EQ(tree(dest), tree(shared_));
}

struct KilledRun {
  bool killed = false;
  std::uint64_t already_local = 0;  // as the run planned it
};

// Runs a fetch until a progress line reports at least `have` bytes of the share here (then kills
// it) or until it ends by itself.
KilledRun fetch_killed_at(const std::string& ticket, const fs::path& store, const fs::path& dest, std::uint64_t have) {
  RunningFetch f = start_fetch(ticket, store, dest);
  KilledRun run;
  char buf[4096];
  for (std::size_t parsed = 0; !run.killed;) {
    for (std::size_t end; !run.killed && (end = f.output.find('\n', parsed)) != std::string::npos; parsed = end + 1) {
      auto line = nlohmann::json::parse(f.output.substr(parsed, end - parsed), nullptr, false);
      if (!line.is_object()) continue;
      const std::string event = line.value("event", "");
      if (event == "planned") run.already_local = line["data"]["alreadyLocal"];
      if (event == "progress" && line["data"]["have"] >= have) run.killed = static_cast<bool>(f.child.kill());
    }
    if (run.killed) break;
    ssize_t n = ::read(f.child.stdout_pipe().get(), buf, sizeof buf);
    if (n <= 0) break;
    f.output.append(buf, static_cast<std::size_t>(n));
  }
  (void)f.finish();
  return run;
}

// Killed again and again through the large file's transfer, which writes its bytes to the disk as
// they come, and once its last byte is in (its data made durable, placing next): every run goes
// on from what the last one kept, the file is placed whole or not at all, and the last run ends
// with every file in place.
TEST_F(TwoProcessLargeFetch, KilledAcrossTheTransferAndAtItsEndEachRunResumesAndPlacesOnlyWholeFiles) {
  Server server(shared_, dir_.path() / "server", {fetcher_id_});
  const fs::path dest = dir_.path() / "dest";
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : tree(shared_)) total += bytes.size();
  const auto large_sha = engine::blobs::sha256_file_hex(shared_ / "large.bin");
  ASSERT_TRUE(large_sha);
  std::size_t kills = 0;
  std::uint64_t already_local = 0;
  for (const std::uint64_t eighths : {1, 3, 5, 7, 8}) {
    SCOPED_TRACE("killed at " + std::to_string(eighths) + "/8");
    const KilledRun run = fetch_killed_at(server.ticket, fetcher_store_, dest, total * eighths / 8);
    kills += run.killed;
    EXPECT_GE(run.already_local, already_local) << "received data was lost";
    already_local = run.already_local;
    // A placed file has every byte; the large one is there whole or not at all.
    if (fs::exists(dest / "large.bin")) {
      auto sha = engine::blobs::sha256_file_hex(dest / "large.bin");
      EXPECT_TRUE(sha && *sha == *large_sha) << "a placed file lacks its bytes";
    }
  }
  EXPECT_GE(kills, 3u) << "too few runs were killed before they ended";

  auto last = run_fetch(server.ticket, fetcher_store_, dest);
  ASSERT_TRUE(last.success) << last.error();
  EXPECT_EQ(tree(dest), tree(shared_));
}

TEST_F(TwoProcessFetch, AFileChangedOnTheSharingSideAfterPublishingIsNotKept) {
  Server server(shared_, dir_.path() / "server", {fetcher_id_});
  {
    // Rewritten in place, same size, so only its content gives it away.
    std::fstream file(shared_ / "docs/b.bin", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(100 * 1024);
    file.write("XXXX", 4);
  }
  fs::path dest = dir_.path() / "dest";
  auto run = run_fetch(server.ticket, fetcher_store_, dest);
  EXPECT_FALSE(run.success);
  EXPECT_FALSE(run.error().empty());
  EXPECT_FALSE(fs::exists(dest / "docs/b.bin"));
}

}  // namespace
}  // namespace montaro::service::test
