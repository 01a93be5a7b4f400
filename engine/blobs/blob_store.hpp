#pragma once
// This PC's content-addressed blob store (BLAKE3). Shared files are referenced where they lie,
// never copied; the engine's own blobs (catalogs, manifests, collections, received data) live as
// "<hash>.data" files. Metadata is a SQLite database beside them. Tags keep blobs, and everything
// a tagged hash sequence lists, from clean-up; temporary protections do the same while in use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/ticket.hpp"
#include "sqlite/db.hpp"

namespace montaro::engine::blobs {

enum class BlobState { absent, partial, complete };

struct BlobStatus {
  BlobState state = BlobState::absent;
  std::uint64_t size = 0;
};

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // one past the last byte
  bool operator==(const ByteRange&) const = default;
};

// `copy_unsynced` leaves flushing the copy to the caller, who makes many copies durable at once
// before relying on them.
enum class ExportMode { copy, copy_unsynced, move };

// Where an export lands: `name` in the folder open as `folder`, which the caller reached by its
// own rules (the current folder with a whole path works too), and the full path this stands for,
// used in messages and as the store's record of where a moved blob went.
struct ExportTarget {
  int folder = current_folder;
  std::string name;
  std::filesystem::path full;

  static constexpr int current_folder = -100;  // AT_FDCWD
  static ExportTarget at(const std::filesystem::path& path) {
    return {current_folder, path.native(), path};
  }
};

// One blob of a batch leaving the store by a move.
struct MoveOut {
  Hash hash;
  ExportTarget dest;
};

// What became of it: moved (with its SHA-256 when known, as `export_blob` answers it), or left
// in the store for the caller to copy (another file system, a referenced file, the empty blob);
// `made` holds the failure of the one rename that failed, which ends the batch.
struct MovedOut {
  bool moved = false;
  std::optional<Sha256Digest> sha256;
  base::Status made;
};

class BlobStore;
namespace detail {
class WriteBack;
}

// Keeps one (hash, format) from clean-up until it is dropped.
class TempTag {
 public:
  TempTag() = default;
  TempTag(BlobStore* store, HashAndFormat content);
  ~TempTag();
  TempTag(TempTag&& other) noexcept;
  TempTag& operator=(TempTag&& other) noexcept;
  TempTag(const TempTag&) = delete;
  TempTag& operator=(const TempTag&) = delete;

  const HashAndFormat& content() const { return content_; }
  const Hash& hash() const { return content_.hash; }

 private:
  void release();
  BlobStore* store_ = nullptr;
  HashAndFormat content_;
};

// A file to reference in place, as it was when it was hashed.
struct FileReference {
  std::filesystem::path path;
  Hash hash;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct ImportedFile {
  TempTag tag;
  FileDigests digests;
};

// A small blob that arrived whole and whose hash the caller checked.
struct CheckedBlob {
  Hash hash;
  std::span<const std::uint8_t> bytes;
  Sha256Digest sha256{};
};

// Writes into one blob being received, through one open file. What was written counts as present
// once it is recorded: by `record()`, and on its own every 16 MiB, so a process that
// dies loses at most that much of the transfer and never records bytes it did not write.
// Written bytes go to the disk while the transfer goes on, with at most `unflushed_bound` of them
// not yet on it, so that neither memory nor the flush at the end grows with the blob.
class PartialWriter {
 public:
  static constexpr std::uint64_t unflushed_bound = 64ull << 20;
  static constexpr std::uint64_t flush_piece = 8ull << 20;

  PartialWriter();
  ~PartialWriter();
  PartialWriter(PartialWriter&&) noexcept;
  PartialWriter& operator=(PartialWriter&&) noexcept;

  // The pieces one after another from `offset`, in one system call where the kernel allows.
  base::Status write(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces);
  base::Status record();

 private:
  friend class BlobStore;
  base::Status hand_to_disk(const ByteRange& written);
  BlobStore* store_ = nullptr;
  Hash hash_;
  std::uint64_t size_ = 0;
  base::UniqueFd fd_;
  std::optional<ByteRange> unrecorded_;  // one run written since the last record
  std::unique_ptr<detail::WriteBack> write_back_;
};

class BlobStore {
 public:
  // Opens (making it when needed) the store in the folder: "blobs.db" and "data/".
  static base::Result<std::unique_ptr<BlobStore>> open(const std::filesystem::path& folder);
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // A referenced file that changed since it was hashed counts as absent.
  base::Result<BlobStatus> status(const Hash& hash);
  // The same for a file whose metadata the caller has just read: when the blob references that
  // very file as it is now, no second look at the file is needed.
  base::Result<BlobStatus> status_of_file(const Hash& hash, const std::filesystem::path& path,
                                          std::uint64_t size, std::int64_t mtime_ns);
  struct FileQuery {
    Hash hash;
    std::string_view path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
  };
  // Many of those in one read transaction.
  base::Result<std::vector<BlobStatus>> statuses_of_files(std::span<const FileQuery> queries);

