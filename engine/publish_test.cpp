/*
 * Runs publish_collection against a real temporary folder and blob store, then checks what each
 * publish left behind: the snapshot, the collection's members, the tags and the registry entry.
 * The Publish fixture owns the engine, and its publish() helper uses key "7", so a second call in
 * one test acts as a republish of the same share. Reuse happens when a test passes the earlier
 * snapshot back as `previous`. Decisions about files rest on size and modification time, so the
 * helpers set times explicitly after writing. The later tests cover special files, /proc,
 * cancellation, two publishes at once and tickets.
 */
#include "engine/publish.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "engine/blobs/catalog_check.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;

struct FixtureFile {
  // A borrowed pointer: the string behind it must outlive the entry.
  const char* path;
  std::string content;
  std::int64_t mtime_s;
};

// A folder with every shape the format cares about, at fixed modification times.
const std::vector<FixtureFile> basic_fixture = {
    {"b.txt", "bee\n", 1700000000},
    {"a.txt", "a", 1700000001},
    {"A/c.txt", "sea", 1700000002},
    {"A.mov", std::string(70000, 'm'), 1600000000},
    {"Clips/Take 1.mov", "take one", 1700000003},
    {"r\xC3\xBC" "ckblick/Ende.wav", "ende", 1700000004},
    {"empty.bin", "", 1700000005},
    {"old.txt", "from before 1970", -100},
    {".montaro/catalog.json", "a user's own file", 1700000006},
    {"sub/desktop.ini", "[.ShellClassInfo]", 1700000007},
    {".montaro-partial/x/part", "staging", 1700000008},
};

// The nanoseconds default to a non-zero value, so a test can change a file's time below the second
// by passing 0. A negative `seconds` gives a time before 1970. ASSERT_EQ returns from the function
// it stands in, which is why this helper returns void.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 123456789) {
  struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Adds to the folder without clearing it, so a second call with other names grows an existing
// share.
void make_fixture(const fs::path& folder, const std::vector<FixtureFile>& files) {
  for (const auto& f : files) {
    fs::path p = folder / f.path;
    fs::create_directories(p.parent_path());
    test::write_file(p, f.content);
    // Comes after the write, because writing would move the time to now.
    set_mtime(p, f.mtime_s);
  }
}

// MONTARO_UPDATE_GOLDEN=1 rewrites the checked-in file from what was made.
std::string golden(const std::string& name, const std::string& made) {
  fs::path file = fs::path(MONTARO_SOURCE_DIR) / "engine/testdata" / name;
  // The variable's presence decides, not its value. The file is read back after the rewrite, so
  // the comparison in the caller then matches what was just made.
  if (std::getenv("MONTARO_UPDATE_GOLDEN") != nullptr) test::write_file(file, made);
  return test::read_file(file);
}

// Keeps the latest registration of each key: a new one replaces the old sets, so a test sees the
// state after the last publish and not a history.
class RecordingRegistry : public ShareRegistry {
 public:
  void register_share(std::string_view key, std::set<blobs::Hash> roots,
                      std::set<blobs::Hash> children) override {
    registered[std::string(key)] = {std::move(roots), std::move(children)};
  }
  void unregister_share(std::string_view key) override { registered.erase(std::string(key)); }
  // Key to the pair of roots and children, in that order.
  std::map<std::string, std::pair<std::set<blobs::Hash>, std::set<blobs::Hash>>> registered;
};

