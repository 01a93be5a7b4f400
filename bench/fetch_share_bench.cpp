// Fetching a published share end to end between two processes on loopback, beside `cp` + `sync`
// of the same data on the same disk in the same run: one large file and many small files, each
// fetched directly and through the stand-in's relay. The sender publishes with the real publisher;
// the fetcher runs the real fetch (catalog, transfer, placing, SHA-256 of every file) and then
// `sync`s. Each side reports its peak memory, the fetcher where its time went.
// Sizes: MONTARO_BENCH_LARGE_MIB (2048), MONTARO_BENCH_SMALL_FILES (20000),
// MONTARO_BENCH_SMALL_KIB (4). Data goes to a temporary folder (MONTARO_BENCH_DIR or the system's)
// and is removed at the end.
//
// The same program plays every part: "publish <files> <store>", "serve <store> <relay> <token>"
// and "fetch <id> <port> <relay|-> <root> <store> <dest> <token>".

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/thread_pools.hpp"
#include "bench/bench_support.hpp"
#include "engine/fetch.hpp"
#include "engine/net/peer.hpp"
#include "engine/publish.hpp"
#include "engine/transfer_engine.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using namespace montaro::bench;

namespace {

// ---- the parts played by child processes ----

int publish(const fs::path& files, const fs::path& store_dir) {
  // The engine takes over the store. This key lives as long as this process; the serving process
  // makes another, so the fetcher learns the id from the "ready" line and not from here.
  auto engine = std::make_unique<engine::TransferEngine>(
      engine::blobs::NodeKey::generate(),
      must(engine::blobs::BlobStore::open(store_dir), "open the store"));
  auto snapshot = must(engine::publish_collection(std::chrono::nanoseconds(0), std::nullopt, *engine, "bench", files,
                                                  std::nullopt, std::nullopt),
                       "publish");
  // The root is all the driver needs from this process; the data stays behind in the store folder
  // for `serve` to open.
  std::cout << "root " << snapshot.root << std::endl;
  return 0;
}

int serve(const fs::path& store_dir, const std::string& relay, const std::string& token) {
  // The store was filled earlier by a separate publishing process, so this one's peak memory
  // leaves the publishing out.
  auto store = must(engine::blobs::BlobStore::open(store_dir), "open the store");
  // Port 0 asks the system for a free port, printed below once bound. The store is passed as a
  // bare pointer and must outlive the endpoint, which its earlier declaration ensures.
  engine::net::EndpointOptions options{engine::blobs::NodeKey::generate(),
                                       *engine::blobs::SocketAddress::parse("127.0.0.1:0"),
                                       relay,
                                       token,
                                       store.get(),
                                       nullptr,
                                       ""};
  base::ThreadPools pools("net", 1, 4);  // the program's one pool set; it stops after the endpoint
  auto endpoint = must(engine::net::bind_endpoint(pools.executors(), std::move(options)), "bind");
  // Gives up waiting after 200 × 50 ms = 10 s and reports ready regardless.
  for (int i = 0; i < 200 && !endpoint->reachable_from_outside(); ++i) ::usleep(50'000);
  auto address = endpoint->address();
  // No root in this line: the driver already has it from the publisher. `std::endl` flushes it
  // through the pipe, without which the driver would keep waiting.
  std::cout << "ready " << base::hex_lower(address.id) << " " << address.direct.front().port
            << std::endl;
  // Serves until the driver closes our input.
  std::string line;
  std::getline(std::cin, line);
  endpoint->shutdown();
  std::cout << "peak " << peak_kib() << std::endl;
  return 0;
}

int fetch(const std::string& id, const std::string& port, const std::string& relay, const std::string& root_hex,
          const fs::path& store_dir, const fs::path& dest, const std::string& token) {
  base::ThreadPools pools("net", 1, 4);  // the program's one pool set; it stops after the endpoint
  // No store goes into the options; `fetch_with_store` is given the store's folder instead.
  auto endpoint = must(engine::net::bind_endpoint(pools.executors(),
                                                  {engine::blobs::NodeKey::generate(), std::nullopt,
                                                   std::nullopt, token, nullptr, nullptr, ""}),
                       "bind");
  engine::blobs::BlobTicket ticket;
  ticket.node.id = must(engine::blobs::parse_endpoint_id(id), "id");
  // One route only, so the direct and the relayed run can't stand in for each other: the loopback
  // port for "-", otherwise the relay's URL.
  if (relay == "-")
    ticket.node.direct.push_back(*engine::blobs::SocketAddress::parse("127.0.0.1:" + port));
  else ticket.node.relay_url = relay;
  // The root names a sequence of hashes, the whole collection, and not a single blob.
  ticket.content = {must(engine::blobs::parse_hash(root_hex), "root"),
                    engine::blobs::BlobFormat::hash_seq};
  fs::create_directories(dest);

  // When each stage ended, from the events.
  const auto start = Clock::now();
  // Seconds since `start`, not lengths of stages; `report` takes the differences. A stage whose
  // event never comes stays 0.
  double connected = 0, planned = 0, transferred = 0, exported = 0, verified = 0;
  // Nothing here sets it; the fetch just runs to its end.
  std::atomic<bool> cancel{false};
  // Copies of many small files are spread over a few threads.
  boost::asio::thread_pool copy_pool(4);
  engine::FetchInputs inputs;
  inputs.pool = &copy_pool;
  inputs.cancel = &cancel;
  // Captures these locals by reference, so they have to live until the fetch returns. Each event
  // overwrites its stamp, so the last one counts: with many Progress events, the final one marks
  // the end of the transfer.
  inputs.on_event = [&](const engine::blobs::TransferEvent& e) {
    const double now = seconds_since(start);
    if (std::holds_alternative<engine::blobs::event::Connected>(e))
      connected = now;
    else if (std::holds_alternative<engine::blobs::event::Planned>(e))
      planned = now;
    else if (std::holds_alternative<engine::blobs::event::Progress>(e))
      transferred = now;
    else if (std::holds_alternative<engine::blobs::event::Exported>(e))
      exported = now;
    else if (std::holds_alternative<engine::blobs::event::Verified>(e))
      verified = now;
  };
  auto report = must(engine::fetch_with_store(store_dir, *endpoint, ticket, dest, std::move(inputs)), "fetch");
  // Taken before `sync`, so the whole fetch can be told from the flush to disk.
  const double fetched = seconds_since(start);
  ::sync();
  const double secs = seconds_since(start);
  endpoint->shutdown();
  // Three lines that `run_fetch` reads in this order. The route is read there with `>>`, so it has
  // to be a single word, and the six stage times follow the order of `Run::stages`.
  std::cout << "done " << secs << " " << report.payload_bytes << " " << report.files << " "
            << engine::blobs::route_text(report.route) << "\n"
            << "stages " << connected << " " << planned << " " << transferred << " " << exported
            << " " << verified << " " << fetched << "\n"
            << "peak " << peak_kib() << std::endl;
  return 0;
}

// ---- the driver ----

struct Run {
  // From just before the fetch until after `sync`, by the fetcher's clock.
  double secs = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  // The route the fetch itself reported, printed beside the result so that it can be held against
  // the one asked for.
  std::string route;
  // Ends of: connecting, catalog read and checked, transfer, placing, SHA-256 check, the whole fetch.
  double stages[6] = {};
  long sender_peak = 0;
  long fetcher_peak = 0;
};

// Publishes in a child process and returns the root as the text it printed, which is later handed
// to the fetcher unchanged.
std::string publish_once(const std::string& self, const fs::path& files, const fs::path& store) {
  auto child = must(platform::start_process({.program = self,
                                             .arguments = {"publish", files.string(), store.string()},
                                             .input = platform::Stdio::null,
                                             .output = platform::Stdio::pipe}),
                    "start the publisher");
  std::istringstream words(read_line(child));
  std::string word, root;
  words >> word >> root;
  // A child that ends without printing a root leaves `word` without "root" and lands here.
  if (word != "root") die("the publisher failed");
  (void)child.wait();
  return root;
}

// Runs one sender and one fetcher over a store published before. That store lies outside `work`,
// so clearing `work` at the end leaves it for the next run.
Run run_fetch(const std::string& self, const fs::path& store, const std::string& root, const fs::path& work,
              const std::string& relay_url, const std::string& sender_token, const std::string& fetcher_token,
              bool relayed) {
  fs::create_directories(work);
  auto sender = must(platform::start_process({.program = self,
                                              .arguments = {"serve", store.string(), relay_url, sender_token},
                                              .input = platform::Stdio::pipe,
                                              .output = platform::Stdio::pipe}),
                     "start the sender");
  // Returns once the sender is bound and has finished its wait for being reachable.
  std::string ready = read_line(sender);
  std::istringstream words(ready);
  std::string word, id, port;
  words >> word >> id >> port;
  if (word != "ready") die("the sender said: " + ready);
  auto fetcher = must(platform::start_process({.program = self,
                                               .arguments = {"fetch", id, port, relayed ? relay_url : "-", root,
                                                             (work / "pulls" / "d1").string(), (work / "dest").string(),
                                                             fetcher_token},
                                               .input = platform::Stdio::null,
                                               .output = platform::Stdio::pipe}),
                      "start the fetcher");
  Run run;
  // Blocks for the length of the fetch; the line is kept so that it can be quoted if it isn't a
  // "done" line.
  std::string done = read_line(fetcher);
  std::istringstream(done) >> word >> run.secs >> run.bytes >> run.files >> run.route;
  if (word != "done") die("the fetcher said: " + done);
  std::istringstream stages(read_line(fetcher));
  // Skips the leading "stages" so that the loop reads the six numbers alone.
  stages >> word;
  for (double& s : run.stages) stages >> s;
  std::istringstream(read_line(fetcher)) >> word >> run.fetcher_peak;
  (void)fetcher.wait();
  // Ends the sender's wait on its input. Its peak line comes after that, so reading before closing
  // would hang.
  sender.stdin_pipe().reset();
  std::istringstream(read_line(sender)) >> word >> run.sender_peak;
  (void)sender.wait();
  // Removes the fetcher's store and the placed files, so the next run has to transfer everything
  // again.
  fs::remove_all(work);
  return run;
}

// Prints one run against `cp` and its target. Speed is counted over `data_bytes`, the size of the
// files themselves, and not over the payload the fetcher reported.
void report(const char* what, const Run& run, double cp_secs, std::uint64_t data_bytes, bool small, double target) {
  const double mib = static_cast<double>(data_bytes) / (1024.0 * 1024.0);
  const double secs = std::max(run.secs, 1e-9);
  const double ours = small ? static_cast<double>(run.files) / secs : mib / secs;
  const double theirs = small ? static_cast<double>(run.files) / std::max(cp_secs, 1e-9) : mib / std::max(cp_secs, 1e-9);
  // For 2048 MiB in 4 s against 3.8 s for `cp`, that is 512 to about 539 MiB/s, a ratio of 0.95,
  // which meets a target of 0.9.
  const double ratio = ours / std::max(theirs, 1e-9);
  // The peaks arrive in KiB. The larger of the two decides, and exactly 65536 KiB = 64 MiB still
  // meets the limit.
  const double sender_mib = static_cast<double>(run.sender_peak) / 1024.0;
  const double fetcher_mib = static_cast<double>(run.fetcher_peak) / 1024.0;
  std::printf("%-15s %7.2f s %8.1f MiB/s %8.0f files/s (%s) | cp+sync %7.2f s | ratio %.2f, target >= %.2f %s"
              " | peak sender %.1f MiB, fetcher %.1f MiB, target <= 64 %s\n",
              what, run.secs, mib / secs, static_cast<double>(run.files) / secs, run.route.c_str(), cp_secs, ratio,
              target, ratio >= target ? "met" : "MISSED", sender_mib, fetcher_mib,
              std::max(sender_mib, fetcher_mib) <= 64 ? "met" : "MISSED");
  // The stamps run on from one start, so each stage is its stamp less the one before: ends at 0.1,
  // 0.3 and 2.3 s mean 0.1 s connecting, 0.2 s catalog and 2.0 s transfer. Flush is what remains
  // of the total after the last check.
  const auto& s = run.stages;
  // Flush: closing the store and the `sync` after the fetch, what cp's own `sync` stands beside.
  std::printf("%-15s   connect %.2f s, catalog %.2f s, transfer %.2f s, place %.2f s, verify %.2f s,"
              " flush %.2f s\n",
              "", s[0], s[1] - s[0], s[2] - s[1], s[3] - s[2], s[4] - s[3], run.secs - s[4]);
}

}  // namespace

// Child roles need both the right first word and the exact argument count; otherwise this is the
// driver.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "publish") return publish(args[1], args[2]);
  if (args.size() == 4 && args[0] == "serve") return serve(args[1], args[2], args[3]);
  if (args.size() == 8 && args[0] == "fetch") return fetch(args[1], args[2], args[3], args[4], args[5], args[6], args[7]);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  BenchDir dir("fetch-share-bench");
  const Fixture fixture = write_fixture(dir.path(), large_mib, small_files, small_kib);
  // Each fixture is published once and its store serves both the direct and the relayed run, so
  // publishing is never part of a measured time.
  const std::string large_root = publish_once(self, fixture.large, dir.path() / "store-large");
  // The `sync` after this writes out what publishing left in memory, so that it doesn't fall to
  // the first timed `cp` and its own `sync`.
  const std::string small_root = publish_once(self, fixture.small, dir.path() / "store-small");
  ::sync();

