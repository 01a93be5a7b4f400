// A sharing PC that misbehaves, for the two-process fetch tests. It serves every peer, the way
// montaro-engine serve does without an allowed list, except for the one step a test asks it to
// get wrong.
//
//   hostile_sender crafted STORE NAMES
//     NAMES is a JSON array of file names. The collection lists each as a file in its catalog,
//     manifest and members, names the publisher would refuse included, and the engine's own
//     endpoint serves it.
//   hostile_sender serve DIR STORE honest|extra-bytes|wrong-data|pause [N]
//     DIR is published as montaro-engine publishes it and served by a sender of this program's
//     own: extra-bytes sends four bytes more than it announced for each shared file, wrong-data
//     flips the first byte of each, pause stops once N bytes of shared files went out, prints
//     {"paused":N} and goes on when a line arrives on standard input, reading the file anew.
//
// Prints {"id","ticket"} once it listens; stops when its standard input ends.

#include <fcntl.h>
#include <unistd.h>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/writer.hpp"
#include "base/thread_pools.hpp"
#include "base/try.hpp"
#include "engine/blobs/blob_store.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/detail/runner.hpp"
#include "engine/net/channel.hpp"
#include "engine/net/detail/link.hpp"
#include "engine/net/detail/mux.hpp"
#include "engine/net/detail/provider.hpp"
#include "engine/net/detail/ranges.hpp"
#include "engine/net/detail/tls.hpp"
#include "engine/net/detail/wire.hpp"
#include "engine/net/peer.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/publish.hpp"
#include "engine/transfer_engine.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace montaro;
using namespace montaro::engine;
using net::detail::FrameKind;

namespace {

// The fault touches only blobs whose hash is in the sender's set of shared files. Other blobs of
// the collection go out as they are stored, so a fetch gets far enough to meet the fault.
enum class Fault { none, extra_bytes, wrong_data, pause };

// The flush matters because the parent process waits for these lines. Standard output to a pipe is
// normally buffered, so without it a line could stay here while both sides wait.
void print_line(const std::string& line) {
  std::cout << line << "\n";
  std::cout.flush();
}

// Reports the error and returns exit status 1, so that callers can write `return give_up(...)`. A
// wrong command line gives 2 instead, through usage().
int give_up(const base::Error& e) {
  std::cerr << "hostile_sender: " << e.full_text() << "\n";
  return 1;
}

// Call this only once the listener is bound: a reader may connect as soon as it sees the line, and
// the ticket has to carry the real port.
void print_ready(const engine::blobs::NodeKey& key, const std::string& ticket) {
  json::Writer w;
  w.begin_object();
  w.key("id"); w.string(key.id_hex());
  w.key("ticket"); w.string(ticket);
  w.end_object();
  print_line(w.text());
}

// Lines on standard input release pauses; its end stops the program.
class Input {
 public:
  // Blocks the calling thread, which is the main one, until standard input ends. The text of a
  // line is ignored, since each line counts as one release. Closing the channel afterwards is what
  // lets wait_release() answer false instead of waiting on.
  void run() {
    for (std::string line; std::getline(std::cin, line);) lines_.send(true);
    lines_.close();
  }
  // Waits for the next line; false when input ended.
  asio::awaitable<bool> wait_release() {
    co_return (co_await lines_.async_receive(asio::use_awaitable)).has_value();
  }

