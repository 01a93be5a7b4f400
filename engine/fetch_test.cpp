/*
 * Drives whole downloads through `fetch_with_store` against an in-process peer, and checks the
 * placed files, the event sequence, the requests the peer saw and the wording of errors. The
 * fixture's `publish` turns a folder into a share and keeps its root in `snap`, `ticket` points at
 * that root, and `fetch` runs one download while the event sink fills `events`. A share must be
 * published, or `snap.root` set by hand, before `fetch` is called. Tests steer a run through
 * shared fixture state: the peer's faults and piece callback, the manual clock, the cancel flag
 * and the two folder paths, which are read anew for each fetch. The `FetchVerify` and
 * `FetchVolumes` tests need no peer and call the hashing, error and volume functions directly.
 */
#include "engine/fetch.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "engine/blobs/fs_ops.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/net/testing/loopback_peer.hpp"
#include "engine/publish.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

// Maps an event to a name by the index of its variant alternative, so the table must keep the
// order and number of the alternatives of `TransferEvent`. A reordered variant would still compile
// and give wrong names.
const char* event_name(const blobs::TransferEvent& e) {
  static const char* names[] = {"connected", "checking", "planned", "progress",
                                "exported",  "verified", "done"};
  return names[e.index()];
}

// A published folder on the sharing side, an in-process peer serving it, and a fetch into a
// destination of this side.
struct Fetching : ::testing::Test {
  // Has to stay the first member: the paths below are initialised from it, and as members are
  // destroyed in reverse order, the folder outlives the stores and the peer that work inside it.
  TempDir dir;
  fs::path shared = dir / "shared";
  fs::path destination = dir / "dest";
  // Outside the destination by default, so the fetch needs a staging folder of its own there.
  // Tests that want the store inside the destination, or an empty one, assign another path before
  // calling `fetch`.
  fs::path store_folder = dir / "pulls" / "d1";
  // Declared before `peer`, which is built on this engine's store and so must be destroyed first.
  std::unique_ptr<TransferEngine> sharing;
  std::unique_ptr<net::testing::LoopbackPeer> peer;
  net::testing::LoopbackEndpoint endpoint{blobs::NodeKey::generate().public_key()};
  // Only `root` matters to the fetch itself; `files` serves the hash lookups below. Tests with a
  // hand-made collection set just the root.
  blobs::Snapshot snap;
  std::vector<blobs::TransferEvent> events;
  // Shared by pointer with every fetch of a test and not reset between them, so a test that sets
  // it must clear it before the next download.
  std::atomic<bool> cancel{false};
  base::ManualClock clock;
  // Null makes the fetch copy on its own thread; a test that sets it must keep the pool alive
  // until `fetch` returns.
  boost::asio::thread_pool* copy_pool = nullptr;

  void SetUp() override {
    sharing = std::make_unique<TransferEngine>(blobs::NodeKey::generate(),
                                               blobs::BlobStore::open(dir / "served").value());
    peer =
        std::make_unique<net::testing::LoopbackPeer>(sharing->key().public_key(), sharing->store());
    // Several tests count on this size: a file of 10 * 4096 bytes arrives in ten pieces, and a
    // break after 8192 bytes falls on a piece boundary.
    peer->piece_size = 4096;
    endpoint.add_peer(*peer);
    fs::create_directories(shared);
  }

  // Adds to whatever is already in `shared` and then publishes the folder as a whole, so a second
  // call shares the earlier files too unless the folder is emptied first.
  void publish(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      fs::create_directories((shared / path).parent_path());
      test::write_file(shared / path, content);
    }
    auto s =
        publish_collection(0ns, std::nullopt, *sharing, "s", shared, std::nullopt, std::nullopt);
    // A failed ASSERT leaves only this helper, not the test that called it. The streamed text is
    // built only on failure, so `error()` is not asked of a good result here or in the similar
    // checks below.
    ASSERT_TRUE(s.ok()) << s.error().full_text();
    snap = std::move(*s);
  }

  // Read from `snap.root` at each call, so replacing the root redirects the next fetch. The format
  // is `hash_seq` because the root names a collection and not a single file.
  blobs::BlobTicket ticket() const {
    return {peer->address(), {blobs::parse_hash(snap.root).value(), blobs::BlobFormat::hash_seq}};
  }

  // Aggregate initialisation goes by position, so this list must follow the field order of
  // `FetchInputs`. Absent `chosen` means every file and absent `expected` means no comparison with
  // an announced list; an empty value in either means something else.
  FetchInputs inputs(std::optional<std::vector<std::string>> chosen = std::nullopt,
                     std::optional<std::map<std::string, std::string>> expected = std::nullopt) {
    return {std::move(chosen),
            std::move(expected),
            &cancel,
            [this](const blobs::TransferEvent& e) { events.push_back(e); },
            &clock,
            copy_pool};
  }

  // Clearing first means that `names` and `all_of` describe the latest fetch only, also in tests
  // that fetch several times.
  base::Result<blobs::FetchReport> fetch(FetchInputs in) {
    events.clear();
    return fetch_with_store(store_folder, endpoint, ticket(), destination, std::move(in));
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(event_name(e));
    return out;
  }
  // Copies out the events of one type in the order they came, so `.back()` on the result is the
  // last one sent and `.at(0)` throws if none came.
  template <class T>
  std::vector<T> all_of() const {
    std::vector<T> out;
    for (const auto& e : events)
      if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
    return out;
  }
  // Looks in the published snapshot, so it is of use only for paths that went through `publish`.
  std::string blake3_of_file(const std::string& path) const {
    for (const auto& f : snap.files)
      if (f.path == path) return f.blake3;
    return {};
  }
  // Looks at the store's folder on disk without opening the store. A file that was moved into the
  // destination no longer has its data here.
  bool in_store(const std::string& path) const {
    return fs::exists(store_folder / "data" / (blake3_of_file(path) + ".data"));
  }
};

