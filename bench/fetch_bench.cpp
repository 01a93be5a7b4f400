// Fetching speed between two processes on loopback, beside `cp` + `sync` of the same data on the
// same disk in the same run:
//   one large file and many small files, each fetched directly and through the stand-in's relay;
//   every blob is verified as it completes, written into place and synced; the sender and the
//   fetcher are separate processes and each reports its peak memory.
// Sizes: MONTARO_BENCH_LARGE_MIB (2048), MONTARO_BENCH_SMALL_FILES (20000),
// MONTARO_BENCH_SMALL_KIB (4). Data goes to a temporary folder (MONTARO_BENCH_DIR or the system's)
// and is removed at the end.
//
// The same program plays the two peers: "serve <files> <store> <relay> <token>" and
// "fetch <id> <port> <relay|-> <root> <store> <dest> <token>".

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/thread_pools.hpp"
#include "bench/bench_support.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/net/peer.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using namespace montaro::bench;

namespace {

// ---- the two peers ----

int serve(const fs::path& files, const fs::path& store_dir, const std::string& relay, const std::string& token) {
  // Opened before the pools and the endpoint and so destroyed after them: the endpoint's options
  // hold a bare pointer to this store.
  auto store = must(engine::blobs::BlobStore::open(store_dir), "open the store");
  std::vector<engine::blobs::CollectionMember> members;
  std::vector<engine::blobs::TempTag> keep;
  for (const auto& entry : fs::recursive_directory_iterator(files)) {
    if (!entry.is_regular_file()) continue;
    auto imported = must(store->import_file(entry.path()), "import");
    // The name is relative to `files` with forward slashes, since the fetcher joins it to its own
    // destination. The hash must be read here, before the next line moves the tag away.
    members.push_back({fs::relative(entry.path(), files).generic_string(), imported.tag.hash()});
    keep.push_back(std::move(imported.tag));
  }
  // Directory iteration has no fixed order; sorting by name makes the list handed to the store the
  // same for the same files.
  std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.name < b.name; });
  auto root = must(store->store_collection(members), "store the collection");
  // Port 0 lets the system pick a free port; the real one is read from the bound endpoint below
  // and sent to the driver.
  engine::net::EndpointOptions options{engine::blobs::NodeKey::generate(),
                                       *engine::blobs::SocketAddress::parse("127.0.0.1:0"),
                                       relay,
                                       token,
                                       store.get(),
                                       nullptr,
                                       ""};
  base::ThreadPools pools("net", 1, 4);  // the program's one pool set; it stops after the endpoint
  auto endpoint = must(engine::net::bind_endpoint(pools.executors(), std::move(options)), "bind");
  // Waits at most 200 × 50 ms = 10 s for the endpoint to be reachable, then goes on either way, so
  // a direct run isn't held up forever.
  for (int i = 0; i < 200 && !endpoint->reachable_from_outside(); ++i) ::usleep(50'000);
  auto address = endpoint->address();
  // The driver splits this line at spaces: word, id, port, root. It must be flushed, as standard
  // output is a pipe and the driver waits for the line before it starts the fetcher.
  std::cout << "ready " << base::hex_lower(address.id) << " " << address.direct.front().port << " "
            << root.hash().to_hex() << std::endl;
  // Serves until the driver closes our input.
  std::string line;
  std::getline(std::cin, line);
  endpoint->shutdown();
  // This process also imported the files, so its peak covers importing as well as serving.
  std::cout << "peak " << peak_kib() << std::endl;
  return 0;
}