 private:
  net::Channel<bool> lines_{64};
};

// ---- crafted collections, served by the engine's endpoint ----

int serve_crafted(const fs::path& store_folder, const std::string& names_json) {
  // The last argument turns parse exceptions off. Broken JSON then comes back as a discarded
  // value, which is not an array, so one check covers both bad syntax and a wrong type.
  auto names = nlohmann::json::parse(names_json, nullptr, false);
  if (!names.is_array()) return give_up(base::Error("NAMES is not a JSON array"));
  auto store = engine::blobs::BlobStore::open(store_folder / "node-store");
  if (!store) return give_up(store.error());
  fs::create_directories(store_folder / "files");

  std::vector<engine::blobs::CatalogEntry> catalog;
  std::string manifest;
  std::vector<engine::blobs::CollectionMember> files;
  // Each tag is moved here because `imported` ends with its loop pass. The tags then live until
  // the function returns, and as they are declared after the store they are destroyed before it.
  std::vector<engine::blobs::TempTag> keep;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The elements have to be strings, as get() throws on anything else.
    const std::string name = names[i].get<std::string>();
    // The file on disk is named by its index, so a name such as "../x" is only ever text in the
    // collection and never a path used here. For the second name the file is "files/1".
    fs::path file = store_folder / "files" / std::to_string(i);
    // The temporary stream closes at the end of this statement, so the content is complete on disk
    // before import_file() reads it. The index in the text gives each file different content and
    // so its own hash.
    std::ofstream(file, std::ios::binary) << "content of file " << i << "\n";
    auto imported = (*store)->import_file(file);
    if (!imported) return give_up(imported.error());
    catalog.push_back({name, imported->digests.size, imported->tag.hash().to_hex(), 0});
    manifest += engine::blobs::manifest_text({{imported->digests.sha256_hex(), name}});
    files.push_back({name, imported->tag.hash()});
    // This comes last in the pass because the lines above still read the hash from the tag.
    keep.push_back(std::move(imported->tag));
  }
  auto catalog_text = catalog_json(catalog);
  if (!catalog_text) return give_up(catalog_text.error());
  auto catalog_blob = (*store)->add_bytes(*catalog_text);
  auto manifest_blob = (*store)->add_bytes(manifest);
  if (!catalog_blob) return give_up(catalog_blob.error());
  if (!manifest_blob) return give_up(manifest_blob.error());
  // The catalog and manifest go first, followed by the files in the order of NAMES.
  std::vector<engine::blobs::CollectionMember> members{{std::string(engine::blobs::catalog_name), catalog_blob->hash()},
                                        {std::string(engine::blobs::manifest_name), manifest_blob->hash()}};
  members.insert(members.end(), files.begin(), files.end());
  auto root = (*store)->store_collection(members);
  if (!root) return give_up(root.error());

  engine::blobs::NodeKey key = engine::blobs::NodeKey::generate();
  base::ThreadPools pools("net", 1, 4);  // declared first: it stops after the endpoint
  // Port 0 lets the system choose a free port, so several senders can run at once. The ticket
  // below takes the chosen one from address().
  auto endpoint = net::bind_endpoint(
      pools.executors(), {key, *engine::blobs::SocketAddress::parse("127.0.0.1:0"), std::nullopt, "", store->get(), nullptr, ""});
  if (!endpoint) return give_up(endpoint.error());
  print_ready(key, engine::blobs::ticket_text({(*endpoint)->address(), root->content()}));
  Input input;
  // Serving goes on in the pools' threads while this call holds the main thread. Nothing waits for
  // a release in this mode, so only the end of input has an effect.
  input.run();
  (*endpoint)->shutdown();
  return 0;
}

// ---- a published folder, served by a sender of this program's own ----

class Sender {
 public:
  // The store and the input are kept by reference and must outlive the sender.
  Sender(engine::blobs::BlobStore& store, std::set<engine::blobs::Hash> shared_files, Fault fault, std::uint64_t pause_after, Input& input)
      : store_(store), shared_files_(std::move(shared_files)), fault_(fault), pause_after_(pause_after),
        input_(input) {}

  // Call once, before address(). The TLS context has to be in place before accept_loop() is
  // spawned, because the loop dereferences it for each connection.
  base::Status listen(const engine::blobs::NodeKey& key) {
    MONTARO_TRY(auto tls, net::detail::make_tls_context(key, net::detail::TlsSide::listener));
    tls_ = std::move(tls);
    asio::ip::tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
    runner_->spawn(strand_, accept_loop());
    return {};
  }

  engine::blobs::SocketAddress address() const { return net::detail::from_asio(acceptor_.local_endpoint()); }

