#include "engine/blobs/blob_store.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/test_support.hpp"

namespace montaro::engine::blobs {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::unique_ptr<BlobStore> open_store(const fs::path& folder) {
  auto store = BlobStore::open(folder);
  EXPECT_TRUE(store.ok()) << store.error().full_text();
  return std::move(store).value();
}

std::size_t data_file_count(const fs::path& store) {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator(store / "data")) n += e.path().extension() == ".data";
  return n;
}

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BlobStore, ReferencesFilesInPlaceWithoutCopying) {
  TempDir dir;
  auto store = open_store(dir / "node-store");
  std::string content(300000, 'v');
  test::write_file(dir / "video.mov", content);
  auto imported = store->import_file(dir / "video.mov");
  ASSERT_TRUE(imported.ok()) << imported.error().full_text();
  EXPECT_EQ(imported->tag.hash(), blake3_of(content));
  EXPECT_EQ(data_file_count(dir / "node-store"), 0u);
  EXPECT_EQ(store->status(imported->tag.hash()).value().state, BlobState::complete);
  EXPECT_EQ(store->read(imported->tag.hash()).value(), content);

  // A changed file no longer counts as held.
  test::write_file(dir / "video.mov", content + "x");
  EXPECT_EQ(store->status(imported->tag.hash()).value().state, BlobState::absent);
}

TEST(BlobStore, TagsAndProtectionsKeepBlobsThroughCleanUp) {
  TempDir dir;
  auto store = open_store(dir / "node-store");
  auto kept = store->add_bytes("kept child");
  auto loose = store->add_bytes("loose");
  auto guarded = store->add_bytes("guarded");
  ASSERT_TRUE(kept.ok() && loose.ok() && guarded.ok());
  auto root = store->store_collection(std::vector<CollectionMember>{{"child", kept->hash()}});
  ASSERT_TRUE(root.ok());
  ASSERT_TRUE(store->set_tag("share:1", root->content()).ok());
  Hash kept_hash = kept->hash(), loose_hash = loose->hash(), root_hash = root->hash();
  *kept = TempTag();
  *loose = TempTag();
  *root = TempTag();
  auto gone = store->collect_garbage();
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, 1u);
  EXPECT_EQ(store->status(kept_hash).value().state, BlobState::complete);
  EXPECT_EQ(store->status(guarded->hash()).value().state, BlobState::complete);
  EXPECT_EQ(store->status(loose_hash).value().state, BlobState::absent);
  EXPECT_EQ(store->load_collection(root_hash).value().front().name, "child");

  ASSERT_TRUE(store->delete_tag("share:1").ok());
  EXPECT_FALSE(store->tag("share:1").value().has_value());
  *guarded = TempTag();
  EXPECT_EQ(store->collect_garbage().value(), 4u);
  EXPECT_EQ(store->status(kept_hash).value().state, BlobState::absent);
}

TEST(BlobStore, SurvivesReopening) {
  TempDir dir;
  Hash h;
  {
    auto store = open_store(dir / "s");
    auto t = store->add_bytes("persisted");
    h = t->hash();
    ASSERT_TRUE(store->set_tag("x", t->content()).ok());
  }
  auto store = open_store(dir / "s");
  EXPECT_EQ(store->read(h).value(), "persisted");
  EXPECT_EQ(store->tag("x").value()->hash, h);
}

TEST(BlobStore, PartialBlobsKeepTheirRangesAndAreCheckedWhenFinished) {
  TempDir dir;
  auto store = open_store(dir / "s");
  std::string data = "0123456789abcdefghij";
  Hash h = blake3_of(data);
  auto guard = store->protect({h, BlobFormat::raw});
  ASSERT_TRUE(store->begin_partial(h, data.size()).ok());
  ASSERT_TRUE(store->write_partial(h, 10, span_of(std::string_view(data).substr(10, 5))).ok());
  ASSERT_TRUE(store->write_partial(h, 0, span_of(std::string_view(data).substr(0, 4))).ok());
  ASSERT_TRUE(store->write_partial(h, 3, span_of(std::string_view(data).substr(3, 3))).ok());
  EXPECT_EQ(store->present_ranges(h).value(), (std::vector<ByteRange>{{0, 6}, {10, 15}}));
  EXPECT_EQ(store->status(h).value().state, BlobState::partial);
  EXPECT_FALSE(store->finish_partial(h).ok());
  EXPECT_FALSE(store->write_partial(h, 18, span_of("xyz")).ok());
  ASSERT_TRUE(store->write_partial(h, 6, span_of(std::string_view(data).substr(6, 4))).ok());
  ASSERT_TRUE(store->write_partial(h, 15, span_of(std::string_view(data).substr(15))).ok());
  ASSERT_TRUE(store->finish_partial(h).ok());
  EXPECT_EQ(store->read(h).value(), data);

  // Bytes that do not match the hash are dropped.
  Hash other = blake3_of("other data");
  ASSERT_TRUE(store->begin_partial(other, 10).ok());
  ASSERT_TRUE(store->write_partial(other, 0, span_of("OTHER DATA")).ok());
  EXPECT_FALSE(store->finish_partial(other).ok());
  EXPECT_EQ(store->status(other).value().state, BlobState::absent);
}