// Members are destroyed in reverse order: the engine goes first, while the registry it points to
// and the folder holding its store still exist.
class Publish : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = blobs::BlobStore::open(dir / "node-store");
    ASSERT_TRUE(store.ok());
    engine = std::make_unique<TransferEngine>(blobs::NodeKey::generate(), std::move(*store));
    engine->set_registry(&registry);
    fs::create_directories(folder);
  }

  // The defaults suit freshly written files: a settle time of zero leaves none of them pending,
  // and no budget means none is postponed. A failure is recorded with EXPECT, since ASSERT cannot
  // be used in a function returning a value, and the caller goes on with an empty snapshot.
  blobs::Snapshot publish(const std::optional<blobs::Snapshot>& previous = std::nullopt,
                          std::optional<std::set<std::string>> added = std::nullopt,
                          std::chrono::nanoseconds settle = 0ns,
                          std::optional<std::chrono::nanoseconds> budget = std::nullopt) {
    auto snap = publish_collection(settle, budget, *engine, "7", folder, added, previous);
    EXPECT_TRUE(snap.ok()) << snap.error().full_text();
    return snap.ok() ? std::move(*snap) : blobs::Snapshot{};
  }

  // `index` counts collection members, not shared files: 0 is the catalog, 1 the manifest, and the
  // file at snap.files[i] is member i + 2.
  std::string member_bytes(const blobs::Snapshot& snap, std::size_t index) {
    auto members = engine->store().load_collection(blobs::parse_hash(snap.root).value()).value();
    return engine->store().read(members.at(index).hash).value();
  }

  // Keeps the snapshot's order, so comparing the result checks the sorting as well as the
  // selection.
  std::vector<std::string> paths(const blobs::Snapshot& snap) {
    std::vector<std::string> out;
    for (auto& f : snap.files) out.push_back(f.path);
    return out;
  }

  TempDir dir;
  fs::path folder = dir / "shared";
  RecordingRegistry registry;
  std::unique_ptr<TransferEngine> engine;
};

TEST_F(Publish, CatalogAndManifestMatchTheGoldenFiles) {
  make_fixture(folder, basic_fixture);
  blobs::Snapshot snap = publish();
  std::string catalog = member_bytes(snap, 0);
  std::string manifest = member_bytes(snap, 1);
  EXPECT_EQ(catalog, golden("basic.catalog.json", catalog));
  EXPECT_EQ(manifest, golden("basic.manifest.sha256", manifest));
  EXPECT_TRUE(snap.pending.empty());
  // The fixture has eleven files, but sub/desktop.ini and the one under .montaro-partial are left
  // out. The two generated members bring the collection back to eleven.
  EXPECT_EQ(snap.stats.hashed_files, 9u);

  auto members = engine->store().load_collection(blobs::parse_hash(snap.root).value()).value();
  ASSERT_EQ(members.size(), 11u);
  EXPECT_EQ(members[0].name, ".montaro/catalog.json");
  EXPECT_EQ(members[1].name, ".montaro/manifest.sha256");
  EXPECT_EQ(members[2].name, ".montaro/catalog.json");  // the user's own file of that name
  EXPECT_EQ(members[3].name, "A.mov");
  EXPECT_EQ(members[4].name, "A/c.txt");
  // Shifted by two for the generated catalog and manifest.
  for (std::size_t i = 0; i < snap.files.size(); ++i) EXPECT_EQ(members[i + 2].hash.to_hex(), snap.files[i].blake3);

  // The reader of the other side accepts what was written.
  auto read = read_stored_catalog(engine->store(), blobs::parse_hash(snap.root).value());
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_EQ(read->catalog.size(), 9u);
  // Index 4 follows from byte order: .montaro/catalog.json, A.mov, A/c.txt, Clips/Take 1.mov, then
  // a.txt. A.mov precedes A/c.txt because '.' sorts before '/', and capitals sort before small
  // letters.
  EXPECT_EQ(read->manifest.at("a.txt"), snap.files[4].sha256);

  EXPECT_EQ(engine->store().tag("share:7").value()->hash.to_hex(), snap.root);
  // A first publish replaces no root, so there is nothing to keep under the second tag.
  EXPECT_FALSE(engine->store().tag("share:7:previous").value().has_value());
  EXPECT_EQ(registry.registered.at("7").first.size(), 1u);
  // The children are a set, so this count also relies on the fixture's contents all being
  // different; equal files would share one hash.
  EXPECT_EQ(registry.registered.at("7").second.size(), 12u);  // metadata and eleven members
  auto ticket = blobs::parse_ticket(snap.ticket);
  ASSERT_TRUE(ticket.ok());
  EXPECT_EQ(ticket->content.hash.to_hex(), snap.root);
  EXPECT_EQ(ticket->content.format, blobs::BlobFormat::hash_seq);
  EXPECT_EQ(ticket->node.id, engine->key().public_key());
}

