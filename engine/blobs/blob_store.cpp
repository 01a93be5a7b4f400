/*
 * Keeps blobs under their BLAKE3 hash. A SQLite row gives each blob's size and state and, for a
 * file referenced in place, its path and mtime; without a path the bytes are in the data folder.
 * Bytes come in as references, as whole blobs, or in pieces between begin_partial and a finish,
 * and leave through read, export_blob or move_out_many. db_mutex_ guards the database and its two
 * kept statements, so row and the _locked helpers need it held; protect_mutex_ guards the
 * protections and sha_mutex_ the SHA-256 digests. collect_garbage drops what neither a tag nor a
 * protection reaches.
 */
#include "engine/blobs/blob_store.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdio>
#include <set>

#include "base/atomic_file.hpp"
#include "base/try.hpp"
#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/detail/sha256.hpp"
#include "engine/blobs/detail/write_back.hpp"
#include "platform/platform.hpp"

namespace montaro::engine::blobs {

namespace fs = std::filesystem;

namespace {

// These numbers are stored in the state column, and several SQL texts below spell out 1 and 2, so
// a change must reach those and existing databases too. An absent blob has no row rather than a
// state.
constexpr int state_partial = 1;
constexpr int state_complete = 2;

std::span<const std::uint8_t> bytes_of(const Hash& h) { return h.bytes; }
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

base::Result<Hash> hash_from(const base::Bytes& bytes) {
  if (bytes.size() != 32) return base::fail("the blob database holds a malformed hash");
  Hash h;
  std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
  return h;
}

// Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. Rows are compared with this value for
// exact equality, so the form must stay the same for files already recorded.
std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

base::Result<std::string> read_whole(const fs::path& path) {
  auto fd = detail::open_read(path);
  if (!fd)
    return base::fail(
        base::Error(fmt::format("open {}", path.string())).caused_by(fd.error().message()));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    MONTARO_TRY(auto got, detail::read_some(*fd, reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

// Creates the file at dest only when nothing is there, never through a link at its name. A
// durable copy is flushed and appears whole through a temporary name in its folder; an undurable
// one (a scratch name the caller owns and flushes later) is written in place.
base::Result<Sha256Digest> copy_no_replace(const fs::path& src, const ExportTarget& dest,
                                           const Hash& expected, std::uint64_t size, bool durable) {
  static_assert(ExportTarget::current_folder == AT_FDCWD);
  auto in = detail::open_read(src);
  if (!in)
    return base::fail(
        base::Error(fmt::format("open {}", src.string())).caused_by(in.error().message()));
  const std::string temp_leaf =
      durable ? ".montaro-export-" + platform::random_hex(8) : std::string();
  // The temporary name sits beside the copy: the same folder, whichever way it was named.
  const auto slash = dest.name.rfind('/');
  // For a durable copy to "sub/a.txt" this is "sub/.montaro-export-" plus the random part; for
  // "a.txt" it is that leaf alone. Staying in one folder keeps the later rename within one file
  // system.
  const std::string temp = !durable ? dest.name
                           : slash == std::string::npos
                               ? temp_leaf
                               : dest.name.substr(0, slash + 1) + temp_leaf;
  const fs::path temp_full = durable ? dest.full.parent_path() / temp_leaf : dest.full;
  detail::Fd out(::openat(dest.folder, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid())
    return base::fail(base::Error(fmt::format("create {}", temp_full.string()))
                          .caused_by(detail::errno_text(errno)));
  // For an undurable copy temp is dest's own name. Removing it is still right, since O_EXCL lets
  // the open succeed only for a file this call made.
  auto remove_temp = [&] { ::unlinkat(dest.folder, temp.c_str(), 0); };
  Blake3Hasher hasher;
  detail::Sha256 sha;
  // A byte more than the blob holds: a small file is read in one call, which tells its end too.
  std::vector<std::uint8_t> buf(
      static_cast<std::size_t>(std::min<std::uint64_t>(size + 1, 1 << 20)));
  // A 10-byte blob gets an 11-byte buffer: the first read brings 10, which is short, and the loop
  // ends without a second read. A file that ends exactly at a full buffer's edge, such as one of 1
  // MiB, ends by the read of 0 bytes.
  for (bool end = false; !end;) {
    auto got = detail::read_some(*in, buf.data(), buf.size());
    if (!got) {
      remove_temp();
      return base::fail(std::move(got).error());
    }
    if (*got == 0) break;
    // A regular file reads short only at its end.
    end = *got < buf.size();
    hasher.update({buf.data(), *got});
    sha.update(buf.data(), *got);
    if (auto st = detail::write_all(out, buf.data(), *got); !st) {
      remove_temp();
      return base::fail(std::move(st).error());
    }
  }
  // Judged over all bytes read, and before a durable copy gets its name, so there a source edited
  // since it was hashed doesn't show up under dest.name with wrong contents.
  if (hasher.finish() != expected) {
    remove_temp();
    return base::fail(fmt::format("{} changed since it was shared", src.string()));
  }
  // The flush must come before the close and both before the rename; otherwise the name could be
  // there after a power cut with its bytes missing. An undurable copy skips the flush but still
  // has to close without error.
  if ((durable && ::fsync(out.get()) != 0) || !out.close()) {
    remove_temp();
    return base::fail(base::Error(fmt::format("write {}", temp_full.string()))
                          .caused_by(detail::errno_text(errno)));
  }
  if (!durable) return sha.finish();
  // Fails if something has taken the name since the copy began, where a plain rename would replace
  // it. The error number is saved first, as remove_temp makes a system call of its own.
  if (::renameat2(dest.folder, temp.c_str(), dest.folder, dest.name.c_str(), RENAME_NOREPLACE) !=
      0) {
    int err = errno;
    remove_temp();
    return base::fail(base::Error(fmt::format("rename to {}", dest.full.string()))
                          .caused_by(detail::errno_text(err)));
  }
  return sha.finish();
}

// Hands the first `end` bytes of the file to the sink, in order.
base::Status read_file_prefix(const fs::path& path, std::uint64_t end,
                              const std::function<void(std::span<const std::uint8_t>)>& sink) {
  auto fd = detail::open_read(path);
  if (!fd)
    return base::fail(
        base::Error(fmt::format("open {}", path.string())).caused_by(fd.error().message()));
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(end, 1 << 20)));
  // Asks for no more than is left, so bytes past end are not handed on: with end at 2.5 MiB, full
  // reads give 1, 1 and 0.5 MiB. With end at 0 the sink is not called, and a file that stops early
  // is an error.
  for (std::uint64_t left = end; left > 0;) {
    MONTARO_TRY(auto got, detail::read_some(
                              *fd, buf.data(),
                              static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()))));
    if (got == 0) return base::fail(fmt::format("{} is shorter than expected", path.string()));
    sink({buf.data(), got});
    left -= got;
  }
  return {};
}

base::Status hash_file_prefix(const fs::path& path, std::uint64_t end, Blake3Hasher& hasher) {
  return read_file_prefix(path, end,
                          [&](std::span<const std::uint8_t> bytes) { hasher.update(bytes); });
}

// A complete blob whose bytes are the store's own data file.
constexpr const char* insert_owned_sql =
    "INSERT INTO blobs(hash, size, state, path, mtime_ns) VALUES(?, ?, 2, NULL, NULL)"
    " ON CONFLICT(hash) DO UPDATE SET size = excluded.size, state = 2, path = NULL, mtime_ns = "
    "NULL";

// Written bytes of a partial blob are recorded at least this often.
constexpr std::uint64_t record_every = 16ull << 20;

// fdatasync works on the file, not on what this descriptor wrote, so it also flushes bytes written
// earlier through another descriptor.
base::Status sync_data(const fs::path& path) {
  detail::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid() || ::fdatasync(fd.get()) != 0)
    return base::fail(
        base::Error(fmt::format("write {}", path.string())).caused_by(detail::errno_text(errno)));
  return {};
}

// The key is (hash, start): a range with a start already recorded replaces the old row, while
// others are added beside it even if they overlap. merged sorts that out on reading.
base::Status insert_range(sqlite::Db& db, const Hash& hash, const ByteRange& range) {
  MONTARO_TRY(auto stmt,
              db.prepare("INSERT OR REPLACE INTO ranges(hash, start, end) VALUES(?, ?, ?)"));
  if (auto b = stmt.bind_blob(1, bytes_of(hash)); !b) return b;
  if (auto b = stmt.bind(2, static_cast<std::int64_t>(range.start)); !b) return b;
  if (auto b = stmt.bind(3, static_cast<std::int64_t>(range.end)); !b) return b;
  return stmt.run();
}

// Joins ranges that overlap or touch: [0, 10), [10, 20) and [30, 40) become [0, 20) and [30, 40).
// Touching counts because complete_partial wants a single range from 0 to the size; the max keeps
// a range that lies inside an earlier one from shortening it.
std::vector<ByteRange> merged(std::vector<ByteRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::vector<ByteRange> out;
  for (auto& r : ranges) {
    if (!out.empty() && r.start <= out.back().end)
      out.back().end = std::max(out.back().end, r.end);
    else
      out.push_back(r);
  }
  return out;
}

// A row of a blob moving out: where its placed file is, or none for the store's own data file.
struct Referral {
  // Both pointers are borrowed and must stay valid until the update has run. With placed left null
  // the row goes back to the store's own data file.
  const Hash* hash = nullptr;
  const fs::path* placed = nullptr;
  std::int64_t mtime_ns = 0;
};

// Within the caller's transaction.
base::Status refer_within(sqlite::Db& db, std::span<const Referral> rows) {
  if (rows.empty()) return {};
  MONTARO_TRY(auto stmt, db.prepare("UPDATE blobs SET path = ?, mtime_ns = ? WHERE hash = ?"));
  for (const Referral& row : rows) {
    stmt.reset();
    if (row.placed != nullptr) {
      MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(row.placed->native())));
      MONTARO_TRY_VOID(stmt.bind(2, row.mtime_ns));
    } else {
      MONTARO_TRY_VOID(stmt.bind_null(1));
      MONTARO_TRY_VOID(stmt.bind_null(2));
    }
    MONTARO_TRY_VOID(stmt.bind_blob(3, bytes_of(*row.hash)));
    MONTARO_TRY_VOID(stmt.run());
  }
  return {};
}