// For a writer that hashed the bytes itself: the store hands it the bytes it already holds and
// finishes the blob without reading it again, but never one with bytes missing.
TEST(BlobStore, APartialHashedByItsWriterIsFinishedOnlyWhenWhole) {
  TempDir dir;
  auto store = open_store(dir / "s");
  std::string data = "0123456789abcdefghij";
  Hash h = blake3_of(data);
  auto guard = store->protect({h, BlobFormat::raw});
  ASSERT_TRUE(store->begin_partial(h, data.size()).ok());
  ASSERT_TRUE(store->write_partial(h, 0, span_of(std::string_view(data).substr(0, 7))).ok());

  Blake3Hasher hasher;
  ASSERT_TRUE(store->hash_partial(h, 7, hasher).ok());
  EXPECT_FALSE(store->hash_partial(h, 21, hasher).ok());
  EXPECT_FALSE(store->finish_checked_partial(h).ok());
  EXPECT_EQ(store->status(h).value().state, BlobState::partial);

  ASSERT_TRUE(store->write_partial(h, 7, span_of(std::string_view(data).substr(7))).ok());
  hasher.update(span_of(std::string_view(data).substr(7)));
  EXPECT_EQ(hasher.finish(), h);
  ASSERT_TRUE(store->finish_checked_partial(h).ok());
  EXPECT_EQ(store->status(h).value().state, BlobState::complete);
  EXPECT_EQ(store->read(h).value(), data);
  EXPECT_TRUE(store->present_ranges(h).value() == (std::vector<ByteRange>{{0, data.size()}}));

  // Only a blob being received can be read this way.
  EXPECT_FALSE(store->hash_partial(blake3_of("absent"), 0, hasher).ok());
}

TEST(BlobStore, ExportsByCopyOrMoveAndNeverReplaces) {
  TempDir dir;
  auto store = open_store(dir / "s");
  auto owned = store->add_bytes("owned bytes");
  test::write_file(dir / "shared.txt", "shared bytes");
  auto shared = store->import_file(dir / "shared.txt");
  ASSERT_TRUE(owned.ok() && shared.ok());

  ASSERT_TRUE(store->export_blob(owned->hash(), dir / "copy.txt", ExportMode::copy).ok());
  EXPECT_EQ(test::read_file(dir / "copy.txt"), "owned bytes");
  EXPECT_FALSE(store->export_blob(owned->hash(), dir / "copy.txt", ExportMode::copy).ok());

  ASSERT_TRUE(store->export_blob(owned->hash(), dir / "moved.txt", ExportMode::move).ok());
  EXPECT_EQ(test::read_file(dir / "moved.txt"), "owned bytes");
  // The store keeps the blob through the placed file, so the same content can still be copied out.
  EXPECT_FALSE(fs::exists(dir / "s" / "data" / (owned->hash().to_hex() + ".data")));
  EXPECT_EQ(store->status(owned->hash()).value().state, BlobState::complete);
  ASSERT_TRUE(store->export_blob(owned->hash(), dir / "again.txt", ExportMode::copy).ok());
  EXPECT_EQ(test::read_file(dir / "again.txt"), "owned bytes");

  // A shared file is copied even when a move is asked for: the user's file stays.
  ASSERT_TRUE(store->export_blob(shared->tag.hash(), dir / "out.txt", ExportMode::move).ok());
  EXPECT_EQ(test::read_file(dir / "shared.txt"), "shared bytes");
  EXPECT_EQ(test::read_file(dir / "out.txt"), "shared bytes");
  ASSERT_TRUE(store->export_blob(empty_hash(), dir / "empty.txt", ExportMode::copy).ok());
  EXPECT_EQ(test::read_file(dir / "empty.txt"), "");
}