int fetch(const std::string& id, const std::string& port, const std::string& relay, const std::string& root_hex,
          const fs::path& store_dir, const fs::path& dest, const std::string& token) {
  auto store = must(engine::blobs::BlobStore::open(store_dir), "open the store");
  base::ThreadPools pools("net", 1, 4);  // the program's one pool set; it stops after the endpoint
  // The fetcher gives no address to bind, no relay and no store of its own here; the store goes to
  // `execute` instead.
  auto endpoint = must(engine::net::bind_endpoint(pools.executors(),
                                                  {engine::blobs::NodeKey::generate(), std::nullopt,
                                                   std::nullopt, token, nullptr, nullptr, ""}),
                       "bind");
  engine::blobs::EndpointAddress peer;
  peer.id = must(engine::blobs::parse_endpoint_id(id), "id");
  // The peer gets exactly one route, so a run measures the one it is named after: "-" means the
  // loopback port, anything else is the relay's URL and the port is ignored.
  if (relay == "-")
    peer.direct.push_back(*engine::blobs::SocketAddress::parse("127.0.0.1:" + port));
  else peer.relay_url = relay;
  const engine::blobs::Hash root = must(engine::blobs::parse_hash(root_hex), "root");
  // Opening the store and binding are already done, so the time covers connecting, transfer,
  // placing the files and the final `sync`.
  auto start = Clock::now();
  auto connection = must(endpoint->connect(peer, engine::net::blobs_alpn), "connect");
  auto stream = connection->execute(*store, engine::net::FetchRequest{root, engine::net::RangeSpec::everything()});
  std::uint64_t payload = 0;
  // The stream has to be drained before the collection is loaded. An error item ends the program,
  // and the payload size comes with the closing RequestDone; without one it stays 0.
  while (auto item = stream->next()) {
    if (auto* error = std::get_if<base::Error>(&*item)) die("fetch: " + error->full_text());
    if (auto* done = std::get_if<engine::net::RequestDone>(&*item)) payload = done->payload_bytes;
  }
  connection->close(engine::net::close_done, "done");
  // From here on the work is local: the root just fetched gives the names and hashes to place.
  auto members = must(store->load_collection(root), "load the collection");
  std::size_t files = 0;
  for (const auto& member : members) {
    fs::path target = dest / member.name;
    // Names may hold subfolders, so the parent is made first; for a folder that exists this does
    // nothing.
    fs::create_directories(target.parent_path());
    must(store->export_blob(member.hash, target, engine::blobs::ExportMode::move), "export");
    ++files;
  }
  ::sync();
  // Read after `sync`, so the flush counts here as it does for `cp`. The driver expects these two
  // lines in this order; the endpoint's shutdown comes later and isn't timed.
  std::cout << "done " << seconds_since(start) << " " << payload << " " << files << "\n"
            << "peak " << peak_kib() << std::endl;
  endpoint->shutdown();
  return 0;
}

// ---- the driver ----

struct Run {
  // Measured by the fetcher's own clock, so starting the processes and importing the files don't
  // count.
  double secs = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  long sender_peak = 0;
  long fetcher_peak = 0;
};

// Plays one whole run: starts the sender, waits until it is ready, starts the fetcher with what
// the sender printed, then collects both reports and clears the folder.
Run run_fetch(const std::string& self, const fs::path& files, const fs::path& work, const std::string& relay_url,
              const std::string& sender_token, const std::string& fetcher_token, bool relayed) {
  fs::create_directories(work);
  // The sender's input is a pipe because closing it is the signal to stop.
  auto sender = must(platform::start_process({.program = self,
                                              .arguments = {"serve", files.string(), (work / "sender").string(), relay_url,
                                                            sender_token},
                                              .input = platform::Stdio::pipe,
                                              .output = platform::Stdio::pipe}),
                     "start the sender");
  // Blocks while the sender imports and binds.
  std::string ready = read_line(sender);
  std::istringstream words(ready);
  std::string word, id, port, root;
  words >> word >> id >> port >> root;
  if (word != "ready") die("the sender said: " + ready);
  auto fetcher = must(platform::start_process({.program = self,
                                               .arguments = {"fetch", id, port, relayed ? relay_url : "-", root,
                                                             (work / "fetcher").string(), (work / "dest").string(),
                                                             fetcher_token},
                                               .input = platform::Stdio::null,
                                               .output = platform::Stdio::pipe}),
                      "start the fetcher");
  Run run;
  std::string done = read_line(fetcher);
  std::istringstream done_words(done);
  // "done 2.5 1048576 3" gives 2.5 s, 1048576 bytes and 3 files.
  done_words >> word >> run.secs >> run.bytes >> run.files;
  if (word != "done") die("the fetcher said: " + done);
  std::istringstream(read_line(fetcher)) >> word >> run.fetcher_peak;
  (void)fetcher.wait();
  // Must come before the read below: the sender prints its peak once its input ends, so reading
  // first would leave both sides waiting for each other.
  sender.stdin_pipe().reset();
  std::istringstream(read_line(sender)) >> word >> run.sender_peak;
  (void)sender.wait();
  // The runs share one work folder; emptying it makes the next fetcher start without blobs from
  // this one.
  fs::remove_all(work);
  return run;
}