// All in one transaction, so that a batch of many small files costs one commit.
base::Status refer(sqlite::Db& db, std::span<const Referral> rows) {
  if (rows.empty()) return {};
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db));
  MONTARO_TRY_VOID(refer_within(db, rows));
  return tx.commit();
}

}  // namespace

// One row of the blobs table as row() reads it. Without a path the bytes are in data_path(hash),
// and mtime_ns then stays 0 and means nothing.
struct BlobStore::Row {
  std::uint64_t size = 0;
  int state = 0;
  std::optional<fs::path> path;  // a file referenced in place
  std::int64_t mtime_ns = 0;
};

// --- protections ------------------------------------------------------------------------------

TempTag::TempTag(BlobStore* store, HashAndFormat content) : store_(store), content_(content) {}
// A tag gives back one count and takes none itself: protect raises the count before it builds the
// tag. A moved-from tag has no store and gives back nothing.
TempTag::~TempTag() { release(); }
TempTag::TempTag(TempTag&& other) noexcept : store_(other.store_), content_(other.content_) {
  other.store_ = nullptr;
}
// Gives back the count held so far before taking over the other's. Without the self check, moving
// a tag onto itself would release its protection and leave it without a store.
TempTag& TempTag::operator=(TempTag&& other) noexcept {
  if (this != &other) {
    release();
    store_ = other.store_;
    content_ = other.content_;
    other.store_ = nullptr;
  }
  return *this;
}
void TempTag::release() {
  if (store_ != nullptr) store_->unprotect(content_);
  store_ = nullptr;
}

// Counts per hash and format, since collect_garbage follows a sequence's children only for the
// hash_seq format. Two tags on the same pair make 2; dropping one leaves 1, and unprotect erases
// the entry with the last.
TempTag BlobStore::protect(const HashAndFormat& content) {
  std::lock_guard lock(protect_mutex_);
  ++protected_[{content.hash, content.format}];
  return TempTag(this, content);
}

void BlobStore::unprotect(const HashAndFormat& content) {
  std::lock_guard lock(protect_mutex_);
  auto it = protected_.find({content.hash, content.format});
  if (it != protected_.end() && --it->second <= 0) protected_.erase(it);
}

// --- opening ----------------------------------------------------------------------------------

BlobStore::BlobStore(fs::path folder, sqlite::Db db)
    : folder_(std::move(folder)), db_(std::move(db)) {}
BlobStore::~BlobStore() = default;

