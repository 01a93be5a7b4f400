// montaro-engine: publishes folders into a blob store and prints what was published, for tests,
// benchmarks and checks by hand.
//
//   montaro-engine publish DIR --store STORE [--key KEY] [--settle-ms N]
//   montaro-engine catalog DIR --store STORE [--key KEY]
//   montaro-engine manifest DIR --store STORE [--key KEY]
//
// STORE holds "device.key", "node-store/" and the last snapshot of each key, so a second publish
// of an unchanged folder reads no file.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "app/json/records.hpp"
#include "engine/engine.hpp"

namespace fs = std::filesystem;
using namespace montaro;

namespace {

struct Args {
  std::string command;
  fs::path folder;
  fs::path store;
  std::string key = "1";
  long settle_ms = 0;
};

int usage() {
  std::cerr << "usage: montaro-engine publish|catalog|manifest DIR --store STORE [--key KEY] [--settle-ms N]\n";
  return 2;
}

std::optional<Args> parse_args(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Args a;
  a.command = argv[1];
  a.folder = argv[2];
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--store") a.store = argv[i + 1];
    else if (flag == "--key") a.key = argv[i + 1];
    else if (flag == "--settle-ms") a.settle_ms = std::stol(argv[i + 1]);
    else return std::nullopt;
  }
  if ((argc - 3) % 2 != 0 || a.store.empty()) return std::nullopt;
  return a;
}

int report(const core::Error& e) {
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

core::Result<std::unique_ptr<engine::TransferEngine>> open_engine(const Args& a) {
  std::error_code ec;
  fs::create_directories(a.store, ec);
  auto key = engine::load_node_key(a.store / "device.key");
  if (!key) return core::fail(std::move(key).error());
  auto store = engine::BlobStore::open(a.store / "node-store");
  if (!store) return core::fail(std::move(store).error());
  return std::make_unique<engine::TransferEngine>(std::move(*key), std::move(*store));
}

int publish(const Args& a, engine::TransferEngine& eng) {
  fs::path snapshot_file = a.store / ("snapshot-" + a.key + ".json");
  std::optional<engine::Snapshot> previous;
  if (auto text = slurp(snapshot_file)) {
    auto read = json::read_text<engine::Snapshot>(*text);
    if (read) previous = std::move(*read);
  }
  auto snap = engine::publish_collection(std::chrono::milliseconds(a.settle_ms), std::nullopt, eng, a.key,
                                         a.folder, std::nullopt, previous);
  if (!snap) return report(snap.error());
  fs::path temp = snapshot_file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << json::to_json(*snap);
    if (!out) return report(core::Error("can't write " + temp.string()));
  }
  fs::rename(temp, snapshot_file);
  json::Writer w;
  w.begin_object();
  w.key("root"); w.string(snap->root);
  w.key("files"); w.unsigned_integer(snap->files.size());
  w.key("pending"); w.unsigned_integer(snap->pending.size());
  w.key("stats"); json::write(w, snap->stats);
  w.key("ticket"); w.string(snap->ticket);
  w.end_object();
  std::cout << w.text() << "\n";
  return 0;
}

int show_member(const Args& a, engine::TransferEngine& eng, std::size_t index) {
  auto tag = eng.store().tag(engine::share_tag(a.key));
  if (!tag) return report(tag.error());
  if (!*tag) return report(core::Error("nothing is published under key " + a.key));
  auto members = eng.store().load_collection((*tag)->hash);
  if (!members) return report(members.error());
  if (members->size() <= index) return report(core::Error("not a Montaro share"));
  auto bytes = eng.store().read((*members)[index].hash);
  if (!bytes) return report(bytes.error());
  std::fwrite(bytes->data(), 1, bytes->size(), stdout);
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
  return usage();
}