TEST_F(Publish, AnEmptyFolderGivesTheTwoGeneratedMembersOnly) {
  blobs::Snapshot snap = publish();
  EXPECT_EQ(member_bytes(snap, 0), "[]");
  EXPECT_EQ(member_bytes(snap, 1), "");
  EXPECT_EQ(engine->store().load_collection(blobs::parse_hash(snap.root).value()).value().size(),
            2u);
}

TEST_F(Publish, ASecondPublishReadsNothingAndAChangedFileIsHashedAlone) {
  make_fixture(folder, basic_fixture);
  blobs::Snapshot first = publish();
  blobs::Snapshot second = publish(first);
  EXPECT_EQ(second.stats.hashed_files, 0u);
  EXPECT_EQ(second.stats.reused_files, first.files.size());
  EXPECT_EQ(second.root, first.root);
  // The same root came out again, so it is not moved to the "previous" tag; doing so would push
  // out a root that is really older.
  EXPECT_FALSE(engine->store().tag("share:7:previous").value().has_value());

  test::write_file(folder / "a.txt", "b");  // same size
  // Same second as before, but nanoseconds 0 instead of 123456789. With the size still one byte,
  // that fraction is the sole sign that the content changed.
  set_mtime(folder / "a.txt", 1700000001, 0);
  test::write_file(folder / "b.txt", "bees!");  // same time, new size
  // The time is restored exactly, so here the size alone, four bytes before and five now, must
  // trigger the hashing.
  set_mtime(folder / "b.txt", 1700000000);
  blobs::Snapshot third = publish(second);
  EXPECT_EQ(third.stats.hashed_files, 2u);
  EXPECT_EQ(third.stats.reused_files, first.files.size() - 2);
  EXPECT_NE(third.root, second.root);
  // The replaced root stays tagged, and the registry now holds both roots, so a receiver still
  // working from the older ticket can be served.
  EXPECT_EQ(engine->store().tag("share:7:previous").value()->hash.to_hex(), second.root);
  EXPECT_EQ(registry.registered.at("7").first.size(), 2u);
}

TEST_F(Publish, ManyUnchangedFilesAreTakenOverInOnePassOverTheStore) {
  std::vector<FixtureFile> files;
  std::vector<std::string> names;
  // All names are made before any pointer is taken. Growing the vector moves its strings, and a
  // short string keeps its characters inside itself, so earlier pointers would dangle.
  for (int i = 0; i < 100; ++i) names.push_back("f" + std::to_string(i));
  for (const auto& n : names) files.push_back({n.c_str(), "content " + n, 1700000000});
  make_fixture(folder, files);
  blobs::Snapshot first = publish();
  ASSERT_EQ(first.stats.hashed_files, 100u);
  // Nine bytes where "content f7" had ten; the time is put back, so the size is what gives the
  // change away.
  test::write_file(folder / "f7", "changed!!");
  set_mtime(folder / "f7", 1700000000);
  blobs::Snapshot second = publish(first);
  EXPECT_EQ(second.stats.hashed_files, 1u);
  EXPECT_EQ(second.stats.reused_files, 99u);
  // Nothing changed since: nothing is read and the root stays.
  blobs::Snapshot third = publish(second);
  EXPECT_EQ(third.stats.hashed_files, 0u);
  EXPECT_EQ(third.root, second.root);
}

TEST_F(Publish, ReuseNeedsTheBlobStillHeld) {
  make_fixture(folder, {{"a.txt", "a", 1700000000}});
  blobs::Snapshot first = publish();
  blobs::Snapshot doctored = first;
  // A well-formed hash the store does not hold: size and time still match, yet the file must be
  // read again, or the collection would name a blob that cannot be served.
  doctored.files[0].blake3 = blobs::blake3_of("not held").to_hex();
  EXPECT_EQ(publish(doctored).stats.hashed_files, 1u);
  // Text that is no hash at all fails the whole publish instead of causing a fresh read.
  doctored.files[0].blake3 = "nonsense";
  EXPECT_FALSE(publish_collection(0ns, std::nullopt, *engine, "7", folder, std::nullopt, doctored).ok());
}