// The order matters: the tables must exist before statements on them can be prepared, and
// status_stmt_ must be set before reclaim_unmoved, which looks rows up through it.
base::Result<std::unique_ptr<BlobStore>> BlobStore::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder / "data", ec);
  if (ec)
    return base::fail(
        base::Error(fmt::format("can't create {}", folder.string())).caused_by(ec.message()));
  MONTARO_TRY(auto db, sqlite::Db::open(folder / "blobs.db", {.wal = true}));
  // In WAL mode synchronous=NORMAL does not flush at each commit, so a power cut may take back the
  // latest commits but leaves the database consistent. Paths are BLOBs because a Linux file name
  // is bytes and need not be valid text.
  MONTARO_TRY_VOID(
      db.exec("PRAGMA synchronous=NORMAL;"
              "CREATE TABLE IF NOT EXISTS blobs(hash BLOB PRIMARY KEY, size INTEGER NOT NULL,"
              " state INTEGER NOT NULL, path BLOB, mtime_ns INTEGER) WITHOUT ROWID;"
              "CREATE TABLE IF NOT EXISTS ranges(hash BLOB NOT NULL, start INTEGER NOT NULL,"
              " end INTEGER NOT NULL, PRIMARY KEY(hash, start)) WITHOUT ROWID;"
              "CREATE TABLE IF NOT EXISTS tags(name TEXT PRIMARY KEY, hash BLOB NOT NULL,"
              " format INTEGER NOT NULL);"));
  std::unique_ptr<BlobStore> store(new BlobStore(folder, std::move(db)));
  MONTARO_TRY(auto stmt,
              store->db_.prepare("SELECT size, state, path, mtime_ns FROM blobs WHERE hash = ?"));
  // Kept prepared for the store's life and shared by all callers, so db_mutex_ must be held from
  // binding to the last column read.
  store->status_stmt_.emplace(std::move(stmt));
  // The path is compared by SQLite, so a lookup copies nothing out.
  MONTARO_TRY(auto file_stmt,
              store->db_.prepare("SELECT size, state, path IS NOT NULL AND path = ?2, "
                                 "coalesce(mtime_ns, 0) FROM blobs WHERE hash = ?1"));
  store->file_status_stmt_.emplace(std::move(file_stmt));
  MONTARO_TRY_VOID(store->reclaim_unmoved());
  return store;
}

// A batch of moves cut short (the process died once the rows named the placed files, before the
// files moved) leaves data files still whole here, as they were when their rows changed: they are
// the store's own again, so nothing received is fetched twice. Only data files are looked at, so a
// store of files referenced in place costs nothing.
base::Status BlobStore::reclaim_unmoved() {
  std::vector<std::pair<Hash, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder_ / "data", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    if (file.extension() != ".data") continue;
    auto hash = parse_hash(file.stem().string());
    if (hash) found.emplace_back(*hash, file);
  }
  if (found.empty()) return {};
  std::vector<Hash> reclaimed;
  std::lock_guard lock(db_mutex_);
  // Takes the write lock at once, so no other connection can change a row between the look here
  // and the update.
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_, sqlite::Transaction::Lock::immediate));
  for (const auto& [hash, file] : found) {
    MONTARO_TRY(auto r, row(hash));
    // Left alone: files with no row, blobs the store already owns, and partial ones. What remains
    // are rows that name a file elsewhere while a data file lies here.
    if (!r || !r->path || r->state != state_complete) continue;
    struct stat placed {}, own {};
    // Just a missing file counts as not moved. If the placed file is there the row is right, and
    // after another error, such as a folder that can't be entered, nothing is known.
    if (::stat(r->path->c_str(), &placed) == 0 || errno != ENOENT) continue;
    // move_out_many records the data file's own mtime, and a rename keeps it, so the same value
    // fits the file before and after the move.
    if (::stat(file.c_str(), &own) != 0 || static_cast<std::uint64_t>(own.st_size) != r->size ||
        mtime_ns_of(own) != r->mtime_ns)
      continue;
    reclaimed.push_back(hash);
  }
  std::vector<Referral> rows;
  // Filled only now that reclaimed has stopped growing: the rows point at its elements, and
  // another push_back could move them.
  for (const Hash& hash : reclaimed) rows.push_back({&hash});
  MONTARO_TRY_VOID(refer_within(db_, rows));
  return tx.commit();
}

fs::path BlobStore::data_path(const Hash& hash) const {
  return folder_ / "data" / (hash.to_hex() + ".data");
}

// --- reading ----------------------------------------------------------------------------------

base::Result<std::optional<BlobStore::Row>> BlobStore::row(const Hash& hash) {
  // The caller holds db_mutex_. No row is an empty result, not an error; a row whose columns can't
  // be read is an error.
  auto& stmt = *status_stmt_;
  stmt.reset();
  MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(hash)));
  MONTARO_TRY(auto has, stmt.step());
  if (!has) {
    stmt.reset();
    return std::optional<Row>();
  }
  Row r;
  auto size = stmt.column_int(0);
  auto state = stmt.column_int(1);
  if (!size || !state) return base::fail("the blob database holds a malformed row");
  r.size = static_cast<std::uint64_t>(*size);
  r.state = static_cast<int>(*state);
  if (!stmt.is_null(2)) {
    auto path = stmt.column_blob(2);
    auto mtime = stmt.column_int(3);
    if (!path || !mtime) return base::fail("the blob database holds a malformed row");
    r.path = fs::path(std::string(path->begin(), path->end()));
    r.mtime_ns = *mtime;
  }
  stmt.reset();
  return std::optional<Row>(std::move(r));
}

base::Result<BlobStatus> BlobStore::status_locked(const Hash& hash) {
  // The empty blob counts as complete everywhere, and the adding methods give it no row, so it is
  // settled before any lookup.
  if (hash == empty_hash()) return BlobStatus{BlobState::complete, 0};
  MONTARO_TRY(auto r, row(hash));
  if (!r) return BlobStatus{};
  const Row& row = *r;
  if (row.state == state_partial) return BlobStatus{BlobState::partial, row.size};
  // A referenced file can change at any time, so size and mtime are checked on each call: hashed
  // at 100 bytes and now 120 means absent, not an error. For the store's own data file the row is
  // taken at its word.
  if (row.path) {
    struct stat st {};
    if (::stat(row.path->c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != row.size ||
        mtime_ns_of(st) != row.mtime_ns)
      return BlobStatus{};
  }
  return BlobStatus{BlobState::complete, row.size};
}

base::Result<BlobStatus> BlobStore::status_of_file(const Hash& hash, const fs::path& path,
                                                   std::uint64_t size, std::int64_t mtime_ns) {
  std::lock_guard lock(db_mutex_);
  return status_of_file_locked(hash, path.native(), size, mtime_ns);
}

base::Result<std::vector<BlobStatus>> BlobStore::statuses_of_files(
    std::span<const FileQuery> queries) {
  std::lock_guard lock(db_mutex_);
  // One read transaction instead of one per lookup: each costs file locks.
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_));
  std::vector<BlobStatus> out(queries.size());
  std::vector<bool> answered(queries.size(), false);
  // With 100 queries the scan is used for a store of up to 400 rows; at 401 rows, or below 64
  // queries, each file is looked up by itself.
  MONTARO_TRY(auto rows, db_.query_int("SELECT count(*) FROM blobs"));
  // Asking about a good part of the store: one pass over it beats a lookup per file.
  if (queries.size() >= 64 && static_cast<std::uint64_t>(rows) <= 4 * queries.size()) {
    std::map<Hash, std::vector<std::size_t>> wanted;
    for (std::size_t i = 0; i < queries.size(); ++i) wanted[queries[i].hash].push_back(i);
    MONTARO_TRY(auto scan, db_.prepare("SELECT hash, size, state, path, coalesce(mtime_ns, 0) FROM "
                                       "blobs WHERE path IS NOT NULL"));
    for (;;) {
      MONTARO_TRY(auto has, scan.step());
      if (!has) break;
      MONTARO_TRY(auto hash, scan.column_blob(0));
      MONTARO_TRY(auto h, hash_from(hash));
      auto it = wanted.find(h);
      if (it == wanted.end()) continue;
      auto size = scan.column_int(1);
      auto state = scan.column_int(2);
      auto path = scan.column_blob(3);
      auto mtime = scan.column_int(4);
      if (!size || !state || !path || !mtime)
        return base::fail("the blob database holds a malformed row");
      std::string_view row_path(reinterpret_cast<const char*>(path->data()), path->size());
      for (std::size_t i : it->second) {
        const auto& q = queries[i];
        // The same test as in status_of_file_locked. A row that fails it settles nothing here: the
        // query stays unanswered and goes through the lookup below, as do blobs the store owns,
        // which the scan leaves out.
        if (*state == state_complete && row_path == q.path &&
            static_cast<std::uint64_t>(*size) == q.size && *mtime == q.mtime_ns) {
          out[i] = {BlobState::complete, q.size};
          answered[i] = true;
        }
      }
    }
  }
  for (std::size_t i = 0; i < queries.size(); ++i) {
    if (answered[i]) continue;
    const auto& q = queries[i];
    MONTARO_TRY(auto st, status_of_file_locked(q.hash, q.path, q.size, q.mtime_ns));
    out[i] = st;
  }
  MONTARO_TRY_VOID(tx.commit());
  return out;
}