  // Shuts down from the outside in: no new connections, then the open ones, then the runner and
  // the threads beneath it. The acceptor is closed on its own strand because accept_loop() uses it
  // there and it must not be touched from two threads at once.
  void stop() {
    asio::post(strand_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    });
    // The list is copied under the lock and the connections are aborted outside it, so
    // accept_loop() is not held up on the mutex meanwhile.
    std::vector<std::shared_ptr<net::detail::Mux>> muxes;
    {
      std::lock_guard lock(mutex_);
      muxes = muxes_;
    }
    for (auto& mux : muxes) mux->abort(base::Error("the sender stopped"));
    runner_->stop();
    pools_.stop();
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each connection has its own strand, shared by its socket, its mux and take(). One that is
      // paused does not stop the others.
      auto strand = runner_->make_strand();
      asio::ip::tcp::socket socket(strand);
      boost::system::error_code ec;
      co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      // Closing the acceptor cancels a pending accept. The is_open() check also ends the loop when
      // the close came at a moment when accept reported something else. Other errors concern one
      // connection attempt, and the loop goes on.
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
      if (ec) continue;
      auto mux = std::make_shared<net::detail::Mux>(runner_, strand, std::move(socket), *tls_);
      {
        std::lock_guard lock(mutex_);
        muxes_.push_back(mux);
      }
      runner_->spawn(strand, take(mux));
    }
  }

  // Runs one connection: handshake within ten seconds, accept frame, then requests until reading
  // fails. Each request is answered in a coroutine of its own, so frames are still read while an
  // answer is paused. Frames of other kinds are passed over.
  asio::awaitable<void> take(std::shared_ptr<net::detail::Mux> mux) {
    auto shaken = co_await net::detail::tls_handshake(mux->tls(), asio::ssl::stream_base::server, std::chrono::seconds(10));
    if (!shaken || !mux->start()) co_return;
    mux->queue(net::detail::make_frame(FrameKind::accept, 0, {}));
    for (;;) {
      auto frame = co_await mux->read_frame();
      if (!frame) co_return;
      if (frame->kind == FrameKind::request)
        runner_->spawn(mux->strand(), answer(mux, frame->stream, std::move(frame->payload)));
    }
  }

  // Store reads stay on the strand here: this sender serves one test at a time.
  asio::awaitable<void> answer(std::shared_ptr<net::detail::Mux> mux, std::uint32_t stream,
                               net::detail::FrameBytes payload) {
    auto request = net::detail::parse_request(payload);
    // A request that does not parse is turned into a failed plan, so both failures take the same
    // reset below. Past that check `*request` is known to hold a value.
    auto planned = request ? net::detail::plan_request(&store_, *request)
                           : base::Result<std::vector<net::detail::PlannedBlob>>(base::fail(request.error()));
    if (!planned) {
      mux->queue(net::detail::make_code_frame(FrameKind::reset, stream, net::detail::reset_failed,
                                              planned.error().full_text()));
      co_return;
    }
    // Both kinds of request carry a range spec, and a blob's position in the plan selects its
    // ranges from it.
    const net::RangeSpec& spec = std::holds_alternative<net::FetchRequest>(*request)
                                     ? std::get<net::FetchRequest>(*request).ranges
                                     : std::get<net::FetchManyRequest>(*request).ranges;
    // The end frame is sent only when every blob went out. A failed send_blob() leaves the answer
    // without one.
    for (const auto& blob : *planned)
      if (!co_await send_blob(*mux, stream, blob, spec.at(blob.position))) co_return;
    net::detail::FrameBytes end = net::detail::make_frame(FrameKind::end, stream, {});
    co_await mux->send(std::move(end));
  }

  // The provider's sending step, with the fault applied to shared files.
  asio::awaitable<bool> send_blob(net::detail::Mux& mux, std::uint32_t stream, const net::detail::PlannedBlob& blob,
                                  const net::RangeSet& ranges) {
    auto file = store_.blob_file(blob.hash);
    // An empty blob needs no file in the store: it is announced with size 0. For any other hash a
    // missing file resets the stream.
    const bool empty = blob.hash == engine::blobs::empty_hash();
    if (!empty && (!file || !*file)) {
      mux.queue(net::detail::make_code_frame(FrameKind::reset, stream, net::detail::reset_failed, "blob not found"));
      co_return false;
    }
    const std::uint64_t size = empty ? 0 : (*file)->size;
    net::detail::FrameBytes head = net::detail::make_blob_frame(stream, {blob.position, blob.hash, size});
    // The announced size is the true one in every mode, which is what makes the added bytes of
    // extra_bytes too many.
    if (!co_await mux.send(std::move(head))) co_return false;
    const bool faulty = shared_files_.contains(blob.hash);
    net::RangeSet wanted = net::detail::clipped(ranges, size);
    // When nothing of the blob is wanted, the head is the whole answer and no fault applies, extra
    // bytes included.
    if (wanted.empty()) co_return true;
    engine::blobs::detail::Fd fd(::open((*file)->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) co_return false;
    for (const engine::blobs::ByteRange& range : wanted.ranges) {
      for (std::uint64_t offset = range.start; offset < range.end;) {
        // The last piece of a range is whatever remains. Each piece is read from disk only when
        // its turn comes, so a change made during a pause shows in the pieces after it.
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(net::detail::data_piece, range.end - offset));
        auto frame = net::detail::make_data_frame(stream, offset, length);
        std::uint8_t* bytes = frame.data() + net::detail::data_frame_prefix;
        // A short read, as from a file that has shrunk, counts as a failure and ends the answer.
        if (::pread(fd.get(), bytes, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length)) co_return false;
        // Only the piece that starts at offset 0 is changed, so a request for later ranges gets
        // correct data. XOR with a nonzero value always alters the byte: 0x6d becomes 0x37.
        if (faulty && fault_ == Fault::wrong_data && offset == 0) bytes[0] ^= 0x5a;
        if (!co_await mux.send(std::move(frame))) co_return false;
        offset += length;
        // The order of the conditions matters: bytes are counted only for shared files in pause
        // mode, and the exchange runs only once the threshold is reached, so one answer alone
        // pauses, and only once. The count includes the whole piece just sent. With pieces of
        // 300000 bytes, a threshold of 1048576 would be passed by the fourth, at 1200000.
        if (faulty && fault_ == Fault::pause && (sent_ += length) >= pause_after_ && !paused_.exchange(true)) {
          print_line("{\"paused\":" + std::to_string(sent_.load()) + "}");
          if (!co_await input_.wait_release()) co_return false;
        }
      }
    }
    if (faulty && fault_ == Fault::extra_bytes) {
      // The extra piece starts right behind the announced end. For a file of 28 bytes it covers
      // offsets 28 to 31.
      auto frame = net::detail::make_data_frame(stream, size, 4);
      std::memcpy(frame.data() + net::detail::data_frame_prefix, "more", 4);
      if (!co_await mux.send(std::move(frame))) co_return false;
    }
    co_return true;
  }

  engine::blobs::BlobStore& store_;
  const std::set<engine::blobs::Hash> shared_files_;
  const Fault fault_;
  const std::uint64_t pause_after_;
  Input& input_;
  // Answers on different strands may add to this at the same time, hence the atomic.
  std::atomic<std::uint64_t> sent_{0};  // bytes of shared files sent, over all requests
  std::atomic<bool> paused_{false};

  // Declared in build order: the threads and the runner outlive what runs on their context.
  base::ThreadPools pools_{"sender", 2, 1};
  std::shared_ptr<engine::blobs::detail::Runner> runner_ = std::make_shared<engine::blobs::detail::Runner>(pools_.executors());
  engine::blobs::detail::Strand strand_{runner_->make_strand()};
  asio::ip::tcp::acceptor acceptor_{strand_};
  std::unique_ptr<asio::ssl::context> tls_;
  // Guards muxes_, which the accept loop extends on a pool thread while stop() reads it from the
  // main thread.
  std::mutex mutex_;
  std::vector<std::shared_ptr<net::detail::Mux>> muxes_;
};