// With a settle time of 30 seconds, a file changed about 10 seconds ago may still be being written
// and stays pending. One dated an hour ahead is published at once; waiting for its time to pass
// would hold it back for that hour.
TEST_F(Publish, SettleTimeLeavesRecentFilesPending) {
  make_fixture(folder, {{"old.txt", "o", 1700000000}});
  test::write_file(folder / "recent.txt", "r");
  auto now = std::chrono::system_clock::now();
  set_mtime(folder / "recent.txt", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() - 10);
  test::write_file(folder / "future.txt", "f");
  set_mtime(folder / "future.txt",
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() + 3600);
  blobs::Snapshot snap = publish(std::nullopt, std::nullopt, 30s);
  EXPECT_EQ(paths(snap), (std::vector<std::string>{"future.txt", "old.txt"}));
  EXPECT_EQ(snap.pending, (std::vector<std::string>{"recent.txt"}));
  // A pending file must not appear in the manifest, since the collection has no member for it.
  EXPECT_EQ(member_bytes(snap, 1).find("recent.txt"), std::string::npos);
  // Zero settle time takes the same recent file straight away.
  EXPECT_TRUE(publish(std::nullopt, std::nullopt, 0ns).pending.empty());
}

// A budget of zero is used up from the start, yet one file is still hashed, so repeated publishes
// make progress however small the budget. Here a, b and c are reused at no cost, d is hashed and e
// is left pending.
TEST_F(Publish, HashingBudgetPostponesAfterTheFirstFile) {
  make_fixture(folder, {{"a", "1", 1700000000}, {"b", "2", 1700000000}, {"c", "3", 1700000000}});
  blobs::Snapshot first = publish();
  make_fixture(folder, {{"d", "4", 1700000000}, {"e", "5", 1700000000}});
  blobs::Snapshot snap = publish(first, std::nullopt, 0ns, 0ns);
  EXPECT_EQ(snap.stats.hashed_files, 1u);
  EXPECT_EQ(snap.stats.reused_files, 3u);
  EXPECT_EQ(snap.stats.postponed, 1u);
  EXPECT_EQ(snap.pending, (std::vector<std::string>{"e"}));
  EXPECT_EQ(publish(first, std::nullopt, 0ns, std::nullopt).stats.postponed, 0u);
}

// No set means every file, while an empty set means none. Files outside the set are not pending
// either: they are simply not part of the share.
TEST_F(Publish, AddedSetRestrictsTheFiles) {
  make_fixture(folder, {{"a", "1", 1700000000}, {"b", "2", 1700000000}});
  EXPECT_EQ(paths(publish(std::nullopt, std::set<std::string>{"b"})), (std::vector<std::string>{"b"}));
  blobs::Snapshot none = publish(std::nullopt, std::set<std::string>{});
  EXPECT_TRUE(none.files.empty());
  EXPECT_TRUE(none.pending.empty());
  EXPECT_EQ(member_bytes(none, 0), "[]");
}

// Covers a link to a folder outside the share, which would expose its content, and a link to a
// file already inside it.
TEST_F(Publish, LinksAreNeitherFollowedNorPublished) {
  make_fixture(folder, {{"a", "1", 1700000000}});
  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside/secret", "s");
  fs::create_symlink(dir / "outside", folder / "dirlink");
  fs::create_symlink(folder / "a", folder / "filelink");
  EXPECT_EQ(paths(publish()), (std::vector<std::string>{"a"}));
}