base::Result<BlobStatus> BlobStore::status_of_file_locked(const Hash& hash, std::string_view path,
                                                          std::uint64_t size,
                                                          std::int64_t mtime_ns) {
  if (hash == empty_hash()) return BlobStatus{BlobState::complete, 0};
  auto& stmt = *file_status_stmt_;
  stmt.reset();
  MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(hash)));
  MONTARO_TRY_VOID(
      stmt.bind_blob(2, {reinterpret_cast<const std::uint8_t*>(path.data()), path.size()}));
  MONTARO_TRY(auto has, stmt.step());
  bool same = false;
  if (has) {
    auto row_size = stmt.column_int(0);
    auto state = stmt.column_int(1);
    auto same_path = stmt.column_int(2);
    auto mtime = stmt.column_int(3);
    if (!row_size || !state || !same_path || !mtime)
      return base::fail("the blob database holds a malformed row");
    same = *state == state_complete && *same_path == 1 &&
           static_cast<std::uint64_t>(*row_size) == size && *mtime == mtime_ns;
  }
  stmt.reset();
  if (same) return BlobStatus{BlobState::complete, size};
  if (!has) return BlobStatus{};
  // The row refers to another path, another state of the file, the store's own copy or a partial
  // blob; status_locked decides, with a look at the row's own file if it names one.
  return status_locked(hash);
}

base::Result<BlobStatus> BlobStore::status(const Hash& hash) {
  std::lock_guard lock(db_mutex_);
  return status_locked(hash);
}

base::Result<std::string> BlobStore::read(const Hash& hash) {
  if (hash == empty_hash()) return std::string();
  fs::path path;
  {
    // Held for the lookup alone, so that a long read doesn't block other callers. The file may
    // change after that; the hash check at the end catches it.
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto st, status_locked(hash));
    if (st.state != BlobState::complete)
      return base::fail(fmt::format("blob {} is not in the store", hash.to_hex()));
    auto r = row(hash);
    if (!r || !*r) return base::fail(fmt::format("blob {} is not in the store", hash.to_hex()));
    path = (*r)->path ? *(*r)->path : data_path(hash);
  }
  MONTARO_TRY(auto bytes, read_whole(path));
  if (blake3_of(bytes) != hash)
    return base::fail(fmt::format("blob {} does not match its hash", hash.to_hex()));
  return bytes;
}

base::Result<std::optional<BlobStore::BlobFile>> BlobStore::blob_file(const Hash& hash) {
  // Complete, with an empty path and size 0, so there is nothing to open. Unlike read, this method
  // checks no hash.
  if (hash == empty_hash()) return std::optional<BlobFile>(BlobFile{});
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto st, status_locked(hash));
  if (st.state != BlobState::complete) return std::optional<BlobFile>();
  MONTARO_TRY(auto r, row(hash));
  if (!r) return std::optional<BlobFile>();
  return std::optional<BlobFile>(BlobFile{(r)->path ? *(r)->path : data_path(hash), st.size});
}

base::Result<std::vector<CollectionMember>> BlobStore::load_collection(const Hash& root) {
  MONTARO_TRY(auto sequence, read(root));
  MONTARO_TRY(auto hashes, split_hash_sequence(sequence));
  // The first hash in the sequence is the metadata blob, which decode_collection needs along with
  // the sequence itself. Both come through read, so both are checked against their hashes.
  if (hashes.empty()) return base::fail("the collection has no metadata blob");
  MONTARO_TRY(auto metadata, read(hashes.front()));
  return decode_collection(sequence, metadata);
}

// --- adding -----------------------------------------------------------------------------------

base::Result<ImportedFile> BlobStore::import_file(const fs::path& path) {
  // A change during hashing would pair the new contents with an old hash. Size and mtime are
  // compared before and after, and the count of bytes hashed must match too.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0)
    return base::fail(
        base::Error(fmt::format("open {}", path.string())).caused_by(detail::errno_text(errno)));
  MONTARO_TRY(auto digests, digest_file(path));
  struct stat after {};
  if (::stat(path.c_str(), &after) != 0 || after.st_size != before.st_size ||
      mtime_ns_of(after) != mtime_ns_of(before) ||
      digests.size != static_cast<std::uint64_t>(before.st_size))
    return base::fail(fmt::format("{} changed while it was read", path.string()));
  FileReference ref{fs::absolute(path), digests.blake3, digests.size, mtime_ns_of(before)};
  MONTARO_TRY(auto tags, add_references({&ref, 1}));
  return ImportedFile{std::move(tags.front()), digests};
}

base::Result<std::vector<TempTag>> BlobStore::add_references(std::span<const FileReference> files) {
  std::vector<TempTag> tags;
  tags.reserve(files.size());
  // Protected before the rows are written, so a clean-up that starts once they are visible already
  // sees them as in use. On an error the vector goes away and gives the protections back.
  for (const auto& f : files) tags.push_back(protect({f.hash, BlobFormat::raw}));
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_));
  // A blob the store already owns complete keeps its own copy.
  MONTARO_TRY(
      auto stmt,
      db_.prepare(
          "INSERT INTO blobs(hash, size, state, path, mtime_ns) VALUES(?, ?, 2, ?, ?)"
          " ON CONFLICT(hash) DO UPDATE SET size = excluded.size, state = 2, path = excluded.path,"
          " mtime_ns = excluded.mtime_ns WHERE blobs.path IS NOT NULL OR blobs.state != 2"));
  for (const auto& f : files) {
    // Gets no row, but its tag is in the result, so the tags still line up with files by index.
    if (f.hash == empty_hash()) continue;
    stmt.reset();
    const std::string& p = f.path.native();
    MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(f.hash)));
    MONTARO_TRY_VOID(stmt.bind(2, static_cast<std::int64_t>(f.size)));
    MONTARO_TRY_VOID(stmt.bind_blob(3, bytes_of(p)));
    MONTARO_TRY_VOID(stmt.bind(4, f.mtime_ns));
    MONTARO_TRY_VOID(stmt.run());
  }
  MONTARO_TRY_VOID(tx.commit());
  return tags;
}

