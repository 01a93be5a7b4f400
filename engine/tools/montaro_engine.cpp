// montaro-engine: publishes folders into a blob store, serves them to chosen peers and fetches
// them by ticket, for tests, benchmarks and checks by hand.
//
//   montaro-engine publish DIR --store STORE [--key KEY] [--settle-ms N]
//   montaro-engine catalog DIR --store STORE [--key KEY]
//   montaro-engine manifest DIR --store STORE [--key KEY]
//   montaro-engine id - --store STORE
//   montaro-engine serve DIR --store STORE [--key KEY] [--allow ID,ID…] [--listen ADDR]
//                  [--relay URL --token TOKEN] [--relay-ca FILE] [--ticket-direct yes|no]
//   montaro-engine fetch TICKET --store STORE --dest DEST [--relay URL --token TOKEN] [--relay-ca
//   FILE]
//
// serve prints {"id","ticket"} once it listens, then one {"refusal"} line per refused peer, and
// stops when its standard input ends. fetch prints every event as a JSON line, then {"result"}
// or {"error"}; its own transfer store is STORE/"transfer". --relay-ca names a PEM file of CA
// certificates an https relay may also be signed by (a test CA).
//
// STORE holds "device.key", "node-store/" and the last snapshot of each key, so a second publish
// of an unchanged folder reads no file.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/error_domain.hpp"
#include "base/thread_pools.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/engine.hpp"
#include "engine/net/peer.hpp"
#include "json/records.hpp"

namespace fs = std::filesystem;
using namespace montaro;

namespace {

struct Args {
  std::string command;
  fs::path folder;
  fs::path store;
  std::string key = "1";
  long settle_ms = 0;
  std::vector<std::string> allow;
  std::string listen = "127.0.0.1:0";
  std::optional<std::string> relay_url;
  std::string token;
  std::string relay_ca;
  bool ticket_direct = true;
  fs::path destination;
  std::optional<long> silence_ms;
};

std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

int usage() {
  std::cerr
      << "usage: montaro-engine publish|catalog|manifest|serve DIR --store STORE [--key KEY] "
         "[--settle-ms N]\n"
         "       [--allow IDS] [--listen ADDR] [--relay URL --token TOKEN] [--relay-ca FILE]\n"
         "       [--ticket-direct yes|no]\n"
         "       montaro-engine fetch TICKET --store STORE --dest DEST [--relay URL --token "
         "TOKEN]\n"
         "       [--relay-ca FILE] [--silence-ms N]\n"
         "       montaro-engine id - --store STORE\n";
  return 2;
}

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Args a;
  a.command = argv[1];
  a.folder = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--store")
      a.store = argv[i + 1];
    else if (flag == "--key")
      a.key = argv[i + 1];
    else if (flag == "--settle-ms")
      a.settle_ms = std::stol(argv[i + 1]);
    else if (flag == "--allow")
      a.allow = split_list(argv[i + 1]);
    else if (flag == "--listen")
      a.listen = argv[i + 1];
    else if (flag == "--relay")
      a.relay_url = argv[i + 1];
    else if (flag == "--token")
      a.token = argv[i + 1];
    else if (flag == "--relay-ca")
      a.relay_ca = argv[i + 1];
    else if (flag == "--ticket-direct")
      a.ticket_direct = std::string_view(argv[i + 1]) != "no";
    else if (flag == "--dest")
      a.destination = argv[i + 1];
    else if (flag == "--silence-ms")
      a.silence_ms = std::stol(argv[i + 1]);
    else
      return std::nullopt;
  }
  if ((argc - 3) % 2 != 0 || a.store.empty()) return std::nullopt;
  return a;
}

int report(const base::Error& e) {
  std::cerr << "montaro-engine: " << e.full_text() << "\n";
  return 1;
}

std::optional<std::string> slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