// A vanished folder must be an error and not an empty listing; otherwise unplugging a disk would
// replace the share with an empty one.
TEST_F(Publish, AMissingFolderLeavesTheTagsAlone) {
  make_fixture(folder, {{"a", "1", 1700000000}});
  blobs::Snapshot first = publish();
  fs::rename(folder, dir / "renamed");
  auto again = publish_collection(0ns, std::nullopt, *engine, "7", folder, std::nullopt, first);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().full_text(), folder.string() + " is not a folder (was it moved or disconnected?)");
  EXPECT_EQ(engine->store().tag("share:7").value()->hash.to_hex(), first.root);
  // An empty path is refused too.
  EXPECT_FALSE(publish_collection(0ns, std::nullopt, *engine, "7", "", std::nullopt, first).ok());
}

// Two publishes with different content are needed so that both tags exist: the first root has
// moved to "share:7:previous" by the time the key is forgotten.
TEST_F(Publish, ForgetShareDropsBothTagsAndTheRegistryEntry) {
  make_fixture(folder, {{"a", "1", 1700000000}});
  blobs::Snapshot first = publish();
  make_fixture(folder, {{"b", "2", 1700000000}});
  publish(first);
  ASSERT_TRUE(forget_share(*engine, "7").ok());
  EXPECT_TRUE(engine->store().tags().value().empty());
  EXPECT_FALSE(registry.registered.contains("7"));
  // With the tags gone nothing holds the collections, so the collector may remove them, the first
  // root included.
  EXPECT_GT(engine->store().collect_garbage().value(), 0u);
  EXPECT_EQ(engine->store().status(blobs::parse_hash(first.root).value()).value().state,
            blobs::BlobState::absent);
}