base::Result<TempTag> BlobStore::add_owned(std::string_view bytes, BlobFormat format) {
  Hash hash = blake3_of(bytes);
  TempTag tag = protect({hash, format});
  if (hash == empty_hash()) return tag;
  // Held through the writing of the file too: the temporary name is fixed per blob, so two callers
  // adding the same bytes must not write at once. The second then finds the blob complete.
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto st, status_locked(hash));
  if (st.state == BlobState::complete) return tag;
  fs::path dest = data_path(hash);
  fs::path temp = dest;
  temp += ".tmp";
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto w = base::write_file_atomically(dest, temp, data, {.sync = false}); !w) {
    const base::AtomicWriteError& failure = w.error();
    const std::string cause = detail::errno_text(failure.err);
    switch (failure.step) {
      case base::AtomicWriteError::Step::create:
        return base::fail(base::Error(fmt::format("create {}", temp.string())).caused_by(cause));
      case base::AtomicWriteError::Step::write:
        return base::fail(cause);
      case base::AtomicWriteError::Step::rename:
        return base::fail(base::Error(fmt::format("rename to {}", dest.string())).caused_by(cause));
    }
  }
  // The row comes last: a process that dies before this leaves a file that no row calls complete,
  // and not a row without its bytes. A partial row for the same hash becomes complete here.
  MONTARO_TRY(auto stmt, db_.prepare(insert_owned_sql));
  MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(hash)));
  MONTARO_TRY_VOID(stmt.bind(2, static_cast<std::int64_t>(bytes.size())));
  MONTARO_TRY_VOID(stmt.run());
  return tag;
}

base::Result<TempTag> BlobStore::add_bytes(std::string_view bytes) {
  return add_owned(bytes, BlobFormat::raw);
}

base::Result<TempTag> BlobStore::store_collection(const std::vector<MemberRef>& members) {
  // This tag protects the metadata until the function returns; from then on the root's tag does,
  // as clean-up follows a hash_seq tag to its children.
  MONTARO_TRY(auto metadata, add_owned(collection_metadata(members), BlobFormat::raw));
  return add_owned(hash_sequence(metadata.hash(), members), BlobFormat::hash_seq);
}

base::Result<TempTag> BlobStore::store_collection(const std::vector<CollectionMember>& members) {
  MONTARO_TRY(auto metadata, add_owned(collection_metadata(members), BlobFormat::raw));
  return add_owned(hash_sequence(metadata.hash(), members), BlobFormat::hash_seq);
}

// --- tags -------------------------------------------------------------------------------------

base::Status BlobStore::set_tag(std::string_view name, const HashAndFormat& content) {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(
      auto stmt,
      db_.prepare(
          "INSERT INTO tags(name, hash, format) VALUES(?, ?, ?)"
          " ON CONFLICT(name) DO UPDATE SET hash = excluded.hash, format = excluded.format"));
  if (auto b = stmt.bind(1, name); !b) return b;
  if (auto b = stmt.bind_blob(2, bytes_of(content.hash)); !b) return b;
  if (auto b = stmt.bind(3, static_cast<int>(content.format)); !b) return b;
  return stmt.run();
}

base::Status BlobStore::delete_tag(std::string_view name) {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto stmt, db_.prepare("DELETE FROM tags WHERE name = ?"));
  if (auto b = stmt.bind(1, name); !b) return b;
  return stmt.run();
}

base::Result<std::map<std::string, HashAndFormat>> BlobStore::tags() {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto stmt, db_.prepare("SELECT name, hash, format FROM tags ORDER BY name"));
  std::map<std::string, HashAndFormat> out;
  for (;;) {
    MONTARO_TRY(auto has, stmt.step());
    if (!has) break;
    auto name = stmt.column_text(0);
    auto hash = stmt.column_blob(1);
    auto format = stmt.column_int(2);
    if (!name || !hash || !format) return base::fail("the blob database holds a malformed tag");
    MONTARO_TRY(auto h, hash_from(*hash));
    // set_tag stores the enum's number, so hash_seq has to keep the value 1; any other number
    // reads as raw.
    out[*name] = {h, *format == 1 ? BlobFormat::hash_seq : BlobFormat::raw};
  }
  return out;
}

base::Result<std::optional<HashAndFormat>> BlobStore::tag(std::string_view name) {
  MONTARO_TRY(auto all, tags());
  auto it = all.find(std::string(name));
  if (it == all.end()) return std::optional<HashAndFormat>();
  return std::optional<HashAndFormat>(it->second);
}

// --- export -----------------------------------------------------------------------------------

base::Result<std::optional<Sha256Digest>> BlobStore::export_blob(const Hash& hash,
                                                                 const ExportTarget& dest,
                                                                 ExportMode mode) {
  std::optional<Row> found;
  {
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto st, status_locked(hash));
    if (st.state != BlobState::complete && hash != empty_hash())
      return base::fail(fmt::format("blob {} is not in the store", hash.to_hex()));
    MONTARO_TRY(auto r, row(hash));
    found = std::move(r);
  }
  if (hash == empty_hash() || !found) {
    detail::Fd out(::openat(dest.folder, dest.name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.valid())
      return base::fail(base::Error(fmt::format("create {}", dest.full.string()))
                            .caused_by(detail::errno_text(errno)));
    MONTARO_TRY_VOID(out.close());
    return std::optional<Sha256Digest>(detail::sha256_of({}));
  }
  fs::path src = found->path ? *found->path : data_path(hash);
  if (mode == ExportMode::move && !found->path) {
    const MoveOut one{hash, dest};
    // Takes db_mutex_ itself, hence the closed scope above. For a single file there is nothing to
    // do between the row change and the rename, so the callback just succeeds.
    MONTARO_TRY(auto moved, move_out_many({&one, 1}, [] { return base::Status(); }));
    MONTARO_TRY_VOID(std::move(moved.front().made));
    // Not moved and no failure means another file system. The row then names the data file again,
    // so src is still right for the copy below, which is durable in this mode; the blob stays in
    // the store.
    if (moved.front().moved) return moved.front().sha256;
  }
  // Across file systems, and for referenced files, the bytes are copied and checked.
  MONTARO_TRY(auto copied,
              copy_no_replace(src, dest, hash, found->size, mode != ExportMode::copy_unsynced));
  return std::optional<Sha256Digest>(copied);
}