TEST_F(Fetching, EveryFileIntoPlace) {
  // Above and below this size come 16384 and 16385 bytes, one byte apart, to show that size does
  // not decide whether a file is moved. The same 20000 bytes appear under two paths, so one of
  // them cannot be served by a move.
  std::string big(20000, 'b');
  publish({{"a.txt", "alpha"},
           {"dir/big.bin", big},
           {"dir/again.bin", big},
           {"dir/small.bin", std::string(16384, 's')},
           {"dir/just-over.bin", std::string(16385, 'o')}});
  auto report = fetch(inputs());
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  EXPECT_EQ(test::read_file(destination / "a.txt"), "alpha");
  EXPECT_EQ(test::read_file(destination / "dir/big.bin"), big);
  EXPECT_EQ(test::read_file(destination / "dir/again.bin"), big);
  EXPECT_EQ(test::read_file(destination / "dir/small.bin"), std::string(16384, 's'));
  EXPECT_EQ(test::read_file(destination / "dir/just-over.bin"), std::string(16385, 'o'));
  // On one volume a file of any size leaves the store by a move, once per content.
  for (const char* moved : {"dir/big.bin", "dir/small.bin", "dir/just-over.bin", "a.txt"})
    EXPECT_FALSE(in_store(moved)) << moved;
  // The staging folder of a store outside the destination is gone.
  EXPECT_FALSE(fs::exists(destination / ".montaro-partial"));
  // One connection carries the whole fetch, catalog included, and is closed once with code 0.
  EXPECT_EQ(peer->closes(), (std::vector<net::testing::CloseRecord>{{0, "done"}}));

  auto names_seen = names();
  EXPECT_EQ(names_seen.front(), "connected");
  EXPECT_EQ(names_seen[1], "planned");
  // The events between "planned" and these four vary with the number of progress reports, so only
  // both ends of the sequence are pinned.
  std::vector<std::string> tail(names_seen.end() - 4, names_seen.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"progress", "exported", "verified", "done"}));
  // The store starts empty, so there is no kept data to check before planning.
  EXPECT_EQ(std::count(names_seen.begin(), names_seen.end(), "checking"), 0);
  // Repeated content counts once per path: 5 + 40000 + 16384 + 16385 = 72774 bytes.
  std::uint64_t total = 5 + 20000 * 2 + 16384 + 16385;
  EXPECT_EQ(report->files, 5u);
  EXPECT_EQ(report->bytes_requested, total);
  EXPECT_EQ(report->already_local, 0u);
  EXPECT_EQ(report->verify, (blobs::VerifyReport{5, {}, {}}));
  EXPECT_EQ(report->route, blobs::Route::direct);
  // The time until a direct route is given only for a connection that began relayed; this one was
  // direct from the start.
  EXPECT_FALSE(report->direct_after_secs);
  auto last = all_of<blobs::event::Progress>().back();
  EXPECT_EQ(last.have, total);
  EXPECT_EQ(last.total, total);
  EXPECT_EQ(last.files_done, 5u);
  // `received` follows the bytes that came over the connection, while `have` follows how much of
  // the requested total is present, repeated content included.
  EXPECT_EQ(last.received, report->payload_bytes);
  EXPECT_EQ(all_of<blobs::event::Exported>().at(0).files, 5u);
}

TEST_F(Fetching, ChosenFilesOnly) {
  publish({{"a.txt", "alpha"}, {"dir/b.txt", "beta"}, {"dir/c.txt", "gamma"}});
  // A backslash in a chosen path is taken as a folder separator, so `dir\b.txt` selects the
  // catalog's `dir/b.txt`.
  auto report = fetch(inputs(std::vector<std::string>{"dir\\b.txt", "a.txt"}));
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  EXPECT_EQ(test::read_file(destination / "dir/b.txt"), "beta");
  EXPECT_FALSE(fs::exists(destination / "dir/c.txt"));
  EXPECT_EQ(report->files, 2u);
  // "beta" and "alpha" are 4 + 5 = 9 bytes; the catalog's own bytes are in neither count.
  EXPECT_EQ(report->bytes_requested, 9u);
  EXPECT_EQ(report->payload_bytes, 9u);
  // The catalog, then one request per chosen file.
  EXPECT_EQ(peer->requests().size(), 3u);
}

// Chosen files are asked for several at a time, but a blob only once: a second path with the
// same content, or the same path chosen twice, waits for the first and needs no request.
TEST_F(Fetching, ManyChosenFilesAskForEachBlobOnce) {
  std::map<std::string, std::string> files;
  std::vector<std::string> chosen;
  for (int i = 0; i < 30; ++i) {
    files[fmt::format("f{:02}.txt", i)] = fmt::format("content {}", i);
    chosen.push_back(fmt::format("f{:02}.txt", i));
  }
  const std::string twin(40000, 't');
  files["a/twin.bin"] = twin;
  files["b/twin.bin"] = twin;
  publish(files);
  // Put in near the front so that the repeated content is asked for while other requests are also
  // open. The list now has 33 entries, 32 different paths and 31 different blobs.
  chosen.insert(chosen.begin() + 3, {"a/twin.bin", "b/twin.bin", "a/twin.bin"});
  auto report = fetch(inputs(chosen));
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  for (const auto& [path, content] : files) EXPECT_EQ(test::read_file(destination / path), content) << path;
  // The three twin entries ask for 120000 bytes, but one transfer of 40000 serves them all, which
  // leaves two twin sizes unsent.
  EXPECT_EQ(report->payload_bytes, report->bytes_requested - 2 * twin.size());
  // The catalog, one request per distinct blob.
  EXPECT_EQ(peer->requests().size(), 1u + 31u);
  // The second naming of the same path finds the file already placed by the first. `b/twin.bin` is
  // another path and gets its own file, so it is not listed.
  EXPECT_EQ(report->skipped, std::vector<std::string>{"a/twin.bin"});
  // The check counts chosen entries and not distinct files, hence 33 with the repeated path.
  EXPECT_EQ(report->verify, (blobs::VerifyReport{33, {}, {}}));
}