// Things a folder can hold that are not files: the publish must neither wait on them nor list them.
struct SpecialFile {
  // Also becomes the end of the test's name, so it may hold letters, digits and underscores.
  const char* kind;
  // Creates the item at the given path and returns whether that worked.
  std::function<bool(const fs::path&)> make;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SpecialFile; without it a failure would print raw bytes.
void PrintTo(const SpecialFile& file, std::ostream* out) { *out << file.kind; }

class SpecialFiles : public Publish, public ::testing::WithParamInterface<SpecialFile> {};

// Finishing at all is part of the check: opening a pipe for reading normally blocks until a writer
// appears, and here none ever does.
TEST_P(SpecialFiles, AreLeftOutAndThePublishCompletes) {
  make_fixture(folder, {{"a.txt", "a", 1700000000}});
  fs::create_directories(folder / "sub");
  ASSERT_TRUE(GetParam().make(folder / "sub" / "odd")) << std::strerror(errno);
  blobs::Snapshot snap = publish();
  EXPECT_EQ(paths(snap), (std::vector<std::string>{"a.txt"}));
  EXPECT_TRUE(snap.pending.empty());
  EXPECT_EQ(member_bytes(snap, 1).find("odd"), std::string::npos);
}

int bound_socket(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the last byte is not written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return -1;
  return fd;  // kept open for the rest of the run: a listening socket stays in the folder
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialFiles,
                         ::testing::Values(SpecialFile{"pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
                                           SpecialFile{"socket", [](const fs::path& p) { return bound_socket(p) >= 0; }}),
                         [](const auto& named) { return std::string(named.param.kind); });

// Linux lists its counters as "name: value" lines. rchar counts bytes handed over by read calls,
// cached or not, for the whole process, so callers compare two readings.
std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

TEST_F(Publish, ProcFilesAreReadNoFurtherThanTheirListedSize) {
  // Its files list as empty yet read on and on (pagemap alone holds hundreds of gigabytes).
  const std::uint64_t before = bytes_read_by_this_process();
  // /proc/self is itself a link, so the shared folder may be reached through one, although links
  // inside it are skipped.
  auto snap = publish_collection(0ns, std::nullopt, *engine, "7", "/proc/self", std::nullopt, std::nullopt);
  const std::uint64_t read = bytes_read_by_this_process() - before;
  ASSERT_TRUE(snap.ok()) << snap.error().full_text();
  auto pagemap = std::find_if(snap->files.begin(), snap->files.end(),
                              [](const blobs::FileEntry& f) { return f.path == "pagemap"; });
  ASSERT_NE(pagemap, snap->files.end());
  EXPECT_EQ(pagemap->size, 0u);
  // A listed size of 0 means nothing of the content counts, so the hash is that of empty input.
  EXPECT_EQ(pagemap->blake3, blobs::blake3_of("").to_hex());
  // 64 MiB leaves room for the process's other reads while staying far below what pagemap would
  // yield.
  EXPECT_LT(read, 64u << 20);
}

// The size is 1 TiB, but the file is sparse and takes hardly any disk space. Hashing it lasts long
// enough to be interrupted.
fs::path make_huge_file(const fs::path& folder) {
  test::make_sparse_file(folder / "huge.bin", 1ull << 40);
  return folder / "huge.bin";
}

TEST_F(Publish, AStopEndsThePublishAndLeavesTheTagsAsTheyWere) {
  make_fixture(folder, {{"a.txt", "a", 1700000000}});
  blobs::Snapshot first = publish();
  make_huge_file(folder);
  std::stop_source stop;
  // Requested before the call, so the result does not depend on timing; a publish that ignored the
  // token would set about hashing the huge file.
  stop.request_stop();
  auto stopped = publish_collection(0ns, std::nullopt, *engine, "7", folder, std::nullopt, first, stop.get_token());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().code(), std::errc::operation_canceled);
  EXPECT_EQ(engine->store().tag("share:7").value()->hash.to_hex(), first.root);
  // Not even the step that keeps the old root may have happened.
  EXPECT_FALSE(engine->store().tag("share:7:previous").value().has_value());
}

TEST_F(Publish, ALongPublishHoldsNoOtherKeyBackAndStopsBetweenReads) {
  fs::path huge = make_huge_file(folder);
  // Declared before the thread that writes it, so it outlives that thread. It is read again only
  // after the join, which keeps the two from touching it at once.
  base::Result<blobs::Snapshot> slow = base::fail("not run");
  // Also stopped and joined when the test ends early.
  std::jthread slow_publish([&](std::stop_token stop) {
    slow = publish_collection(0ns, std::nullopt, *engine, "7", folder, std::nullopt, std::nullopt, stop);
  });
  // Waits until the file is open, so the second publish below really overlaps the first.
  ASSERT_TRUE(test::wait_for([&] { return test::holds_open(huge); }));

  fs::path other = dir / "other";
  make_fixture(other, {{"b.txt", "b", 1700000000}});
  // Runs on this thread under another key. If publishes took turns, this call would wait for the
  // whole 1 TiB.
  auto quick = publish_collection(0ns, std::nullopt, *engine, "8", other, std::nullopt, std::nullopt);
  ASSERT_TRUE(quick.ok()) << quick.error().full_text();
  EXPECT_EQ(paths(*quick), (std::vector<std::string>{"b.txt"}));

  // Removing the share: its publish stops mid-file, and then its key is forgotten.
  slow_publish.request_stop();
  // Joined before the key is forgotten: a publish still running could otherwise set the tag again
  // after its removal.
  slow_publish.join();
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().code(), std::errc::operation_canceled);
  ASSERT_TRUE(forget_share(*engine, "7").ok());
  EXPECT_FALSE(engine->store().tag("share:7").value().has_value());
  EXPECT_TRUE(engine->store().tag("share:8").value().has_value());
}

TEST_F(Publish, TicketForRootUsesTheCurrentAddress) {
  engine->set_reachable("https://relay.example.net/",
                        {blobs::SocketAddress::parse("10.0.0.2:7000").value()});
  blobs::Snapshot snap = publish();
  auto ticket = blobs::parse_ticket(ticket_for_root(*engine, snap.root).value()).value();
  EXPECT_EQ(ticket.node.relay_url, "https://relay.example.net/");
  EXPECT_EQ(ticket.node.direct.size(), 1u);
  // The same root and the same address give the same text as the ticket made during the publish.
  EXPECT_EQ(ticket_for_root(*engine, snap.root).value(), snap.ticket);
  EXPECT_FALSE(ticket_for_root(*engine, "xyz").ok());
}

}  // namespace
}  // namespace montaro::engine