// The rows come to refer to the placed files before the files move, so that a process that dies
// between the two leaves rows whose files are not where they say (those blobs count as absent and
// are fetched again), never one that points at a data file that is gone.
base::Result<std::vector<MovedOut>> BlobStore::move_out_many(
    std::span<const MoveOut> blobs, const std::function<base::Status()>& before_renames) {
  std::vector<MovedOut> out(blobs.size());
  // Sized once, up front, because rows holds pointers to its elements.
  std::vector<fs::path> placed(blobs.size());
  std::vector<Referral> rows;
  std::vector<std::size_t> moving;  // indexes of `blobs` that leave by a rename, in order
  {
    // The look-ups too: each outside a transaction would take and drop the database's locks.
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_, sqlite::Transaction::Lock::immediate));
    for (std::size_t i = 0; i < blobs.size(); ++i) {
      const Hash& hash = blobs[i].hash;
      if (hash == empty_hash()) continue;
      MONTARO_TRY(auto r, row(hash));
      // One missing blob ends the batch before any row change is committed or any file moved.
      if (!r || r->state != state_complete)
        return base::fail(fmt::format("blob {} is not in the store", hash.to_hex()));
      // A referenced file is copied, never taken from its owner (the copy checks it).
      if (r->path) continue;
      const fs::path src = data_path(hash);
      struct stat st_src {};
      if (::stat(src.c_str(), &st_src) != 0)
        return base::fail(base::Error(fmt::format("open {}", src.string()))
                              .caused_by(detail::errno_text(errno)));
      std::error_code ec;
      placed[i] = fs::absolute(blobs[i].dest.full, ec);
      if (ec)
        return base::fail(base::Error(fmt::format("rename to {}", blobs[i].dest.full.string()))
                              .caused_by(ec.message()));
      // The mtime is that of the data file, which the rename keeps, so the placed file passes
      // status_locked as a referenced file.
      rows.push_back({&hash, &placed[i], mtime_ns_of(st_src)});
      moving.push_back(i);
    }
    MONTARO_TRY_VOID(refer_within(db_, rows));
    MONTARO_TRY_VOID(tx.commit());
  }
  // Rows that point at files not yet there: put back when nothing moved after all.
  const auto put_back = [&](std::size_t from) -> base::Status {
    std::vector<Referral> back;
    for (std::size_t k = from; k < moving.size(); ++k) back.push_back({&blobs[moving[k]].hash});
    std::lock_guard lock(db_mutex_);
    return refer(db_, back);
  };
  // Runs with the rows committed and no lock held, so it may call into the store. If it fails, no
  // file has moved yet and all rows are put back.
  if (auto ready = before_renames(); !ready) {
    (void)put_back(0);
    return base::fail(std::move(ready).error());
  }
  for (std::size_t k = 0; k < moving.size(); ++k) {
    const std::size_t i = moving[k];
    const MoveOut& blob = blobs[i];
    const fs::path src = data_path(blob.hash);
    if (::renameat2(AT_FDCWD, src.c_str(), blob.dest.folder, blob.dest.name.c_str(),
                    RENAME_NOREPLACE) == 0) {
      out[i].moved = true;
      out[i].sha256 = sha256_of(blob.hash);
      continue;
    }
    const int err = errno;
    // A rename can't cross file systems. That is no failure: the entry is left without an error
    // and not marked moved, which tells the caller to copy.
    if (err == EXDEV) {
      // This one is copied instead; its row names the store's data file again.
      const Referral back{&blob.hash};
      std::lock_guard lock(db_mutex_);
      MONTARO_TRY_VOID(refer(db_, {&back, 1}));
      continue;
    }
    // The files moved before this one stay moved. If the third of five fails (k = 2), rows 2, 3
    // and 4 go back while 0 and 1 keep their new places. Entries after it look like ones to copy,
    // so a caller must look for a failed made first.
    MONTARO_TRY_VOID(put_back(k));
    out[i].made = base::fail(base::Error(fmt::format("rename to {}", blob.dest.full.string()))
                                 .caused_by(detail::errno_text(err)));
    break;
  }
  return out;
}

// --- partial blobs ----------------------------------------------------------------------------

base::Status BlobStore::begin_partial(const Hash& hash, std::uint64_t size) {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto st, status_locked(hash));
  // A blob half received stays as it is, with its ranges, so a transfer can be resumed; the size
  // given is then ignored.
  if (st.state != BlobState::absent) return {};
  fs::path path = data_path(hash);
  detail::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.valid())
    return base::fail(
        base::Error(fmt::format("create {}", path.string())).caused_by(detail::errno_text(errno)));
  // The file gets its full size at once, so pieces can land at any offset. Parts not yet written
  // read as zeros, so the file's size tells nothing about what arrived; the ranges do.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0)
    return base::fail(
        base::Error(fmt::format("size {}", path.string())).caused_by(detail::errno_text(errno)));
  MONTARO_TRY(
      auto stmt,
      db_.prepare("INSERT INTO blobs(hash, size, state, path, mtime_ns) VALUES(?, ?, 1, NULL, NULL)"
                  " ON CONFLICT(hash) DO UPDATE SET size = excluded.size, state = 1, path = NULL, "
                  "mtime_ns = NULL"));
  if (auto b = stmt.bind_blob(1, bytes_of(hash)); !b) return b;
  if (auto b = stmt.bind(2, static_cast<std::int64_t>(size)); !b) return b;
  return stmt.run();
}

base::Status BlobStore::write_partial(const Hash& hash, std::uint64_t offset,
                                      std::span<const std::uint8_t> data) {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto r, row(hash));
  if (!r || (r)->state != state_partial)
    return base::fail(fmt::format("blob {} is not being received", hash.to_hex()));
  if (offset + data.size() > (r)->size)
    return base::fail(fmt::format("data beyond the end of blob {}", hash.to_hex()));
  fs::path path = data_path(hash);
  detail::Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid())
    return base::fail(
        base::Error(fmt::format("open {}", path.string())).caused_by(detail::errno_text(errno)));
  // Bytes first, range after: a failed write must not be recorded as present.
  if (auto w = detail::pwrite_all(fd, data.data(), data.size(), offset); !w) return w;
  if (auto c = fd.close(); !c) return c;
  return insert_range(db_, hash, {offset, offset + data.size()});
}

base::Status BlobStore::record_range(const Hash& hash, const ByteRange& range) {
  std::lock_guard lock(db_mutex_);
  return insert_range(db_, hash, range);
}

base::Result<PartialWriter> BlobStore::partial_writer(const Hash& hash) {
  PartialWriter writer;
  {
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto r, row(hash));
    if (!r || (r)->state != state_partial)
      return base::fail(fmt::format("blob {} is not being received", hash.to_hex()));
    // Checked here once; later writes go by this size and the open descriptor without looking at
    // the row again. The writer keeps a bare pointer to the store, which must outlive it.
    writer.size_ = (r)->size;
  }
  fs::path path = data_path(hash);
  writer.fd_ = detail::Fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!writer.fd_.valid())
    return base::fail(
        base::Error(fmt::format("open {}", path.string())).caused_by(detail::errno_text(errno)));
  writer.store_ = this;
  writer.hash_ = hash;
  return writer;
}

