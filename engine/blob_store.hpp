#pragma once
// This PC's content-addressed blob store (BLAKE3). Shared files are referenced where they lie,
// never copied; the engine's own blobs (catalogs, manifests, collections, received data) live as
// "<hash>.data" files. Metadata is a SQLite database beside them. Tags keep blobs, and everything
// a tagged hash sequence lists, from clean-up; temporary protections do the same while in use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/db.hpp"
#include "app/core/error.hpp"
#include "engine/collection.hpp"
#include "engine/hash.hpp"
#include "engine/sha/sha256_file.hpp"
#include "engine/ticket.hpp"

namespace montaro::engine {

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

class BlobStore;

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

class BlobStore {
 public:
  // Opens (making it when needed) the store in the folder: "blobs.db" and "data/".
  static core::Result<std::unique_ptr<BlobStore>> open(const std::filesystem::path& folder);
  ~BlobStore();
  BlobStore(const BlobStore&) = delete;
  BlobStore& operator=(const BlobStore&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // A referenced file that changed since it was hashed counts as absent.
  core::Result<BlobStatus> status(const Hash& hash);
  // The same for a file whose metadata the caller has just read: when the blob references that
  // very file as it is now, no second look at the file is needed.
  core::Result<BlobStatus> status_of_file(const Hash& hash, const std::filesystem::path& path, std::uint64_t size,
                                          std::int64_t mtime_ns);
  struct FileQuery {
    Hash hash;
    std::string_view path;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
  };
  // Many of those in one read transaction.
  core::Result<std::vector<BlobStatus>> statuses_of_files(std::span<const FileQuery> queries);

  // Hashes the file (BLAKE3 and SHA-256 from one read) and references it in place.
  core::Result<ImportedFile> import_file(const std::filesystem::path& path);
  // References files hashed elsewhere, in one transaction.
  core::Result<std::vector<TempTag>> add_references(std::span<const FileReference> files);
  core::Result<TempTag> add_bytes(std::string_view bytes);
  // Adds the metadata and hash-sequence blobs; the tag is the root in hash-sequence format.
  core::Result<TempTag> store_collection(const std::vector<CollectionMember>& members);
  core::Result<TempTag> store_collection(const std::vector<MemberRef>& members);
  core::Result<std::vector<CollectionMember>> load_collection(const Hash& root);

  // The whole blob, checked against its hash.
  core::Result<std::string> read(const Hash& hash);
  // Where a complete blob's bytes lie now (checked as `status` checks), for reading it in pieces;
  // none when the blob is not complete here. The empty blob has no file.
  struct BlobFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
  };
  core::Result<std::optional<BlobFile>> blob_file(const Hash& hash);

  // Writes the blob to a path that must not exist yet. Moving takes the store's own data file
  // when it can (the blob leaves the store); a referenced file is always copied.
  core::Status export_blob(const Hash& hash, const std::filesystem::path& dest, ExportMode mode);

  core::Status set_tag(std::string_view name, const HashAndFormat& content);
  core::Status delete_tag(std::string_view name);
  core::Result<std::optional<HashAndFormat>> tag(std::string_view name);
  core::Result<std::map<std::string, HashAndFormat>> tags();

  TempTag protect(const HashAndFormat& content);

  // Blobs received piece by piece: the ranges present are kept; finishing checks the hash.
  core::Status begin_partial(const Hash& hash, std::uint64_t size);
  core::Status write_partial(const Hash& hash, std::uint64_t offset, std::span<const std::uint8_t> data);
  core::Result<std::vector<ByteRange>> present_ranges(const Hash& hash);
  core::Status finish_partial(const Hash& hash);
  // For a caller that hashes the bytes as it writes them in order: feeds the first `end` bytes
  // already in the partial file into `hasher` (read once), and finishes a partial whose hash the
  // caller has checked without reading it again.
  core::Status hash_partial(const Hash& hash, std::uint64_t end, Blake3Hasher& hasher);
  core::Status finish_checked_partial(const Hash& hash);
  // Drops a blob that is being received, with everything that arrived of it.
  core::Status discard_partial(const Hash& hash);

  // Drops every blob that no tag or protection keeps; answers how many went.
  core::Result<std::size_t> collect_garbage();

 private:
  friend class TempTag;
  struct Row;
  BlobStore(std::filesystem::path folder, core::Db db);
  std::filesystem::path data_path(const Hash& hash) const;
  core::Result<std::optional<Row>> row(const Hash& hash);
  core::Result<BlobStatus> status_locked(const Hash& hash);
  core::Result<BlobStatus> status_of_file_locked(const Hash& hash, std::string_view path,
                                                 std::uint64_t size, std::int64_t mtime_ns);
  core::Result<TempTag> add_owned(std::string_view bytes, BlobFormat format);
  core::Status complete_partial(const Hash& hash, bool checked);
  void unprotect(const HashAndFormat& content);

  std::filesystem::path folder_;
  std::mutex db_mutex_;
  core::Db db_;
  std::optional<core::Statement> status_stmt_;
  std::optional<core::Statement> file_status_stmt_;
  std::mutex protect_mutex_;
  std::map<std::pair<Hash, BlobFormat>, int> protected_;
};

}  // namespace montaro::engine