TEST_F(Fetching, RefusesBeforeAnyTransfer) {
  publish({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  std::string a = blake3_of_file("a.txt");
  std::string b = blake3_of_file("b.txt");
  using Expected = std::optional<std::map<std::string, std::string>>;
  struct Case {
    // A path that is not in the share is refused in its slash form, so `sub\c.txt` is reported as
    // `sub/c.txt`.
    std::optional<std::vector<std::string>> chosen;
    // An empty map announces nothing, so the first file is already refused, whereas an absent map
    // skips the comparison. A path that is announced with another file's hash is refused with the
    // same words as one that is not announced at all.
    Expected expected;
    std::string error;
  } cases[] = {
      {std::vector<std::string>{"c.txt"}, std::nullopt, "c.txt is not in the share"},
      {std::vector<std::string>{"sub\\c.txt"}, std::nullopt, "sub/c.txt is not in the share"},
      {std::nullopt, Expected{std::map<std::string, std::string>{}},
       "the other PC sent a file that isn't in its shared list (a.txt), so nothing was downloaded"},
      {std::nullopt, Expected{{{"a.txt", a}}},
       "the other PC sent a file that isn't in its shared list (b.txt), so nothing was downloaded"},
      {std::vector<std::string>{"a.txt"}, Expected{{{"a.txt", b}}},
       "the other PC sent a file that isn't in its shared list (a.txt), so nothing was downloaded"},
  };
  for (const auto& c : cases) {
    std::size_t before = peer->requests().size();
    auto report = fetch(inputs(c.chosen, c.expected));
    ASSERT_FALSE(report.ok()) << c.error;
    EXPECT_EQ(report.error().full_text(), c.error);
    // All rounds use the same store, so a later one may find the catalog there and ask for
    // nothing.
    EXPECT_LE(peer->requests().size(), before + 1);  // the catalog at most
    // The refusal comes between connecting and planning: no "planned" event may be seen for a
    // share that was turned down.
    EXPECT_EQ(names(), std::vector<std::string>{"connected"});
  }
  EXPECT_FALSE(fs::exists(destination / "a.txt"));
  // A fitting expected map lets it through.
  auto ok = fetch(inputs(std::nullopt, Expected{{{"a.txt", a}, {"b.txt", b}}}));
  EXPECT_TRUE(ok.ok()) << ok.error().full_text();
}

TEST_F(Fetching, CatalogAndCollectionMustAgree) {
  // A hand-made share whose catalog writes the file's hash in upper case.
  auto& store = sharing->store();
  auto file = store.add_bytes("alpha").value();
  std::string upper = file.hash().to_hex();
  // The cast to `unsigned char` is needed because `std::toupper` is undefined for negative values
  // other than EOF.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto catalog = store
                     .add_bytes(fmt::format(
                         R"([{{"path":"a.txt","size":5,"blake3":"{}","modified_ms":0}}])", upper))
                     .value();
  // A manifest line is 64 hex digits, two spaces and the path. The fetch ends at the catalog, so
  // this digest is never compared with a file.
  auto manifest = store.add_bytes(std::string(64, '0') + "  a.txt\n").value();
  // The collection lists the catalog and the manifest under their reserved names ahead of the
  // files, the layout the fetch reads.
  auto root = store.store_collection(
      std::vector<blobs::CollectionMember>{{std::string(blobs::catalog_name), catalog.hash()},
                                           {std::string(blobs::manifest_name), manifest.hash()},
                                           {"a.txt", file.hash()}});
  ASSERT_TRUE(root.ok());
  snap.root = root->hash().to_hex();
  auto report = fetch(inputs());
  ASSERT_FALSE(report.ok());
  // Both entries mean the same hash, yet differ as text. The fetch does not fold case, so a
  // catalog has to write hashes in the collection's lower-case form.
  EXPECT_EQ(report.error().full_text(), "catalog and collection disagree for a.txt");
}

TEST_F(Fetching, AnEmptyChoiceStillReportsEveryStep) {
  publish({{"a.txt", "alpha"}});
  // An empty list is a choice of no files, unlike an absent one, which takes them all. Progress,
  // export and check are still reported, so a listener can wait for "done" in this case too.
  auto report = fetch(inputs(std::vector<std::string>{}));
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  EXPECT_EQ(names(), (std::vector<std::string>{"connected", "planned", "progress", "exported",
                                               "verified", "done"}));
  auto planned = all_of<blobs::event::Planned>().at(0);
  // None of these counts can be negative, so a sum of zero shows that each of them is zero.
  EXPECT_EQ(planned.files + planned.bytes + planned.already_local, 0u);
  auto progress = all_of<blobs::event::Progress>().at(0);
  EXPECT_EQ(progress.received + progress.have + progress.total + progress.files_done, 0u);
  auto exported = all_of<blobs::event::Exported>().at(0);
  EXPECT_EQ(exported.files + exported.skipped, 0u);
  EXPECT_EQ(all_of<blobs::event::Verified>().at(0).report, blobs::VerifyReport{});
}

TEST_F(Fetching, ResumesFromWhatTheStoreKept) {
  std::string big(40000, 'r');
  publish({{"big.bin", big}});
  std::vector<std::string> chosen{"big.bin"};
  // Two pieces of the file get through before the connection breaks, and these are what the next
  // fetch should find.
  peer->faults.fail_after = 8192;
  auto failed = fetch(inputs(chosen));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "transfer failed: the connection was lost");
  // The code is what callers can branch on: an interrupted transfer is told apart from a full
  // drive or a stop, which have codes of their own.
  EXPECT_TRUE(failed.error().code() == blobs::TransferError::interrupted);
  EXPECT_FALSE(fs::exists(destination / "big.bin"));

  peer->faults = {};
  auto resumed = fetch(inputs(chosen));
  ASSERT_TRUE(resumed.ok()) << resumed.error().full_text();
  auto names_seen = names();
  ASSERT_GE(names_seen.size(), 3u);
  // Data kept from an earlier run is checked before the plan is made, because the plan has to know
  // how much is still missing.
  EXPECT_EQ(names_seen[1], "checking");
  EXPECT_GT(all_of<blobs::event::Checking>().at(0).bytes, 0u);
  EXPECT_EQ(names_seen[2], "planned");
  EXPECT_EQ(resumed->already_local, 8192u);
  // Only the rest is sent: 40000 - 8192 = 31808 bytes.
  EXPECT_EQ(resumed->payload_bytes, 40000u - 8192u);
  EXPECT_EQ(test::read_file(destination / "big.bin"), big);

  // Into another destination everything is local already: no request at all.
  std::size_t before = peer->requests().size();
  // `fetch` reads this member at each call, so the next one uses the same store with a new folder.
  // The store still counts the content as local although it has been placed once.
  destination = dir / "dest2";
  auto local = fetch(inputs(chosen));
  ASSERT_TRUE(local.ok()) << local.error().full_text();
  // Not even the catalog is asked for again, as it too was kept.
  EXPECT_EQ(peer->requests().size(), before);
  EXPECT_EQ(local->payload_bytes, 0u);
  EXPECT_EQ(local->already_local, 40000u);
  EXPECT_EQ(test::read_file(destination / "big.bin"), big);
}

TEST_F(Fetching, ExistingFilesAreNeverReplaced) {
  publish({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  fs::create_directories(destination);
  test::write_file(destination / "a.txt", "mine");
  auto report = fetch(inputs());
  ASSERT_FALSE(report.ok());
  // The file in the way is hashed like any other, and "mine" does not match the manifest, so it
  // counts as differing and not as missing. Had it held the right bytes, it would be skipped and
  // still pass.
  EXPECT_EQ(report.error().full_text(), "SHA-256 check failed: 1 differ (a.txt), 0 missing");
  EXPECT_TRUE(report.error().code() == blobs::TransferError::verify_failed);
  EXPECT_EQ(test::read_file(destination / "a.txt"), "mine");
  EXPECT_EQ(test::read_file(destination / "b.txt"), "beta");
  // Done came before the verdict.
  EXPECT_EQ(names().back(), "done");
  // The file left alone counts as skipped and only `b.txt` as exported, so the two add up to the
  // files asked for.
  auto exported = all_of<blobs::event::Exported>().at(0);
  EXPECT_EQ(exported.files, 1u);
  EXPECT_EQ(exported.skipped, 1u);
  EXPECT_EQ(all_of<blobs::event::Done>().at(0).summary.skipped, std::vector<std::string>{"a.txt"});
}

TEST_F(Fetching, CopiesBeyondOneFlushAllTakeTheirNames) {
  // More small files than one flush covers, with the same content twice (the second is copied).
  std::map<std::string, std::string> files;
  // 1100 paths share 1050 contents: `f/1050.txt` repeats the "n0" of `f/0.txt`, and so on for the
  // last 50.
  for (int i = 0; i < 1100; ++i) files["f/" + std::to_string(i) + ".txt"] = "n" + std::to_string(i % 1050);
  publish(files);
  // The copies of each batch are made side by side on a pool.
  boost::asio::thread_pool pool(4);
  copy_pool = &pool;
  auto report = fetch(inputs());
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  // ASSERT stops at the first wrong file instead of printing up to 1100 failures.
  for (const auto& [path, content] : files) ASSERT_EQ(test::read_file(destination / path), content) << path;
  EXPECT_EQ(all_of<blobs::event::Exported>().at(0).files, 1100u);
  EXPECT_EQ(report->verify, (blobs::VerifyReport{1100, {}, {}}));
  EXPECT_FALSE(fs::exists(destination / ".montaro-partial"));
}

// Files are placed a batch at a time while later ones are still coming, each only once the
// store holds it whole; the rest follow when the transfer is over. A content that comes again
// further on (the first and the last file here) stays in the store until then.
TEST_F(Fetching, AFullBatchIsPlacedBeforeTheTransferEnds) {
  std::map<std::string, std::string> files;
  // Padding to four digits makes the map's text order equal to the numeric order, so `f0000.txt`
  // is really first and `f1029.txt` really last.
  for (int i = 0; i < 1030; ++i) files[fmt::format("f{:04}.txt", i)] = fmt::format("content {}", i);
  files["f1029.txt"] = files["f0000.txt"];
  publish(files);
  // Counts only regular files directly in the destination, so the staging folder there does not
  // add to it. The iterator throws if the folder does not exist, which is why the callback below
  // tests for that first.
  const auto placed = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(destination))
      if (entry.is_regular_file()) ++count;
    return count;
  };
  std::size_t most_placed = 0;
  std::size_t pieces = 0;
  bool again_placed_early = false;
  // Looked at over the last pieces only: listing the folder after each would take long.
  peer->on_piece = [&](std::uint64_t) {
    // The increment stands first so that every piece is counted, also those after which the folder
    // is not looked at.
    if (++pieces <= 1000 || !fs::exists(destination)) return;
    most_placed = std::max(most_placed, placed());
    again_placed_early = again_placed_early || fs::exists(destination / "f0000.txt");
  };
  auto report = fetch(inputs());
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  // 1030 files hold 1029 distinct contents, each at least one piece, and the catalog adds at least
  // one more.
  EXPECT_GT(pieces, 1029u);
  // A batch is 1024 files. Two of the 1030 share a content and wait, which leaves 1028 that can be
  // placed early: one full batch, with four files too few for a second one still to come.
  EXPECT_EQ(most_placed, 1024u);
  EXPECT_FALSE(again_placed_early);
  EXPECT_EQ(placed(), 1030u);
  EXPECT_EQ(report->verify, (blobs::VerifyReport{1030, {}, {}}));
  for (const auto& [path, content] : files) ASSERT_EQ(test::read_file(destination / path), content) << path;
}

TEST_F(Fetching, BadDataIsNotKept) {
  publish({{"a.bin", std::string(30000, 'a')}});
  struct Case {
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*fault)(net::testing::Faults&);
    std::string starts;
  } cases[] = {
      {[](auto& f) { f.wrong_data = true; }, "transfer failed: blob "},
      {[](auto& f) { f.extra_bytes = true; },
       "transfer failed: the sender sent more bytes than it announced"},
      {[](auto& f) { f.truncate = true; }, "transfer stream ended without a result"},
  };
  for (const auto& c : cases) {
    // The catalog first, whole, so the fault hits the file.
    peer->faults = {};
    // An empty choice brings the catalog into the store and no file data, so the next fetch asks
    // for the file alone.
    auto primed = fetch(inputs(std::vector<std::string>{}));
    ASSERT_TRUE(primed.ok()) << primed.error().full_text();
    c.fault(peer->faults);
    auto report = fetch(inputs());
    ASSERT_FALSE(report.ok());
    // The cut-off stream has a message of its own without the "transfer failed: " prefix, so the
    // expected beginnings are compared as whole texts.
    EXPECT_TRUE(report.error().full_text().starts_with(c.starts)) << report.error().full_text();
    EXPECT_FALSE(fs::exists(destination / "a.bin"));
    // Opened only after the fetch has returned, and closed at the end of each round, before the
    // next fetch opens the same folder.
    auto store = blobs::BlobStore::open(store_folder).value();
    // Pieces that were verified before the fault may remain, so the state can be partial; what
    // must not happen is that the blob counts as complete.
    EXPECT_NE(store->status(blobs::parse_hash(blake3_of_file("a.bin")).value()).value().state,
              blobs::BlobState::complete);
  }
  // A shared file changed after publishing no longer counts as that blob on the sharing side.
  peer->faults = {};
  // The same length with other bytes, so a check of the size alone would not notice the change.
  test::write_file(shared / "a.bin", std::string(30000, 'z'));
  // A new store holds nothing from the rounds above, so all of the file's data has to come from
  // the changed file.
  store_folder = dir / "pulls" / "fresh";
  auto changed = fetch(inputs());
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(changed.error().full_text().starts_with("transfer failed: "))
      << changed.error().full_text();
  EXPECT_FALSE(fs::exists(destination / "a.bin"));
}