base::Result<std::unique_ptr<engine::TransferEngine>> open_engine(const Args& a) {
  std::error_code ec;
  fs::create_directories(a.store, ec);
  MONTARO_TRY(auto key, engine::blobs::load_node_key(a.store / "device.key"));
  MONTARO_TRY(auto store, engine::blobs::BlobStore::open(a.store / "node-store"));
  return std::make_unique<engine::TransferEngine>(std::move(key), std::move(store));
}

void print_line(const std::string& line) {
  std::cout << line << "\n";
  std::cout.flush();
}

std::string error_line(const base::Error& e) {
  json::Writer w;
  w.begin_object();
  w.key("error");
  w.string(e.full_text());
  // The kind a caller decides by ("transfer.no_space"), when the failure has one.
  if (auto kind = base::code_name(e.code()); !kind.empty()) {
    w.key("kind");
    w.string(kind);
  }
  w.end_object();
  return w.text();
}

// Publishes the folder under the key, keeping the snapshot for the next run.
base::Result<engine::blobs::Snapshot> publish_snapshot(const Args& a, engine::TransferEngine& eng) {
  fs::path snapshot_file = a.store / ("snapshot-" + a.key + ".json");
  std::optional<engine::blobs::Snapshot> previous;
  if (auto text = slurp(snapshot_file)) {
    auto read = json::read_text<engine::blobs::Snapshot>(*text);
    if (read) previous = std::move(*read);
  }
  auto snap = engine::publish_collection(std::chrono::milliseconds(a.settle_ms), std::nullopt, eng,
                                         a.key, a.folder, std::nullopt, previous);
  if (!snap) return snap;
  fs::path temp = snapshot_file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json::to_json(*snap);
    if (!out) return base::fail("can't write " + temp.string());
  }
  std::error_code ec;
  fs::rename(temp, snapshot_file, ec);
  if (ec)
    return base::fail(base::Error("can't write " + snapshot_file.string()).caused_by(ec.message()));
  return snap;
}

int publish(const Args& a, engine::TransferEngine& eng) {
  auto snap = publish_snapshot(a, eng);
  if (!snap) return report(snap.error());
  json::Writer w;
  w.begin_object();
  w.key("root");
  w.string(snap->root);
  w.key("files");
  w.unsigned_integer(snap->files.size());
  w.key("pending");
  w.unsigned_integer(snap->pending.size());
  w.key("stats");
  json::write(w, snap->stats);
  w.key("ticket");
  w.string(snap->ticket);
  w.end_object();
  std::cout << w.text() << "\n";
  return 0;
}

int show_member(const Args& a, engine::TransferEngine& eng, std::size_t index) {
  auto tag = eng.store().tag(engine::blobs::share_tag(a.key));
  if (!tag) return report(tag.error());
  if (!*tag) return report(base::Error("nothing is published under key " + a.key));
  auto members = eng.store().load_collection((*tag)->hash);
  if (!members) return report(members.error());
  if (members->size() <= index) return report(base::Error("not a Montaro share"));
  auto bytes = eng.store().read((*members)[index].hash);
  if (!bytes) return report(bytes.error());
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
  return 0;
}