// A writer keeps its file open; what it wrote counts only once recorded, so bytes a dead process
// wrote but never recorded are fetched again rather than trusted.
TEST(BlobStore, AWriterCountsOnlyWhatItRecorded) {
  TempDir dir;
  auto store = open_store(dir / "s");
  std::string data = "0123456789abcdefghijklmnopqrstuvwxyz";
  Hash h = blake3_of(data);
  auto guard = store->protect({h, BlobFormat::raw});
  EXPECT_FALSE(store->partial_writer(h).ok());
  ASSERT_TRUE(store->begin_partial(h, data.size()).ok());
  const std::string_view all(data);
  {
    auto writer = store->partial_writer(h);
    ASSERT_TRUE(writer.ok());
    std::span<const std::uint8_t> pieces[] = {span_of(all.substr(0, 4)), span_of(all.substr(4, 6))};
    ASSERT_TRUE(writer->write(0, pieces).ok());
    EXPECT_TRUE(store->present_ranges(h).value().empty());
    ASSERT_TRUE(writer->record().ok());
    EXPECT_EQ(store->present_ranges(h).value(), (std::vector<ByteRange>{{0, 10}}));
    // A gap records the run before it; the run after it stays unrecorded when the writer goes.
    std::span<const std::uint8_t> later[] = {span_of(all.substr(20, 5))};
    ASSERT_TRUE(writer->write(20, later).ok());
    std::span<const std::uint8_t> beyond[] = {span_of(all.substr(30)), span_of("!")};
    EXPECT_FALSE(writer->write(30, beyond).ok());
  }
  EXPECT_EQ(store->present_ranges(h).value(), (std::vector<ByteRange>{{0, 10}}));

  auto writer = store->partial_writer(h);
  ASSERT_TRUE(writer.ok());
  std::span<const std::uint8_t> rest[] = {span_of(all.substr(10, 1)), span_of(all.substr(11))};
  ASSERT_TRUE(writer->write(10, rest).ok());
  ASSERT_TRUE(writer->record().ok());
  ASSERT_TRUE(store->finish_partial(h).ok());
  EXPECT_EQ(store->read(h).value(), data);
}