base::Status PartialWriter::write(std::uint64_t offset,
                                  std::span<const std::span<const std::uint8_t>> pieces) {
  if (store_ == nullptr) return base::fail("no blob is being written");
  std::uint64_t length = 0;
  for (auto piece : pieces) length += piece.size();
  // Written as a subtraction so that it can't wrap: at size 100 and offset 90, a length of 20 is
  // compared with the 10 that are left.
  if (offset > size_ || length > size_ - offset)
    return base::fail(fmt::format("data beyond the end of blob {}", hash_.to_hex()));
  // One growing range is kept in memory and only contiguous writes extend it. After [0, 4096) and
  // [4096, 8192), a write at 20000 first records [0, 8192) and then starts anew.
  if (unrecorded_ && unrecorded_->end != offset)
    if (auto r = record(); !r) return r;
  if (auto w = detail::pwritev_all(fd_, pieces, offset); !w)
    return base::fail(
        base::Error(fmt::format("write blob {}", hash_.to_hex())).caused_by(w.error().full_text()));
  if (auto f = hand_to_disk({offset, offset + length}); !f) return f;
  if (!unrecorded_) unrecorded_ = ByteRange{offset, offset};
  unrecorded_->end = offset + length;
  // Records after 16 MiB in a row rather than per write. Bytes not yet recorded when the process
  // dies count as not received and have to come again.
  if (unrecorded_->end - unrecorded_->start >= record_every) return record();
  return {};
}

PartialWriter::PartialWriter()
    : write_back_(std::make_unique<detail::WriteBack>(unflushed_bound, flush_piece)) {}
// Records nothing: what was written since the last record stays unknown to the database unless
// record runs first, and finishing goes by recorded ranges.
PartialWriter::~PartialWriter() = default;
PartialWriter::PartialWriter(PartialWriter&&) noexcept = default;
PartialWriter& PartialWriter::operator=(PartialWriter&&) noexcept = default;

// The disk starts on these bytes now rather than at the flush at the end, so a large transfer and
// its writing overlap; only past the bound does the writer wait, for the oldest bytes.
base::Status PartialWriter::hand_to_disk(const ByteRange& written) {
  // write_back_ says which bytes to start now and which to wait for. sync_file_range writes no
  // file metadata, so this alone makes nothing durable and complete_partial still needs its
  // sync_data.
  const auto steps = write_back_->wrote(written);
  (void)::sync_file_range(fd_.get(), static_cast<off64_t>(steps.start.start),
                          static_cast<off64_t>(steps.start.end - steps.start.start),
                          SYNC_FILE_RANGE_WRITE);
  for (const ByteRange& wait : steps.wait) {
    if (::sync_file_range(fd_.get(), static_cast<off64_t>(wait.start),
                          static_cast<off64_t>(wait.end - wait.start),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) == 0)
      continue;
    // A file system that can't do this only loses the overlap; a disk that failed the bytes is
    // a failed write.
    const int err = errno;
    if (err == EIO || err == ENOSPC || err == EDQUOT)
      return base::fail(base::Error(fmt::format("write blob {}", hash_.to_hex()))
                            .caused_by(detail::errno_text(err)));
  }
  return {};
}

base::Status PartialWriter::record() {
  if (store_ == nullptr || !unrecorded_ || unrecorded_->end == unrecorded_->start) return {};
  auto range = *unrecorded_;
  unrecorded_.reset();
  return store_->record_range(hash_, range);
}

base::Result<std::vector<ByteRange>> BlobStore::present_ranges(const Hash& hash) {
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto st, status_locked(hash));
  if (st.state == BlobState::complete) return std::vector<ByteRange>{{0, st.size}};
  if (st.state == BlobState::absent) return std::vector<ByteRange>{};
  MONTARO_TRY(auto stmt, db_.prepare("SELECT start, end FROM ranges WHERE hash = ?"));
  MONTARO_TRY_VOID(stmt.bind_blob(1, bytes_of(hash)));
  std::vector<ByteRange> out;
  for (;;) {
    MONTARO_TRY(auto has, stmt.step());
    if (!has) break;
    auto s = stmt.column_int(0);
    auto e = stmt.column_int(1);
    if (!s || !e) return base::fail("the blob database holds a malformed range");
    out.push_back({static_cast<std::uint64_t>(*s), static_cast<std::uint64_t>(*e)});
  }
  return merged(std::move(out));
}

base::Status BlobStore::finish_partial(const Hash& hash) { return complete_partial(hash, false); }

base::Status BlobStore::finish_checked_partial(const Hash& hash) {
  return complete_partial(hash, true);
}

base::Status BlobStore::hash_partial(const Hash& hash, std::uint64_t end, Blake3Hasher& hasher) {
  return read_partial_prefix(hash, end,
                             [&](std::span<const std::uint8_t> bytes) { hasher.update(bytes); });
}

base::Status BlobStore::read_partial_prefix(
    const Hash& hash, std::uint64_t end,
    const std::function<void(std::span<const std::uint8_t>)>& sink) {
  {
    // The lock covers the check and not the reading. end is held against the size, not against the
    // ranges: past what has arrived the file gives zeros, so the caller has to ask for a prefix it
    // knows to be present.
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto r, row(hash));
    if (!r || (r)->state != state_partial)
      return base::fail(fmt::format("blob {} is not being received", hash.to_hex()));
    if (end > (r)->size)
      return base::fail(fmt::format("data beyond the end of blob {}", hash.to_hex()));
  }
  return read_file_prefix(data_path(hash), end, sink);
}

base::Status BlobStore::complete_partial(const Hash& hash, bool checked) {
  MONTARO_TRY(auto ranges, present_ranges(hash));
  std::uint64_t size = 0;
  {
    std::lock_guard lock(db_mutex_);
    MONTARO_TRY(auto st, status_locked(hash));
    if (st.state == BlobState::complete) return {};
    size = st.size;
  }
  // Must be one unbroken range: with 100 bytes expected, [0, 40) and [60, 100) fail here and the
  // partial is kept for the rest to come.
  if (size > 0 && (ranges.size() != 1 || ranges.front().start != 0 || ranges.front().end != size))
    return base::fail(fmt::format("blob {} is not complete", hash.to_hex()));
  fs::path path = data_path(hash);
  base::Status matches;
  if (!checked) {
    Blake3Hasher hasher;
    matches = hash_file_prefix(path, size, hasher);
    if (matches && hasher.finish() != hash)
      matches = base::fail(fmt::format("blob {} does not match its hash", hash.to_hex()));
  }
  // A blob counts as complete only with its bytes on the disk, so that neither the store nor a
  // file moved out of it is left naming bytes a power cut took; the writer handed them over as
  // they came, so little is left to wait for here.
  if (matches && size > 0) MONTARO_TRY_VOID(sync_data(path));
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto drop_ranges, db_.prepare("DELETE FROM ranges WHERE hash = ?"));
  if (auto b = drop_ranges.bind_blob(1, bytes_of(hash)); !b) return b;
  // Reached by a hash that differs and by a file that couldn't be read: data file, row and ranges
  // all go, and the first error is returned.
  if (!matches) {
    // Data that does not match is of no use to anyone: start again.
    ::unlink(path.c_str());
    MONTARO_TRY(auto drop, db_.prepare("DELETE FROM blobs WHERE hash = ?"));
    if (auto b = drop.bind_blob(1, bytes_of(hash)); !b) return b;
    if (auto r = drop.run(); !r) return r;
    if (auto r = drop_ranges.run(); !r) return r;
    return matches;
  }
  // The state changes before the ranges go. If the process dies between the two, the ranges left
  // over are ignored, since present_ranges doesn't read them for a complete blob; the other way
  // round would leave a partial with nothing recorded.
  MONTARO_TRY(auto done, db_.prepare("UPDATE blobs SET state = 2 WHERE hash = ?"));
  if (auto b = done.bind_blob(1, bytes_of(hash)); !b) return b;
  if (auto r = done.run(); !r) return r;
  return drop_ranges.run();
}