// Large files are compared by MiB/s, small ones by files/s. A ratio above 1 is faster than `cp`:
// 20000 files in 10 s against 5 s is 2000 to 4000 files/s, so 0.50.
void report(const char* what, const Run& run, double cp_secs, bool small) {
  const double mib = static_cast<double>(run.bytes) / (1024.0 * 1024.0);
  // The floor of 1e-9 keeps a time of zero from dividing by zero, here and below.
  const double files_per_sec = static_cast<double>(run.files) / std::max(run.secs, 1e-9);
  const double cp_rate = small ? static_cast<double>(run.files) / std::max(cp_secs, 1e-9)
                               : mib / std::max(cp_secs, 1e-9);
  const double rate = small ? files_per_sec : mib / std::max(run.secs, 1e-9);
  std::printf("%-22s %8.2f s %9.1f MiB/s %9.0f files/s | cp+sync %8.2f s | ratio %.2f | peak sender %ld KiB, fetcher %ld KiB\n",
              what, run.secs, mib / std::max(run.secs, 1e-9), files_per_sec, cp_secs, rate / std::max(cp_rate, 1e-9),
              run.sender_peak, run.fetcher_peak);
}

}  // namespace

// The child roles are told by the first word together with the exact argument count; anything else
// runs the driver.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "serve") return serve(args[1], args[2], args[3], args[4]);
  if (args.size() == 8 && args[0] == "fetch") return fetch(args[1], args[2], args[3], args[4], args[5], args[6], args[7]);

  // The resolved path of this very binary, so the children start whatever folder or name it was
  // called by.
  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  BenchDir dir("fetch-bench");
  const Fixture fixture = write_fixture(dir.path(), large_mib, small_files, small_kib);
  const fs::path& large = fixture.large;
  const fs::path& small = fixture.small;

  // Declared after `dir`, so the service is gone before the folder it works in is removed.
  StandIn service(MONTARO_SERVICE_PROGRAM, dir.path() / "service");
  const std::string relay_url = service.relay_url();
  const std::string sender_token = service.sign_in("sender@example.com");
  const std::string fetcher_token = service.sign_in("fetcher@example.com");

  std::printf("fetch: %llu MiB file, %llu files of %llu KiB\n", static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files), static_cast<unsigned long long>(small_kib));
  // One `cp` time serves as the yardstick for both the direct and the relayed run.
  const double cp_large = cp_and_sync(large, dir.path() / "cp-large");
  report("large, direct", run_fetch(self, large, dir.path() / "w", relay_url, sender_token, fetcher_token, false), cp_large, false);
  report("large, relayed", run_fetch(self, large, dir.path() / "w", relay_url, sender_token, fetcher_token, true), cp_large, false);
  const double cp_small = cp_and_sync(small, dir.path() / "cp-small");
  report("small, direct", run_fetch(self, small, dir.path() / "w", relay_url, sender_token, fetcher_token, false), cp_small, true);
  report("small, relayed", run_fetch(self, small, dir.path() / "w", relay_url, sender_token, fetcher_token, true), cp_small, true);
  return 0;
}