// A blob larger than what a writer leaves unflushed is written piece by piece, the writer waiting
// for its oldest bytes along the way, and arrives whole.
TEST(BlobStore, AWriterKeepsOnWritingPastItsUnflushedBound) {
  TempDir dir;
  auto store = open_store(dir / "s");
  const std::uint64_t size = PartialWriter::unflushed_bound + 3 * PartialWriter::flush_piece + 12345;
  std::string data(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
  Hash h = blake3_of(data);
  auto guard = store->protect({h, BlobFormat::raw});
  ASSERT_TRUE(store->begin_partial(h, size).ok());
  auto writer = store->partial_writer(h);
  ASSERT_TRUE(writer.ok());
  const std::string_view all(data);
  for (std::uint64_t at = 0; at < size; at += 2u << 20) {
    std::span<const std::uint8_t> piece[] = {span_of(all.substr(at, 2u << 20))};
    ASSERT_TRUE(writer->write(at, piece).ok()) << at;
  }
  ASSERT_TRUE(writer->record().ok());
  ASSERT_TRUE(store->finish_partial(h).ok());
  EXPECT_EQ(store->status(h).value().state, BlobState::complete);
  EXPECT_EQ(store->read(h).value(), data);
}

// What a fetch learns of the SHA-256 of what it places, so that it needs no second read: a copy
// hashes what it writes, a move knows it only for a blob whose bytes the store took in whole.
TEST(BlobStore, AnExportTellsTheSha256OfWhatItPlacedWhenKnown) {
  TempDir dir;
  auto sha_of = [&](std::string_view text) {
    test::write_file(dir / "probe", std::string(text));
    return sha256_file_hex(dir / "probe").value();
  };
  auto store = open_store(dir / "s");
  const std::string received = "received in one piece";
  const Hash r = blake3_of(received);
  Sha256Digest noted{};
  noted[0] = 7;  // the store keeps what it is told: the checker hashed these bytes
  const CheckedBlob blobs[] = {{r, span_of(received), noted}};
  ASSERT_TRUE(store->add_checked(blobs).ok());
  EXPECT_EQ(store->status(r).value().state, BlobState::complete);
  EXPECT_EQ(store->sha256_of(r), noted);

  auto copied = store->export_blob(r, dir / "copy.txt", ExportMode::copy_unsynced);
  ASSERT_TRUE(copied.ok() && copied->has_value());
  EXPECT_EQ(hex_lower(**copied), sha_of(received));
  auto moved = store->export_blob(r, dir / "moved.txt", ExportMode::move);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(*moved, noted);
  EXPECT_EQ(test::read_file(dir / "moved.txt"), received);

  {
    // Its temporary tag goes before the store it points into is closed below.
    auto plain = store->add_bytes("added without a digest");
    ASSERT_TRUE(plain.ok());
    auto unknown = store->export_blob(plain->hash(), dir / "plain.txt", ExportMode::move);
    ASSERT_TRUE(unknown.ok());
    EXPECT_FALSE(unknown->has_value());
  }
  auto empty = store->export_blob(empty_hash(), dir / "empty.txt", ExportMode::move);
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ(hex_lower(**empty), sha_of(""));

  // Nothing of it survives the store: opened again, every digest is unknown.
  store.reset();
  store = open_store(dir / "s");
  EXPECT_FALSE(store->sha256_of(r).has_value());
}

// A process that dies while moving a blob out leaves the row referring to the placed file before
// the file got there: the blob then counts as absent, is received again, and its data file is
// its own again.
TEST(BlobStore, AMoveCutShortLeavesABlobToReceiveAgain) {
  TempDir dir;
  auto store = open_store(dir / "s");
  const std::string data = "moved when the process died";
  const Hash h = blake3_of(data);
  const CheckedBlob blobs[] = {{h, span_of(data), {}}};
  ASSERT_TRUE(store->add_checked(blobs).ok());
  {
    auto db = sqlite::Db::open(dir / "s" / "blobs.db", {.create = false, .wal = true});
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(fmt::format("UPDATE blobs SET path = CAST('{}' AS BLOB), mtime_ns = 1",
                                     (dir / "placed.txt").string())));
  }
  EXPECT_EQ(store->status(h).value().state, BlobState::absent);
  ASSERT_TRUE(store->begin_partial(h, data.size()).ok());
  ASSERT_TRUE(store->write_partial(h, 0, span_of(data)).ok());
  ASSERT_TRUE(store->finish_partial(h).ok());
  ASSERT_TRUE(store->export_blob(h, dir / "placed.txt", ExportMode::move).ok());
  EXPECT_EQ(test::read_file(dir / "placed.txt"), data);
}

// A batch of blobs moves out together: every row refers to its placed file before the callback
// runs (so a blob whose file has not arrived counts as absent), the files move after it, and a
// blob the store only references is left for the caller to copy.
TEST(BlobStore, ABatchOfMovesRecordsEveryPlaceBeforeAnyRename) {
  TempDir dir;
  auto store = open_store(dir / "s");
  std::vector<std::string> contents;
  std::vector<CheckedBlob> checked;
  for (int i = 0; i < 40; ++i) contents.push_back(fmt::format("small file {}", i));
  for (const auto& c : contents) checked.push_back({blake3_of(c), span_of(c), {}});
  ASSERT_TRUE(store->add_checked(checked).ok());
  test::write_file(dir / "shared.txt", "shared bytes");
  auto shared = store->import_file(dir / "shared.txt");
  ASSERT_TRUE(shared.ok());

  std::vector<MoveOut> batch;
  for (std::size_t i = 0; i < contents.size(); ++i)
    batch.push_back({checked[i].hash, ExportTarget::at(dir / fmt::format("out-{}.txt", i))});
  batch.push_back({shared->tag.hash(), ExportTarget::at(dir / "shared-out.txt")});
  batch.push_back({empty_hash(), ExportTarget::at(dir / "empty.txt")});
  std::size_t absent_meanwhile = 0, placed_meanwhile = 0;
  auto moved = store->move_out_many(batch, [&] {
    for (std::size_t i = 0; i < contents.size(); ++i) {
      absent_meanwhile += store->status(checked[i].hash).value().state == BlobState::absent;
      placed_meanwhile += fs::exists(batch[i].dest.full);
    }
    return base::Status();
  });
  ASSERT_TRUE(moved.ok()) << moved.error().full_text();
  EXPECT_EQ(absent_meanwhile, contents.size());
  EXPECT_EQ(placed_meanwhile, 0u);
  ASSERT_EQ(moved->size(), batch.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_TRUE((*moved)[i].moved && (*moved)[i].made);
    EXPECT_EQ(test::read_file(batch[i].dest.full), contents[i]);
    // Known through the placed file: a later fetch finds it local and can copy it again.
    EXPECT_EQ(store->status(checked[i].hash).value().state, BlobState::complete);
    EXPECT_EQ(store->read(checked[i].hash).value(), contents[i]);
  }
  EXPECT_EQ(data_file_count(dir / "s"), 0u);
  EXPECT_FALSE(moved->at(contents.size()).moved);
  EXPECT_FALSE(moved->back().moved);
  EXPECT_EQ(test::read_file(dir / "shared.txt"), "shared bytes");
}

