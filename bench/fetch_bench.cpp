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

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/blob_store.hpp"
#include "engine/net/peer.hpp"
#include "platform/platform.hpp"
#include "platform/process.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using Clock = std::chrono::steady_clock;

namespace {

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

[[noreturn]] void die(const std::string& what) {
  std::cerr << "fetch_bench: " << what << "\n";
  std::exit(1);
}

template <class T>
T must(core::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().full_text());
  return std::move(*result);
}
void must(core::Status status, const char* what) {
  if (!status) die(std::string(what) + ": " + status.error().full_text());
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- the two peers ----

int serve(const fs::path& files, const fs::path& store_dir, const std::string& relay, const std::string& token) {
  auto store = must(engine::BlobStore::open(store_dir), "open the store");
  std::vector<engine::CollectionMember> members;
  std::vector<engine::TempTag> keep;
  for (const auto& entry : fs::recursive_directory_iterator(files)) {
    if (!entry.is_regular_file()) continue;
    auto imported = must(store->import_file(entry.path()), "import");
    members.push_back({fs::relative(entry.path(), files).generic_string(), imported.tag.hash()});
    keep.push_back(std::move(imported.tag));
  }
  std::sort(members.begin(), members.end(), [](auto& a, auto& b) { return a.name < b.name; });
  auto root = must(store->store_collection(members), "store the collection");
  engine::net::EndpointOptions options{engine::NodeKey::generate(), *engine::SocketAddress::parse("127.0.0.1:0"), relay,
                                       token, store.get(), nullptr};
  auto endpoint = must(engine::net::bind_endpoint(std::move(options)), "bind");
  for (int i = 0; i < 200 && !endpoint->reachable_from_outside(); ++i) ::usleep(50'000);
  auto address = endpoint->address();
  std::cout << "ready " << engine::hex_lower(address.id) << " " << address.direct.front().port << " "
            << root.hash().to_hex() << std::endl;
  // Serves until the driver closes our input.
  std::string line;
  std::getline(std::cin, line);
  endpoint->shutdown();
  std::cout << "peak " << peak_kib() << std::endl;
  return 0;
}

int fetch(const std::string& id, const std::string& port, const std::string& relay, const std::string& root_hex,
          const fs::path& store_dir, const fs::path& dest, const std::string& token) {
  auto store = must(engine::BlobStore::open(store_dir), "open the store");
  auto endpoint = must(engine::net::bind_endpoint({engine::NodeKey::generate(), std::nullopt, std::nullopt, token, nullptr, nullptr}),
                       "bind");
  engine::EndpointAddress peer;
  peer.id = must(engine::parse_endpoint_id(id), "id");
  if (relay == "-") peer.direct.push_back(*engine::SocketAddress::parse("127.0.0.1:" + port));
  else peer.relay_url = relay;
  const engine::Hash root = must(engine::parse_hash(root_hex), "root");
  auto start = Clock::now();
  auto connection = must(endpoint->connect(peer, engine::net::blobs_alpn), "connect");
  auto stream = connection->execute(*store, engine::net::FetchRequest{root, engine::net::RangeSpec::everything()});
  std::uint64_t payload = 0;
  while (auto item = stream->next()) {
    if (auto* error = std::get_if<core::Error>(&*item)) die("fetch: " + error->full_text());
    if (auto* done = std::get_if<engine::net::RequestDone>(&*item)) payload = done->payload_bytes;
  }
  connection->close(engine::net::close_done, "done");
  auto members = must(store->load_collection(root), "load the collection");
  std::size_t files = 0;
  for (const auto& member : members) {
    fs::path target = dest / member.name;
    fs::create_directories(target.parent_path());
    must(store->export_blob(member.hash, target, engine::ExportMode::move), "export");
    ++files;
  }
  ::sync();
  std::cout << "done " << seconds_since(start) << " " << payload << " " << files << "\n"
            << "peak " << peak_kib() << std::endl;
  endpoint->shutdown();
  return 0;
}

// ---- the driver ----

class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("MONTARO_BENCH_DIR");
    fs::path parent = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    path_ = parent / ("montaro-fetch-bench-" + platform::random_hex(6));
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write_random(const fs::path& path, std::uint64_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint8_t> piece(1 << 20);
  for (std::uint64_t left = bytes; left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    platform::fill_random({piece.data(), n});
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

double cp_and_sync(const fs::path& from, const fs::path& to) {
  auto start = Clock::now();
  std::string command = "cp -r '" + from.string() + "' '" + to.string() + "' && sync";
  if (std::system(command.c_str()) != 0) die("cp failed");
  return seconds_since(start);
}

std::string http_post(std::uint16_t port, const std::string& target, const std::string& body) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  std::string reply;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply.substr(reply.find("\r\n\r\n") + 4);
}

std::string json_text(const std::string& json, const std::string& member) {
  auto at = json.find("\"" + member + "\":\"");
  if (at == std::string::npos) die("no " + member + " in " + json);
  at += member.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

std::string read_line(platform::ChildProcess& child) {
  std::string line;
  char c = 0;
  while (::read(child.stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

struct Service {
  platform::ChildProcess child;
  std::uint16_t port = 0;
};

Service start_service(const fs::path& data) {
  auto child = must(platform::start_process({.program = MONTARO_SERVICE_PROGRAM,
                                             .arguments = {"--data", data.string(), "--port", "0"},
                                             .input = platform::Stdio::null,
                                             .output = platform::Stdio::pipe}),
                    "start the service");
  std::string line = read_line(child);
  auto colon = line.rfind(':');
  if (colon == std::string::npos) die("the service said: " + line);
  return {std::move(child), static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1)))};
}

std::string sign_in(const Service& service, const fs::path& data, const std::string& email) {
  http_post(service.port, "/v1/auth/start", "{\"email\":\"" + email + "\"}");
  std::ifstream outbox(data / "outbox.log");
  std::string line, code;
  const std::string prefix = "code for " + email + ": ";
  while (std::getline(outbox, line))
    if (line.rfind(prefix, 0) == 0) code = line.substr(prefix.size());
  std::string verified = http_post(service.port, "/v1/auth/verify",
                                   "{\"email\":\"" + email + "\",\"code\":\"" + code + "\",\"device_name\":\"" + email +
                                       "\",\"endpoint_id\":\"" + email + "\"}");
  return json_text(verified, "token");
}

struct Run {
  double secs = 0;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  long sender_peak = 0;
  long fetcher_peak = 0;
};

Run run_fetch(const std::string& self, const fs::path& files, const fs::path& work, const std::string& relay_url,
              const std::string& sender_token, const std::string& fetcher_token, bool relayed) {
  fs::create_directories(work);
  auto sender = must(platform::start_process({.program = self,
                                              .arguments = {"serve", files.string(), (work / "sender").string(), relay_url,
                                                            sender_token},
                                              .input = platform::Stdio::pipe,
                                              .output = platform::Stdio::pipe}),
                     "start the sender");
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
  done_words >> word >> run.secs >> run.bytes >> run.files;
  if (word != "done") die("the fetcher said: " + done);
  std::istringstream(read_line(fetcher)) >> word >> run.fetcher_peak;
  (void)fetcher.wait();
  sender.stdin_pipe().reset();
  std::istringstream(read_line(sender)) >> word >> run.sender_peak;
  (void)sender.wait();
  fs::remove_all(work);
  return run;
}

void report(const char* what, const Run& run, double cp_secs, bool small) {
  const double mib = static_cast<double>(run.bytes) / (1024.0 * 1024.0);
  const double files_per_sec = static_cast<double>(run.files) / std::max(run.secs, 1e-9);
  const double cp_rate = small ? static_cast<double>(run.files) / std::max(cp_secs, 1e-9)
                               : mib / std::max(cp_secs, 1e-9);
  const double rate = small ? files_per_sec : mib / std::max(run.secs, 1e-9);
  std::printf("%-22s %8.2f s %9.1f MiB/s %9.0f files/s | cp+sync %8.2f s | ratio %.2f | peak sender %ld KiB, fetcher %ld KiB\n",
              what, run.secs, mib / std::max(run.secs, 1e-9), files_per_sec, cp_secs, rate / std::max(cp_rate, 1e-9),
              run.sender_peak, run.fetcher_peak);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "serve") return serve(args[1], args[2], args[3], args[4]);
  if (args.size() == 8 && args[0] == "fetch") return fetch(args[1], args[2], args[3], args[4], args[5], args[6], args[7]);

  const std::string self = fs::canonical("/proc/self/exe").string();
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  BenchDir dir;
  fs::path large = dir.path() / "large";
  fs::path small = dir.path() / "small";
  fs::create_directories(large);
  fs::create_directories(small);
  write_random(large / "big.bin", large_mib << 20);
  for (std::uint64_t i = 0; i < small_files; ++i) {
    fs::path file = small / ("d" + std::to_string(i / 1000)) / ("f" + std::to_string(i));
    fs::create_directories(file.parent_path());
    write_random(file, small_kib << 10);
  }
  ::sync();

  const fs::path service_data = dir.path() / "service";
  Service service = start_service(service_data);
  const std::string relay_url = "http://127.0.0.1:" + std::to_string(service.port);
  const std::string sender_token = sign_in(service, service_data, "sender@example.com");
  const std::string fetcher_token = sign_in(service, service_data, "fetcher@example.com");

  std::printf("fetch: %llu MiB file, %llu files of %llu KiB\n", static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files), static_cast<unsigned long long>(small_kib));
  const double cp_large = cp_and_sync(large, dir.path() / "cp-large");
  fs::remove_all(dir.path() / "cp-large");
  report("large, direct", run_fetch(self, large, dir.path() / "w", relay_url, sender_token, fetcher_token, false), cp_large, false);
  report("large, relayed", run_fetch(self, large, dir.path() / "w", relay_url, sender_token, fetcher_token, true), cp_large, false);
  const double cp_small = cp_and_sync(small, dir.path() / "cp-small");
  fs::remove_all(dir.path() / "cp-small");
  report("small, direct", run_fetch(self, small, dir.path() / "w", relay_url, sender_token, fetcher_token, false), cp_small, true);
  report("small, relayed", run_fetch(self, small, dir.path() / "w", relay_url, sender_token, fetcher_token, true), cp_small, true);
  (void)service.child.kill();
  (void)service.child.wait();
  return 0;
}