TEST_F(Fetching, Stopping) {
  publish({{"a.bin", std::string(30000, 'a')}});
  // Set before the call, so the fetch stops without having opened a connection, as the empty list
  // of closes shows.
  cancel = true;
  auto before = fetch(inputs());
  ASSERT_FALSE(before.ok());
  EXPECT_TRUE(before.error().code() == blobs::TransferError::cancelled);
  EXPECT_EQ(before.error().full_text(), "pull cancelled");
  EXPECT_TRUE(peer->closes().empty());

  cancel = false;
  // The first request is for the catalog and the second for the file, so the stop comes while the
  // file's pieces are arriving.
  peer->on_piece = [&](std::uint64_t) {
    if (peer->requests().size() >= 2) cancel = true;
  };
  auto during = fetch(inputs());
  ASSERT_FALSE(during.ok());
  EXPECT_TRUE(during.error().code() == blobs::TransferError::cancelled);
  // A stopped fetch still closes its connection, with code 1 and a reason, where a finished one
  // gives code 0 and "done".
  EXPECT_EQ(peer->closes(), (std::vector<net::testing::CloseRecord>{{1, "cancelled"}}));
  EXPECT_FALSE(fs::exists(destination / "a.bin"));
}

// A drive without room for the files is told as full, before anything is asked for or when it
// fills up on the way (something else took the room after the start), never as a broken
// connection that a later attempt could mend.
TEST_F(Fetching, AFullDriveIsToldAsFull) {
  // Four MiB: the 6 MiB case cannot fit at all, and the 3 MiB case fits until the filler takes the
  // room.
  test::SmallDrive drive(dir / "small", 4 << 20);
  if (!drive.mounted()) GTEST_SKIP() << "no small drive for this test: " << drive.why();
  struct Case {
    const char* name;
    std::size_t size;
    // Fills the drive from inside the "planned" event, which is after the check for room and
    // before the data arrives.
    bool fill_after_planning;
    bool planned;  // whether the transfer was planned (and its data asked for)
  };
  const std::vector<Case> cases = {
      {"too large from the start", 6 << 20, false, false},
      {"filled up on the way", 3 << 20, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `publish` shares the whole folder, so the previous case's file has to go first.
    fs::remove_all(shared);
    fs::create_directories(shared);
    publish({{"big.bin", std::string(c.size, 'z')}});
    destination = drive.path() / fmt::format("dest{}", ++n);
    // Inside the destination, so the received data lands on the small drive too and not on the
    // volume of the temporary folder.
    store_folder = destination / ".montaro-partial" / "d1";
    const fs::path filler = drive.path() / "filler";
    auto in = inputs();
    // Replaces the fixture's sink, so it has to record the events itself; `all_of` would find
    // nothing otherwise.
    in.on_event = [&](const blobs::TransferEvent& e) {
      events.push_back(e);
      if (!c.fill_after_planning || !std::holds_alternative<blobs::event::Planned>(e)) return;
      const auto free = blobs::free_bytes(drive.path()).value_or(0);
      // Leaves about 8 KiB free, far less than the 3 MiB still to come. If the free space is 8 KiB
      // or less, the size is set to 0 so that the unsigned subtraction cannot wrap.
      test::write_file(filler, std::string(free > 8192 ? free - 8192 : 0, 'f'));
    };
    auto report = fetch(std::move(in));
    ASSERT_FALSE(report.ok());
    EXPECT_TRUE(report.error().code() == blobs::TransferError::no_space)
        << report.error().full_text();
    EXPECT_EQ(report.error().message(), "the destination drive is full");
    EXPECT_EQ(all_of<blobs::event::Planned>().size(), c.planned ? 1u : 0u);
    EXPECT_FALSE(fs::exists(destination / "big.bin"));
    // Gives the next case the drive's full room again. Removing the filler is harmless in the
    // first case, where none was made, since `fs::remove` just returns false.
    fs::remove_all(destination);
    fs::remove(filler);
  }
}

TEST_F(Fetching, ProgressAtMostEvery100ms) {
  publish({{"a.bin", std::string(10 * 4096, 'a')}});
  peer->on_piece = [&](std::uint64_t) {
    // The catalog's pieces leave the clock alone, so the times below count the file's pieces only.
    if (peer->requests().size() >= 2) clock.advance(50ms);
  };
  auto report = fetch(inputs());
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  std::vector<std::uint64_t> received;
  for (const auto& p : all_of<blobs::event::Progress>()) received.push_back(p.received);
  // The first piece at once, then every other one, then the end.
  EXPECT_EQ(received,
            (std::vector<std::uint64_t>{4096, 3 * 4096, 5 * 4096, 7 * 4096, 9 * 4096, 10 * 4096}));
  auto first = all_of<blobs::event::Progress>().at(0);
  EXPECT_EQ(first.files_done, 0u);
  EXPECT_EQ(first.have, 4096u);
  // The clock has moved 50 ms by the time the first piece is reported: 4096 bytes in 0.05 s is
  // 0.08192 MB/s, with a megabyte of 10^6 bytes.
  EXPECT_DOUBLE_EQ(first.mbytes_per_sec, 4096 / 1e6 / 0.05);
  // Ten pieces at 50 ms each.
  EXPECT_DOUBLE_EQ(report->secs, 0.5);
}

TEST_F(Fetching, FilesDoneFollowsTheMissingBytesInOrder) {
  publish({{"x", std::string(4096, 'x')},
           {"y", std::string(8192, 'y')},
           {"z", std::string(4096, 'z')}});
  // Every piece is reported.
  peer->on_piece = [&](std::uint64_t) { clock.advance(200ms); };
  struct Case {
    std::vector<std::string> chosen;
    // One value per progress event, the closing one included. With x local, the first piece of y
    // leaves the count at 1, its second makes it 2, z's only piece makes it 3, and the closing
    // event repeats 3.
    std::vector<std::uint64_t> files_done;
  } cases[] = {
      {{"x"}, {1, 1}},
      // x is local now and counts from the start.
      {{"x", "y", "z"}, {1, 2, 3, 3}},
  };
  for (const auto& c : cases) {
    // A new folder for each case but the same store, which is why x is already local in the second
    // one.
    destination = dir / ("dest" + std::to_string(c.chosen.size()));
    auto report = fetch(inputs(c.chosen));
    ASSERT_TRUE(report.ok()) << report.error().full_text();
    std::vector<std::uint64_t> done;
    for (const auto& p : all_of<blobs::event::Progress>()) done.push_back(p.files_done);
    EXPECT_EQ(done, c.files_done);
  }
}

TEST_F(Fetching, NothingOutsideTheDestinationIsTouched) {
  // A sharing side that lists a path climbing out of the destination.
  auto& store = sharing->store();
  auto file = store.add_bytes("evil").value();
  // The catalog, the manifest and the collection all name the climbing path, so they agree with
  // each other and it is the name alone that gets the share refused.
  auto catalog =
      store
          .add_bytes(fmt::format(R"([{{"path":"../evil","size":4,"blake3":"{}","modified_ms":0}}])",
                                 file.hash().to_hex()))
          .value();
  auto manifest = store.add_bytes(std::string(64, '0') + "  ../evil\n").value();
  auto root = store.store_collection(
      std::vector<blobs::CollectionMember>{{std::string(blobs::catalog_name), catalog.hash()},
                                           {std::string(blobs::manifest_name), manifest.hash()},
                                           {"../evil", file.hash()}});
  ASSERT_TRUE(root.ok());
  snap.root = root->hash().to_hex();
  auto report = fetch(inputs());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(
      report.error().full_text(),
      "the other PC lists a file with an unsafe name (\"../evil\"), so nothing was downloaded");
  // This is where `../evil` would lead from the destination.
  EXPECT_FALSE(fs::exists(dir / "evil"));
  // `fs::is_empty` throws for a path that does not exist, so this also relies on the destination
  // folder having been made before the refusal.
  EXPECT_TRUE(fs::is_empty(destination));
}

TEST_F(Fetching, ARelayedConnectionTurningDirect) {
  publish({{"a.bin", std::string(10 * 4096, 'a')}});
  struct Case {
    blobs::Route start;
    std::optional<double> direct_after;
  } cases[] = {{blobs::Route::relay, 0.15}, {blobs::Route::direct, std::nullopt}};
  for (const auto& c : cases) {
    peer->route = c.start;
    int pieces = 0;
    peer->on_piece = [&](std::uint64_t) {
      // In the relayed case the catalog's pieces neither move the clock nor count, so the change
      // of route falls on the file's second piece.
      if (peer->requests().size() < 2 && c.start == blobs::Route::relay) return;
      clock.advance(50ms);
      // The route turns at 0.10 s, while the second piece is delivered, and the fetch takes note
      // by the third, at 0.15 s. That is the figure expected above.
      if (++pieces == 2) peer->route = blobs::Route::direct;
    };
    destination = dir / ("dest" + std::to_string(static_cast<int>(c.start)));
    // Each case needs an empty store; otherwise the second would find the file local and no data
    // pieces would come.
    store_folder = dir / ("pulls" + std::to_string(static_cast<int>(c.start)));
    auto report = fetch(inputs());
    ASSERT_TRUE(report.ok()) << report.error().full_text();
    EXPECT_EQ(all_of<blobs::event::Connected>().at(0).route, c.start);
    EXPECT_EQ(report->route, blobs::Route::direct);
    // Must be an ASSERT, because the line below dereferences the optional whenever a value is
    // expected.
    ASSERT_EQ(report->direct_after_secs.has_value(), c.direct_after.has_value());
    if (c.direct_after) {
      EXPECT_DOUBLE_EQ(*report->direct_after_secs, *c.direct_after);
    }
  }
}

TEST_F(Fetching, AStoreInsideTheDestinationStays) {
  publish({{"a.txt", "alpha"}});
  // The staging folder here holds the store itself, so unlike with an outside store it must
  // survive the fetch, while the leftover copies in it are cleared.
  store_folder = destination / ".montaro-partial" / "d9";
  // Copies a killed run left behind are in the way of nothing.
  fs::create_directories(store_folder);
  test::write_file(store_folder / "copying", "stale");
  test::write_file(store_folder / "copying-3", "stale");
  auto report = fetch(inputs());
  ASSERT_TRUE(report.ok()) << report.error().full_text();
  EXPECT_EQ(test::read_file(destination / "a.txt"), "alpha");
  EXPECT_TRUE(fs::exists(store_folder / "blobs.db"));
  EXPECT_FALSE(fs::exists(store_folder / "copying"));
  EXPECT_FALSE(fs::exists(store_folder / "copying-3"));
}

// Links the user keeps in the destination lead no received file elsewhere, and nothing is read
// through them: such files are left out with a sentence each and count as missing.
TEST_F(Fetching, LinksInTheDestinationLeadNothingElsewhere) {
  publish({{"a.txt", "alpha"},
           {"in/the/way.txt", "way"},
           {"own/d.txt", "delta"},
           {"plain/deep/e.txt", "epsilon"},
           {"sub/big.bin", std::string(20000, 'b')},  // moved out of the store
           {"sub/small.txt", "small"}});              // copied out of it
  const fs::path outside = dir / "outside";
  test::put_file(outside / "marker", "m");
  test::write_file(outside / "d.txt", "delta");  // what the link at own/d.txt leads to: the right bytes
  fs::create_directories(destination / "own");
  fs::create_symlink(outside, destination / "sub");
  // The target holds exactly the bytes of the shared file, so a check that followed the link would
  // wrongly report `own/d.txt` as good.
  fs::create_symlink(outside / "d.txt", destination / "own" / "d.txt");
  // Blocks `in/the/way.txt` one level up: a plain file stands where its parent folder would have
  // to be.
  test::put_file(destination / "in" / "the", "a file where a folder belongs");

  auto report = fetch(inputs());
  ASSERT_FALSE(report.ok());
  // Nothing differed: the reason leads, as its own kind, and the check's count follows.
  EXPECT_TRUE(report.error().code() == blobs::TransferError::kept_out);
  // The first refusal is given in full and the others only as a number: four refused, so "3 more".
  EXPECT_EQ(report.error().full_text(),
            "in/the/way.txt was not downloaded: \"in/the\" in the destination folder is a file, not a folder. 3 "
            "more files were not downloaded for a link or a file in the way.: SHA-256 check failed: 0 differ (), 4 "
            "missing");
  EXPECT_EQ(test::read_file(destination / "a.txt"), "alpha");
  EXPECT_EQ(test::read_file(destination / "plain/deep/e.txt"), "epsilon");
  std::vector<std::string> outside_now;
  for (const auto& entry : fs::recursive_directory_iterator(outside)) outside_now.push_back(entry.path().filename());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(outside_now.begin(), outside_now.end());
  EXPECT_EQ(outside_now, (std::vector<std::string>{"d.txt", "marker"}));
  EXPECT_EQ(test::read_file(outside / "d.txt"), "delta");
  EXPECT_TRUE(fs::is_symlink(destination / "sub"));
  EXPECT_TRUE(fs::is_symlink(destination / "own" / "d.txt"));

  const auto summary = all_of<blobs::event::Done>().at(0).summary;
  // Lists refused files as well as those that already stood in place; only the refused ones also
  // have a sentence in `refusals`.
  EXPECT_EQ(summary.skipped, (std::vector<std::string>{"in/the/way.txt", "own/d.txt", "sub/big.bin", "sub/small.txt"}));
  EXPECT_EQ(summary.refusals,
            (std::vector<std::string>{
                "in/the/way.txt was not downloaded: \"in/the\" in the destination folder is a file, not a folder.",
                "own/d.txt was not downloaded: a link stands at its place in the destination folder, and downloads "
                "never write through links.",
                "sub/big.bin was not downloaded: \"sub\" in the destination folder is a link, and downloads never "
                "write through links.",
                "sub/small.txt was not downloaded: \"sub\" in the destination folder is a link, and downloads never "
                "write through links."}));
  // The two placed files match, and the four refused count as missing, even `own/d.txt`, whose
  // link leads to the right bytes.
  EXPECT_EQ(summary.verify,
            (blobs::VerifyReport{
                2, {}, {"in/the/way.txt", "own/d.txt", "sub/big.bin", "sub/small.txt"}}));
  const auto exported = all_of<blobs::event::Exported>().at(0);
  EXPECT_EQ(exported.files, 2u);
  EXPECT_EQ(exported.skipped, 4u);

  // Once the links are gone the same fetch places everything.
  fs::remove(destination / "sub");
  // `fs::remove` deletes the link itself and leaves its target alone.
  fs::remove(destination / "own" / "d.txt");
  fs::remove(destination / "in" / "the");
  auto again = fetch(inputs());
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  EXPECT_EQ(test::read_file(destination / "sub/big.bin"), std::string(20000, 'b'));
  EXPECT_EQ(test::read_file(destination / "sub/small.txt"), "small");
  EXPECT_EQ(test::read_file(destination / "own/d.txt"), "delta");
  EXPECT_EQ(test::read_file(destination / "in/the/way.txt"), "way");
  // Both were placed by the first fetch and are left as they stand; as their bytes match the
  // manifest, the fetch still succeeds.
  EXPECT_EQ(again->skipped, (std::vector<std::string>{"a.txt", "plain/deep/e.txt"}));
  EXPECT_TRUE(again->refusals.empty());
}

TEST_F(Fetching, AStagingFolderThatIsALinkPlacesNothing) {
  publish({{"a.txt", "alpha"}});
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(destination);
  fs::create_symlink(outside, destination / ".montaro-partial");
  auto report = fetch(inputs());
  ASSERT_FALSE(report.ok());
  // A link at the staging folder fails the whole fetch, unlike one in a single file's path,
  // because every file would have to pass through it.
  EXPECT_EQ(report.error().full_text(),
            "export a.txt: \".montaro-partial\" in the destination folder is a link, so nothing could be placed");
  EXPECT_TRUE(fs::is_empty(outside));
  // `symlink_status` does not follow links, so a dangling link at this name would be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "a.txt")));

  // A store kept in the destination's partial folder is not made through the link either.
  store_folder = destination / ".montaro-partial" / "d2";
  auto inside = fetch(inputs());
  ASSERT_FALSE(inside.ok());
  // With the store itself below the link, the fetch already fails when it would create the store
  // folder, before any export.
  EXPECT_EQ(inside.error().full_text(),
            fmt::format("create {}: \".montaro-partial\" in the destination folder is a link, so nothing could be "
                        "placed", store_folder.string()));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(FetchVerify, HashesAgainstTheManifest) {
  TempDir dir;
  test::write_file(dir / "a.txt", "alpha");
  test::write_file(dir / "b.txt", "beta");
  auto a = blobs::sha256_file_hex(dir / "a.txt").value();
  // `b.txt` is listed with the digest of `a.txt` so that it must differ, and `gone.txt` has an
  // entry but no file.
  std::map<std::string, std::string> manifest{{"a.txt", a}, {"b.txt", a}, {"gone.txt", a}};
  auto report = hash_files_blocking({"a.txt", "b.txt", "gone.txt"}, manifest, dir.path());
  ASSERT_TRUE(report.ok());
  // The report holds the number of matching files, then the differing paths, then the missing
  // ones.
  EXPECT_EQ(*report, (blobs::VerifyReport{1, {"b.txt"}, {"gone.txt"}}));
  // A path without a manifest entry cannot be judged, so the whole call fails instead of reporting
  // it as missing.
  auto unknown = hash_files_blocking({"a.txt", "x"}, manifest, dir.path());
  EXPECT_EQ(unknown.error().full_text(), "x is not in the sender's manifest");
}

// The check reads each file where it stands below the destination: one reached only through a
// link, even one with the right bytes, is missing.
TEST(FetchVerify, ReadsNothingThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "dest" / "real");
  test::write_file(dir / "elsewhere.txt", "alpha");
  auto a = blobs::sha256_file_hex(dir / "elsewhere.txt").value();
  test::write_file(dir / "dest" / "real" / "here.txt", "alpha");
  // One link stands at the file's own name and the other, below, at a folder on the way; both have
  // to be refused.
  fs::create_symlink(dir / "elsewhere.txt", dir / "dest" / "at-name.txt");
  fs::create_symlink(dir / "dest" / "real", dir / "dest" / "via");
  std::map<std::string, std::string> manifest{
      {"real/here.txt", a}, {"at-name.txt", a}, {"via/here.txt", a}};
  // Run once with nothing written and once with both linked paths claimed as written. Such a claim
  // saves reading the file but not looking for it, so the result has to be the same.
  for (const auto& written : {std::unordered_map<std::string, blobs::Sha256Digest>{},
                              std::unordered_map<std::string, blobs::Sha256Digest>{
                                  {"at-name.txt", {}}, {"via/here.txt", {}}}}) {
    auto report = hash_files_blocking({"real/here.txt", "at-name.txt", "via/here.txt"}, manifest, dir / "dest", written);
    ASSERT_TRUE(report.ok()) << report.error().full_text();
    EXPECT_EQ(*report, (blobs::VerifyReport{1, {}, {"at-name.txt", "via/here.txt"}}));
  }
  // A destination that does not exist is not an error: every path in it is simply missing.
  auto no_folder = hash_files_blocking({"real/here.txt"}, manifest, dir / "nope");
  ASSERT_TRUE(no_folder.ok());
  EXPECT_EQ(*no_folder, (blobs::VerifyReport{0, {}, {"real/here.txt"}}));
}

// A file this fetch wrote is judged by the digest taken as it was written, never read again; one
// that is gone by then is still missing.
TEST(FetchVerify, FilesThisFetchWroteAreJudgedByTheirWrittenDigest) {
  TempDir dir;
  test::write_file(dir / "a.txt", "alpha");
  test::write_file(dir / "b.txt", "beta");
  auto a = blobs::sha256_file_hex(dir / "a.txt").value();
  std::map<std::string, std::string> manifest{{"a.txt", a}, {"b.txt", a}, {"gone.txt", a}};
  blobs::Sha256Digest a_digest{};
  // Turns two hex digits at a time into one byte, so the byte at index i comes from the characters
  // 2 * i and 2 * i + 1; "ff" would give 255.
  for (std::size_t i = 0; i < a_digest.size(); ++i) a_digest[i] = static_cast<std::uint8_t>(std::stoi(a.substr(2 * i, 2), nullptr, 16));
  blobs::Sha256Digest other{};
  // b.txt holds other bytes but was written with a's digest; a.txt the other way round.
  std::unordered_map<std::string, blobs::Sha256Digest> written{
      {"b.txt", a_digest}, {"a.txt", other}, {"gone.txt", a_digest}};
  auto report = hash_files_blocking({"a.txt", "b.txt", "gone.txt"}, manifest, dir.path(), written);
  ASSERT_TRUE(report.ok());
  // The results are the reverse of what reading the files would give: `b.txt` passes by its
  // recorded digest and `a.txt` differs. A matching digest does not help `gone.txt`, which is no
  // longer there.
  EXPECT_EQ(*report, (blobs::VerifyReport{1, {"a.txt"}, {"gone.txt"}}));
}

TEST(FetchVerify, TheSha256ErrorListsFivePaths) {
  struct Case {
    blobs::VerifyReport report;
    std::optional<std::string> text;
  } cases[] = {
      {{3, {}, {}}, std::nullopt},
      {{0, {"a"}, {"b"}}, "SHA-256 check failed: 1 differ (a), 1 missing"},
      {{0, {}, {"b", "c"}}, "SHA-256 check failed: 0 differ (), 2 missing"},
      {{0, {"1", "2", "3", "4", "5", "6", "7"}, {}},
       "SHA-256 check failed: 7 differ (1, 2, 3, 4, 5), 0 missing"},
  };
  for (const auto& c : cases) {
    // The number of matching files plays no part: three matches with both lists empty give no
    // error. Differing paths are named up to the fifth while the count stays full, so seven give
    // "7 differ" and five names. Missing ones are only counted.
    auto e = verify_error(c.report);
    ASSERT_EQ(e.has_value(), c.text.has_value());
    if (e) {
      EXPECT_EQ(e->full_text(), *c.text);
      EXPECT_TRUE(e->code() == blobs::TransferError::verify_failed);
    }
  }
}

TEST(FetchVolumes, SameVolume) {
  TempDir dir;
  fs::create_directories(dir / "a");
  EXPECT_TRUE(blobs::same_volume(dir / "a", dir.path()).value());
  // `/proc` is a file system of its own on Linux, which gives the test a second volume without
  // mounting anything.
  EXPECT_TRUE(blobs::same_volume("/proc", "/proc/self").value());
  EXPECT_FALSE(blobs::same_volume("/proc", dir.path()).value());
  auto missing = blobs::same_volume(dir / "nope", dir.path());
  ASSERT_FALSE(missing.ok());
  // The message is the bare path that could not be examined, so a caller has to add what it was
  // trying to do.
  EXPECT_EQ(missing.error().message(), (dir / "nope").string());
}

}  // namespace
}  // namespace montaro::engine