  // Hashes the file (BLAKE3 and SHA-256 from one read) and references it in place.
  base::Result<ImportedFile> import_file(const std::filesystem::path& path);
  // References files hashed elsewhere, in one transaction.
  base::Result<std::vector<TempTag>> add_references(std::span<const FileReference> files);
  base::Result<TempTag> add_bytes(std::string_view bytes);
  // Adds the metadata and hash-sequence blobs; the tag is the root in hash-sequence format.
  base::Result<TempTag> store_collection(const std::vector<CollectionMember>& members);
  base::Result<TempTag> store_collection(const std::vector<MemberRef>& members);
  base::Result<std::vector<CollectionMember>> load_collection(const Hash& root);

  // The whole blob, checked against its hash.
  base::Result<std::string> read(const Hash& hash);
  // Where a complete blob's bytes lie now (checked as `status` checks), for reading it in pieces;
  // none when the blob is not complete here. The empty blob has no file.
  struct BlobFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
  base::Result<std::optional<BlobFile>> blob_file(const Hash& hash);

  // Writes the blob to a path that must not exist yet. Moving takes the store's own data file
  // when it can (the blob leaves the store); a referenced file is always copied. Answers the
  // SHA-256 of the placed bytes when it is known without reading them again: a copy hashes what
  // it writes, a move knows it for a blob this store received whole (`note_sha256`).
  base::Result<std::optional<Sha256Digest>> export_blob(const Hash& hash, const ExportTarget& dest,
                                                        ExportMode mode);
  base::Result<std::optional<Sha256Digest>> export_blob(const Hash& hash,
                                                        const std::filesystem::path& dest,
                                                        ExportMode mode) {
    return export_blob(hash, ExportTarget::at(dest), mode);
  }

  // Many blobs moved out together: the rows of all come to refer to their placed files in one
  // transaction, then `before_renames` runs (where the caller makes the data files durable, once
  // for the batch), then the files move. A failed rename ends the batch; the rows of the blobs
  // not moved are put back. An error of its own means that nothing moved.
  base::Result<std::vector<MovedOut>> move_out_many(
      std::span<const MoveOut> blobs, const std::function<base::Status()>& before_renames);

  base::Status set_tag(std::string_view name, const HashAndFormat& content);
  base::Status delete_tag(std::string_view name);
  base::Result<std::optional<HashAndFormat>> tag(std::string_view name);
  base::Result<std::map<std::string, HashAndFormat>> tags();

  TempTag protect(const HashAndFormat& content);

  // Blobs received piece by piece: the ranges present are kept; finishing checks the hash.
  base::Status begin_partial(const Hash& hash, std::uint64_t size);
  base::Status write_partial(const Hash& hash, std::uint64_t offset,
                             std::span<const std::uint8_t> data);
  // For many writes into one partial blob; fails when the blob is not being received.
  base::Result<PartialWriter> partial_writer(const Hash& hash);
  base::Result<std::vector<ByteRange>> present_ranges(const Hash& hash);
  base::Status finish_partial(const Hash& hash);
  // For a caller that hashes the bytes as it writes them in order: feeds the first `end` bytes
  // already in the partial file into `hasher` (read once), and finishes a partial whose hash the
  // caller has checked without reading it again.
  base::Status hash_partial(const Hash& hash, std::uint64_t end, Blake3Hasher& hasher);
  // The same bytes handed to `sink` in order, for a caller with more than one hash to feed.
  base::Status read_partial_prefix(const Hash& hash, std::uint64_t end,
                                   const std::function<void(std::span<const std::uint8_t>)>& sink);
  base::Status finish_checked_partial(const Hash& hash);
  // Drops a blob that is being received, with everything that arrived of it.
  base::Status discard_partial(const Hash& hash);
  // Small received blobs, in one transaction; their SHA-256 is noted.
  base::Status add_checked(std::span<const CheckedBlob> blobs);

  // The SHA-256 of a blob whose every byte this store's owner saw on its way in, so that placing
  // the blob needs no second read to learn it. Kept in memory only: a store opened again knows
  // none, and its files are read.
  void note_sha256(const Hash& hash, const Sha256Digest& digest);
  std::optional<Sha256Digest> sha256_of(const Hash& hash);

  // Drops every blob that no tag or protection keeps; answers how many went.
  base::Result<std::size_t> collect_garbage();

 private:
  friend class TempTag;
  friend class PartialWriter;
  base::Status record_range(const Hash& hash, const ByteRange& range);
  base::Status reclaim_unmoved();
  struct Row;
  BlobStore(std::filesystem::path folder, sqlite::Db db);
  std::filesystem::path data_path(const Hash& hash) const;
  base::Result<std::optional<Row>> row(const Hash& hash);
  base::Result<BlobStatus> status_locked(const Hash& hash);
  base::Result<BlobStatus> status_of_file_locked(const Hash& hash, std::string_view path,
                                                 std::uint64_t size, std::int64_t mtime_ns);
  base::Result<TempTag> add_owned(std::string_view bytes, BlobFormat format);
  base::Status complete_partial(const Hash& hash, bool checked);
  void unprotect(const HashAndFormat& content);

  std::filesystem::path folder_;
  std::mutex db_mutex_;
  sqlite::Db db_;
  std::optional<sqlite::Statement> status_stmt_;
  std::optional<sqlite::Statement> file_status_stmt_;
  std::mutex protect_mutex_;
  std::map<std::pair<Hash, BlobFormat>, int> protected_;
  std::mutex sha_mutex_;
  std::map<Hash, Sha256Digest> sha256_;
};

}  // namespace montaro::engine::blobs