  // Declared after `dir` and so stopped before the folder is removed.
  StandIn service(MONTARO_SERVICE_PROGRAM, dir.path() / "service");
  const std::string relay_url = service.relay_url();
  const std::string sender_token = service.sign_in("sender@example.com");
  const std::string fetcher_token = service.sign_in("fetcher@example.com");

  std::printf("fetch_share: %llu MiB file, %llu files of %llu KiB\n", static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files), static_cast<unsigned long long>(small_kib));
  // Shifting by 20 turns MiB into bytes, by 10 KiB into bytes: 20000 files of 4 KiB are 81920000
  // bytes, or 78.125 MiB.
  const std::uint64_t large_bytes = large_mib << 20;
  const std::uint64_t small_bytes = small_files * (small_kib << 10);
  const fs::path work = dir.path() / "w";
  // Timed once for both large runs, just before them.
  const double cp_large = cp_and_sync(fixture.large, dir.path() / "cp-large");
  // Large runs aim for at least 0.9 of `cp`'s MiB/s.
  report("large, direct", run_fetch(self, dir.path() / "store-large", large_root, work, relay_url, sender_token, fetcher_token, false),
         cp_large, large_bytes, false, 0.9);
  report("large, relayed", run_fetch(self, dir.path() / "store-large", large_root, work, relay_url, sender_token, fetcher_token, true),
         cp_large, large_bytes, false, 0.9);
  const double cp_small = cp_and_sync(fixture.small, dir.path() / "cp-small");
  // Small runs are judged by files/s and need half of `cp`'s rate.
  report("small, direct", run_fetch(self, dir.path() / "store-small", small_root, work, relay_url, sender_token, fetcher_token, false),
         cp_small, small_bytes, true, 0.5);
  report("small, relayed", run_fetch(self, dir.path() / "store-small", small_root, work, relay_url, sender_token, fetcher_token, true),
         cp_small, small_bytes, true, 0.5);
  return 0;
}