base::Status BlobStore::discard_partial(const Hash& hash) {
  {
    std::lock_guard lock(sha_mutex_);
    sha256_.erase(hash);
  }
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto r, row(hash));
  if (!r || (r)->state != state_partial) return {};
  ::unlink(data_path(hash).c_str());
  // Ranges go before the row: left behind without it, they would count as arrived when
  // begin_partial makes the blob anew.
  for (const char* sql :
       {"DELETE FROM ranges WHERE hash = ?", "DELETE FROM blobs WHERE hash = ?"}) {
    MONTARO_TRY(auto stmt, db_.prepare(sql));
    if (auto b = stmt.bind_blob(1, bytes_of(hash)); !b) return b;
    if (auto done = stmt.run(); !done) return done;
  }
  return {};
}

base::Status BlobStore::add_checked(std::span<const CheckedBlob> blobs) {
  if (blobs.empty()) return {};
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_));
  MONTARO_TRY(auto insert, db_.prepare(insert_owned_sql));
  for (const CheckedBlob& blob : blobs) {
    if (blob.hash == empty_hash()) continue;
    // Hash and SHA-256 are taken from the caller and not checked here. A hash listed twice is
    // written once, since the second look sees the row inserted by the first in the same
    // transaction.
    MONTARO_TRY(auto st, status_locked(blob.hash));
    // A blob being received in pieces elsewhere keeps its file.
    if (st.state != BlobState::absent) continue;
    // Written in place: a data file counts only through the row that follows it, so one a dead
    // process left half written is merely written again.
    const fs::path dest = data_path(blob.hash);
    detail::Fd out(
        ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out.valid())
      return base::fail(base::Error(fmt::format("create {}", dest.string()))
                            .caused_by(detail::errno_text(errno)));
    if (auto w = detail::write_all(out, blob.bytes.data(), blob.bytes.size()); !w) return w;
    if (auto c = out.close(); !c) return c;
    insert.reset();
    MONTARO_TRY_VOID(insert.bind_blob(1, bytes_of(blob.hash)));
    MONTARO_TRY_VOID(insert.bind(2, static_cast<std::int64_t>(blob.bytes.size())));
    MONTARO_TRY_VOID(insert.run());
  }
  MONTARO_TRY_VOID(tx.commit());
  // Taken with db_mutex_ still held, so that is the order of the two: code holding sha_mutex_ must
  // not ask for db_mutex_. The digests go in only after the commit, including those of blobs that
  // were already here.
  std::lock_guard sha_lock(sha_mutex_);
  for (const CheckedBlob& blob : blobs) sha256_[blob.hash] = blob.sha256;
  return {};
}

void BlobStore::note_sha256(const Hash& hash, const Sha256Digest& digest) {
  // Digests live in memory alone, with no column in the database, so after a restart sha256_of
  // answers nothing until they are noted again.
  std::lock_guard lock(sha_mutex_);
  sha256_[hash] = digest;
}

std::optional<Sha256Digest> BlobStore::sha256_of(const Hash& hash) {
  std::lock_guard lock(sha_mutex_);
  auto found = sha256_.find(hash);
  if (found == sha256_.end()) return std::nullopt;
  return found->second;
}

// --- clean-up ---------------------------------------------------------------------------------

base::Result<std::size_t> BlobStore::collect_garbage() {
  std::vector<HashAndFormat> roots;
  MONTARO_TRY(auto all, tags());
  for (auto& [name, content] : all) roots.push_back(content);
  {
    std::lock_guard lock(protect_mutex_);
    for (auto& [key, count] : protected_) roots.push_back({key.first, key.second});
  }
  std::set<Hash> live;
  for (const auto& r : roots) {
    live.insert(r.hash);
    if (r.format != BlobFormat::hash_seq) continue;
    // Must happen before db_mutex_ is taken below, as read takes it too. A sequence that can't be
    // read or split keeps just itself alive. Children are kept but not followed further, so a
    // sequence listed in a sequence doesn't keep its own children.
    auto sequence = read(r.hash);
    if (!sequence) continue;
    auto hashes = split_hash_sequence(*sequence);
    if (!hashes) continue;
    live.insert(hashes->begin(), hashes->end());
  }
  std::lock_guard lock(db_mutex_);
  MONTARO_TRY(auto list, db_.prepare("SELECT hash, path FROM blobs"));
  std::vector<std::pair<Hash, bool>> dead;
  for (;;) {
    MONTARO_TRY(auto has, list.step());
    if (!has) break;
    MONTARO_TRY(auto bytes, list.column_blob(0));
    MONTARO_TRY(auto h, hash_from(bytes));
    // Collected first and deleted after the scan, so the table isn't changed under the running
    // SELECT. The flag is true without a path, when the data file is the store's own; partial
    // blobs count among these.
    if (!live.contains(h)) dead.emplace_back(h, list.is_null(1));
  }
  MONTARO_TRY(auto tx, sqlite::Transaction::begin(db_));
  MONTARO_TRY(auto drop, db_.prepare("DELETE FROM blobs WHERE hash = ?"));
  MONTARO_TRY(auto drop_ranges, db_.prepare("DELETE FROM ranges WHERE hash = ?"));
  for (auto& [h, owned] : dead) {
    for (auto* stmt : {&drop, &drop_ranges}) {
      stmt->reset();
      MONTARO_TRY_VOID(stmt->bind_blob(1, bytes_of(h)));
      MONTARO_TRY_VOID(stmt->run());
    }
  }
  MONTARO_TRY_VOID(tx.commit());
  // Files go after the commit, so a failed transaction loses no bytes. A referenced file is its
  // owner's and stays: with three dead blobs of which one is referenced, two files are unlinked
  // and the answer is 3.
  for (auto& [h, owned] : dead)
    if (owned) ::unlink(data_path(h).c_str());
  return dead.size();
}

}  // namespace montaro::engine::blobs