// When the batch can't go on, the blobs not moved stay the store's own: a callback that fails
// moves nothing, and a rename that fails (a name taken meanwhile) ends the batch there.
TEST(BlobStore, ABatchCutShortKeepsWhatDidNotMove) {
  TempDir dir;
  auto store = open_store(dir / "s");
  const std::string contents[] = {"first", "second", "third"};
  std::vector<CheckedBlob> checked;
  for (const auto& c : contents) checked.push_back({blake3_of(c), span_of(c), {}});
  ASSERT_TRUE(store->add_checked(checked).ok());
  std::vector<MoveOut> batch;
  for (int i = 0; i < 3; ++i)
    batch.push_back({checked[i].hash, ExportTarget::at(dir / fmt::format("out-{}.txt", i))});

  auto refused =
      store->move_out_many(batch, [] { return base::Status(base::fail("flush failed")); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "flush failed");
  EXPECT_EQ(data_file_count(dir / "s"), 3u);
  for (const auto& c : checked) EXPECT_EQ(store->status(c.hash).value().state, BlobState::complete);

  test::write_file(dir / "out-1.txt", "in the way");
  auto moved = store->move_out_many(batch, [] { return base::Status(); });
  ASSERT_TRUE(moved.ok()) << moved.error().full_text();
  EXPECT_TRUE((*moved)[0].moved);
  EXPECT_FALSE((*moved)[1].moved);
  EXPECT_FALSE((*moved)[1].made.ok());
  EXPECT_FALSE((*moved)[2].moved);
  EXPECT_EQ(test::read_file(dir / "out-1.txt"), "in the way");
  EXPECT_FALSE(fs::exists(dir / "out-2.txt"));
  EXPECT_EQ(data_file_count(dir / "s"), 2u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(store->status(checked[i].hash).value().state, BlobState::complete) << i;
    EXPECT_EQ(store->read(checked[i].hash).value(), contents[i]) << i;
  }
}

// A batch of moves cut short between its records and its renames: a data file still as it was
// when its row came to name the placed file is the store's own again once the store is opened,
// so what was received is not fetched again; the blob moves out later as any other.
TEST(BlobStore, ADataFileABatchLeftBehindIsTheStoresOwnAgain) {
  TempDir dir;
  const std::string data = "left in the store by a dead process";
  const Hash h = blake3_of(data);
  {
    auto store = open_store(dir / "s");
    const CheckedBlob blobs[] = {{h, span_of(data), {}}};
    ASSERT_TRUE(store->add_checked(blobs).ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "s" / "data" / (h.to_hex() + ".data")).c_str(), &st), 0);
  const std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  {
    auto db = sqlite::Db::open(dir / "s" / "blobs.db", {.create = false, .wal = true});
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(fmt::format("UPDATE blobs SET path = CAST('{}' AS BLOB), mtime_ns = {}",
                                     (dir / "placed.txt").string(), mtime)));
  }
  auto store = open_store(dir / "s");
  EXPECT_EQ(store->status(h).value().state, BlobState::complete);
  EXPECT_EQ(store->read(h).value(), data);
  ASSERT_TRUE(store->export_blob(h, dir / "placed.txt", ExportMode::move).ok());
  EXPECT_EQ(test::read_file(dir / "placed.txt"), data);
  EXPECT_EQ(data_file_count(dir / "s"), 0u);
}

}  // namespace
}  // namespace montaro::engine::blobs