std::optional<Fault> fault_named(std::string_view name) {
  if (name == "honest") return Fault::none;
  if (name == "extra-bytes") return Fault::extra_bytes;
  if (name == "wrong-data") return Fault::wrong_data;
  if (name == "pause") return Fault::pause;
  return std::nullopt;
}

int serve_folder(const fs::path& folder, const fs::path& store_folder, Fault fault, std::uint64_t pause_after) {
  auto store = engine::blobs::BlobStore::open(store_folder / "node-store");
  if (!store) return give_up(store.error());
  // The store is moved into the engine, so from here on it is reached through eng.store().
  TransferEngine eng(engine::blobs::NodeKey::generate(), std::move(*store));
  auto snap = publish_collection(std::chrono::nanoseconds(0), std::nullopt, eng, "1", folder, std::nullopt,
                                 std::nullopt);
  if (!snap) return give_up(snap.error());
  // Files are known by content, so two shared files with equal bytes make one entry and both get
  // the fault.
  std::set<engine::blobs::Hash> shared_files;
  for (const auto& f : snap->files) {
    auto hash = engine::blobs::parse_hash(f.blake3);
    if (!hash) return give_up(hash.error());
    shared_files.insert(*hash);
  }
  // Declared before the sender, which keeps a reference to it.
  Input input;
  Sender sender(eng.store(), std::move(shared_files), fault, pause_after, input);
  // The order is fixed: listen() binds the port, address() reads it, and the engine has to know
  // that address before the ticket is made. Listener and ticket use the same engine key.
  if (auto st = sender.listen(eng.key()); !st) return give_up(st.error());
  eng.set_reachable(std::nullopt, {sender.address()});
  auto ticket = ticket_for_root(eng, snap->root);
  if (!ticket) return give_up(ticket.error());
  print_ready(eng.key(), *ticket);
  // Returns when input ends, with the channel closed by then, so a paused answer is released with
  // false before stop() runs.
  input.run();
  sender.stop();
  return 0;
}

int usage() {
  std::cerr << "usage: hostile_sender crafted STORE NAMES\n"
               "       hostile_sender serve DIR STORE honest|extra-bytes|wrong-data|pause [N]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "crafted") return serve_crafted(args[1], args[2]);
  if ((args.size() == 4 || args.size() == 5) && args[0] == "serve") {
    auto fault = fault_named(args[3]);
    if (!fault) return usage();
    // Without N the threshold is 0, which pauses after the first piece of a shared file. N is
    // accepted with every mode but matters only for pause, and std::stoull throws if it is not a
    // number.
    std::uint64_t pause_after = args.size() == 5 ? std::stoull(args[4]) : 0;
    return serve_folder(args[1], args[2], *fault, pause_after);
  }
  return usage();
}