// Waits for the relay link when one is asked for; the ticket names it only once it works. A first
// try that failed says why at once.
base::Status wait_reachable(const engine::net::Endpoint& endpoint) {
  for (int i = 0; i < 200 && !endpoint.reachable_from_outside(); ++i) {
    if (auto why = endpoint.relay_error())
      return base::fail(base::Error("the relay is not reachable").caused_by(why->full_text()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (endpoint.reachable_from_outside()) return {};
  return base::fail("the relay is not reachable");
}

int serve(const Args& a, engine::TransferEngine& eng) {
  auto access = std::make_shared<engine::NodeAccess>();
  eng.set_access(access);
  auto snap = publish_snapshot(a, eng);
  if (!snap) return report(snap.error());
  if (auto st = access->set_allowed_nodes(a.key, a.allow); !st) return report(st.error());
  auto listen = engine::blobs::SocketAddress::parse(a.listen);
  if (!listen) return report(listen.error());

  // The program's one pool set, under the endpoint and the access task alike; declared first, so
  // that it stops after both.
  base::ThreadPools pools("net", 1, 4);
  engine::AccessTasks tasks(pools.executors());
  engine::net::EndpointOptions options{
      eng.key(), *listen,      a.relay_url,
      a.token,   &eng.store(), engine::spawn_access_task(tasks, access, eng.store()),
      a.relay_ca};
  auto endpoint = engine::net::bind_endpoint(pools.executors(), std::move(options));
  if (!endpoint) return report(endpoint.error());
  if (a.relay_url)
    if (auto linked = wait_reachable(**endpoint); !linked) return report(linked.error());
  auto address = (*endpoint)->address();
  eng.set_reachable(address.relay_url,
                    a.ticket_direct ? address.direct : std::vector<engine::blobs::SocketAddress>{});
  auto ticket = engine::ticket_for_root(eng, snap->root);
  if (!ticket) return report(ticket.error());
  {
    json::Writer w;
    w.begin_object();
    w.key("id");
    w.string(eng.key().id_hex());
    w.key("ticket");
    w.string(*ticket);
    w.end_object();
    print_line(w.text());
  }

  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread refusals([&] {
    std::unique_lock lock(mutex);
    for (bool last = false; !last;) {
      wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop; });
      last = stop;
      for (const auto& r : access->take_refusals()) {
        json::Writer w;
        w.begin_object();
        w.key("refusal");
        w.begin_object();
        w.key("node");
        w.string(r.node);
        w.key("what");
        w.string(r.what);
        w.end_object();
        w.end_object();
        print_line(w.text());
      }
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
  }
  (*endpoint)->shutdown();
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_all();
  refusals.join();
  tasks.close();
  tasks.join();
  return 0;
}

int fetch(const Args& a, engine::TransferEngine& eng) {
  auto ticket = engine::blobs::parse_ticket(base::trim_white_space(a.folder.string()));
  if (!ticket) {
    print_line(error_line(engine::blobs::invalid_ticket_error(ticket.error().full_text())));
    return 1;
  }
  engine::net::EndpointOptions options{eng.key(), std::nullopt, a.relay_url, a.token,
                                       nullptr,   nullptr,      a.relay_ca};
  if (a.silence_ms) options.silence_limit = std::chrono::milliseconds(*a.silence_ms);
  // The program's one pool set: four blocking threads for the endpoint's store work and four to
  // spread copies of many small files over. Declared first, so that it stops after the endpoint.
  base::ThreadPools pools("net", 1, 8);
  auto endpoint = engine::net::bind_endpoint(pools.executors(), std::move(options));
  if (!endpoint) return report(endpoint.error());
  engine::FetchInputs inputs;
  inputs.pool = &pools.blocking();
  inputs.on_event = [](const engine::blobs::TransferEvent& e) {
    print_line(engine::blobs::to_json(e));
  };
  auto result = engine::fetch_with_store(a.store / "transfer", **endpoint, *ticket, a.destination,
                                         std::move(inputs));
  (*endpoint)->shutdown();
  if (!result) {
    print_line(error_line(result.error()));
    return 1;
  }
  print_line("{\"result\":" + engine::blobs::to_json(*result) + "}");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) return usage();
  auto eng = open_engine(*args);
  if (!eng) return report(eng.error());
  if (args->command == "publish") return publish(*args, **eng);
  if (args->command == "catalog") return show_member(*args, **eng, 0);
  if (args->command == "manifest") return show_member(*args, **eng, 1);
  if (args->command == "serve") return serve(*args, **eng);
  if (args->command == "fetch" && !args->destination.empty()) return fetch(*args, **eng);
  if (args->command == "id") {
    print_line((*eng)->key().id_hex());
    return 0;
  }
  return usage();
}
