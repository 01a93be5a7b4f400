/*
 * Walks a gzip-compressed tar in memory once, stops at the first entry that breaks a rule, and
 * returns the entries, files with their size and SHA-256. Each header passes a fixed chain of
 * count, type, path, place in the layout and, for a file, declared size; only then is its data
 * read, hashed and handed to the sink. The digest list is an entry of the same archive, so its
 * text is kept aside and compared after the last entry. A sink has therefore already received the
 * files when a digest is refused, and its owner must discard them on an error.
 */
#include "platform/updater/detail/release_walk.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/hex.hpp"
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater::detail {

namespace {

constexpr std::size_t k_max_path = 4096;
constexpr std::size_t k_max_name = 255;
// 16 * 1048576 = 16777216 bytes, held against the declared size before the list is read.
constexpr std::uint64_t k_max_digest_list = 16u << 20;

// One headline for the refusals made here; the code tells their kind and the cause holds the
// detail.
base::Error archive_error(UpdateError code, std::string why) {
  return base::Error("The update's archive was refused", code).caused_by(std::move(why));
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The checked form of an entry's path: none for the archive's root itself ("." or "./"), an error
// for an absolute path or one with an empty, "." or ".." part.
base::Result<std::optional<std::string>> checked_path(std::string_view raw, bool folder) {
  // An error text carries at most 200 bytes of a path, since the archive chooses its length.
  const std::string shown(raw.substr(0, 200));
  if (raw.starts_with('/'))
    return base::fail(archive_error(UpdateError::hostile_entry, "an absolute path: " + shown));
  // One leading "./" and, for a folder, one closing "/" are dropped, so "./bin/" and "bin" become
  // the same path. A further slash, as in "bin//", leaves an empty part, which the loop below
  // refuses.
  if (raw.starts_with("./")) raw.remove_prefix(2);
  if (folder && raw.ends_with('/')) raw.remove_suffix(1);
  if (raw.empty() || raw == ".") {
    if (folder) return std::optional<std::string>();
    return base::fail(archive_error(UpdateError::hostile_entry, "a file without a name"));
  }
  if (raw.size() > k_max_path)
    return base::fail(archive_error(UpdateError::hostile_entry, "a path too long"));
  // For "bin/montaro" the parts are "bin" and "montaro". When no slash is left, substr takes the
  // whole rest, so the last part is checked before the loop ends.
  std::string_view rest = raw;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || part.size() > k_max_name) {
      return base::fail(archive_error(UpdateError::hostile_entry,
                                      "a path outside the folder or with an empty part: " + shown));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::optional<std::string>(std::string(raw));
}

// What each path is so far; folders named only as the parents of later entries are implied.
class Layout {
 public:
  // Records the parents first, then the path itself. After "a/b", "a" is an implied folder: one
  // later folder entry "a" is accepted, a file "a" is refused. After a file "a", the entry "a/b"
  // is refused at its parent.
  base::Status add(const std::string& path, EntryKind kind) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      // try_emplace leaves an existing record alone, so a folder already named stays named.
      auto [at, fresh] = seen_.try_emplace(path.substr(0, slash), Seen{EntryKind::folder, false});
      if (!fresh && at->second.kind != EntryKind::folder) return twice(path);
    }
    auto [at, fresh] = seen_.try_emplace(path, Seen{kind, true});
    if (fresh) return {};
    // Only a folder implied before may be named once later.
    if (at->second.named || at->second.kind != EntryKind::folder || kind != EntryKind::folder) {
      return twice(path);
    }
    at->second.named = true;
    return {};
  }

 private:
  struct Seen {
    EntryKind kind;
    bool named;
  };
  static base::Status twice(const std::string& path) {
    return base::fail(archive_error(UpdateError::hostile_entry,
                                    "an entry that stands twice: " + path.substr(0, 200)));
  }
  std::map<std::string, Seen> seen_;
};

// Two digits make one byte: "0a" gives 0 * 16 + 10 = 10. The length is tested before any digit is
// indexed, so a line cut short gives none.
std::optional<std::array<std::uint8_t, 32>> digest_of_hex(std::string_view hex) {
  std::array<std::uint8_t, 32> out{};
  if (hex.size() != 64) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    const char high = hex[2 * i], low = hex[2 * i + 1];
    // sha256sum writes lower case; one spelling per digest.
    if ((high >= 'A' && high <= 'F') || (low >= 'A' && low <= 'F')) return std::nullopt;
    const int h = base::hex_digit_value(high), l = base::hex_digit_value(low);
    if (h < 0 || l < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(h * 16 + l);
  }
  return out;
}

base::Status digest_error(std::string why) {
  return base::fail(archive_error(UpdateError::digest_mismatch, std::move(why)));
}

// The digest list's lines, by checked path.
base::Result<std::map<std::string, std::array<std::uint8_t, 32>>> read_digests(
    std::string_view text) {
  std::map<std::string, std::array<std::uint8_t, 32>> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos)
      return base::fail(
          archive_error(UpdateError::digest_mismatch, "the digest list's last line is cut"));
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // A line is 64 hex digits, a space, a second space or "*", and the path from offset 66, so 67
    // is the shortest length, with a path of one byte. The size test stands before line[64] is
    // read.
    auto digest = digest_of_hex(line.substr(0, 64));
    if (!digest || line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
      return base::fail(
          archive_error(UpdateError::digest_mismatch, "a line of the digest list does not read"));
    }
    // The same check as for the archive's entries, so "./bin/montaro" in the list and
    // "bin/montaro" in the archive give one key.
    auto path = checked_path(line.substr(66), false);
    if (!path)
      return base::fail(
          archive_error(UpdateError::digest_mismatch, "the digest list names a bad path"));
    if (!out.emplace(**path, *digest).second) {
      return base::fail(
          archive_error(UpdateError::digest_mismatch, "the digest list names a file twice"));
    }
  }
  return out;
}

// Matches list and archive one to one, in whatever order they stand. A matched line is erased, so
// what remains at the end names files the archive lacks. The list's own entry is passed over, and
// a list that names itself is therefore refused as having a line left over.
base::Status check_digests(const std::vector<ReleaseEntry>& entries, const std::string* list_text) {
  if (list_text == nullptr) return digest_error("it holds no " + std::string(k_digest_list));
  auto listed = read_digests(*list_text);
  if (!listed) return base::fail(std::move(listed).error());
  for (const ReleaseEntry& entry : entries) {
    if (entry.kind != EntryKind::file || entry.path == k_digest_list) continue;
    auto at = listed->find(entry.path);
    if (at == listed->end()) return digest_error("a file is not in the digest list: " + entry.path);
    if (at->second != entry.sha256)
      return digest_error("a file does not match its digest: " + entry.path);
    listed->erase(at);
  }
  if (!listed->empty())
    return digest_error("the digest list names a file the archive lacks: " +
                        listed->begin()->first);
  return {};
}

}  // namespace

base::Result<std::vector<ReleaseEntry>> walk_release(std::span<const std::uint8_t> bytes,
                                                     const ReleaseLimits& limits,
                                                     ReleaseSink* sink) {
  // sodium_init gives 1 when it has run before, so only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) throw std::bad_alloc();
  // libarchive recognises only the filters and formats enabled here.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return base::fail(archive_error(UpdateError::bad_archive, "it is not a gzip-compressed tar"));
  }
  // One gzip layer over the tar, nothing else: not a plain tar, not gzip in gzip.
  if (archive_filter_count(reader.get()) != 2 ||
      archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
    // libarchive counts the raw byte source as a filter too: a plain tar gives 1, gzip over tar 2,
    // gzip in gzip 3.
    return base::fail(archive_error(UpdateError::bad_archive, "it is not a gzip-compressed tar"));
  }
  const auto unreadable = [&] {
    // The size checks below fail without libarchive having an error to tell, so null gets a
    // general text.
    const char* why = archive_error_string(reader.get());
    return base::fail(
        archive_error(UpdateError::bad_archive, why != nullptr ? why : "it does not read"));
  };

  std::vector<ReleaseEntry> entries;
  Layout layout;
  std::optional<std::string> list_text;
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(64 * 1024);
  archive_entry* header = nullptr;
  std::size_t count = 0;
  while (true) {
    const int next = archive_read_next_header(reader.get(), &header);
    if (next == ARCHIVE_EOF) break;
    // Warnings are refused like errors, so an entry libarchive could read only in part is not
    // used.
    if (next != ARCHIVE_OK) return unreadable();
    // Counted before the other checks, so the root's own entry counts although it is not returned.
    // With a limit of 3, the fourth header is refused.
    if (++count > limits.max_entries) {
      return base::fail(
          archive_error(UpdateError::too_large,
                        "it holds more than " + std::to_string(limits.max_entries) + " entries"));
    }
    // The text belongs to the header, which the next read reuses; checked_path returns a copy of
    // its own.
    const char* raw = archive_entry_pathname(header);
    if (raw == nullptr) return unreadable();
    const std::string shown = std::string(std::string_view(raw).substr(0, 200));
    // A hard link has no file type of its own and can look like a regular file, so the type test
    // below would not catch it.
    if (archive_entry_hardlink(header) != nullptr || archive_entry_symlink(header) != nullptr) {
      return base::fail(archive_error(UpdateError::hostile_entry, "a link: " + shown));
    }
    const auto type = archive_entry_filetype(header);
    if (type != AE_IFREG && type != AE_IFDIR) {
      return base::fail(
          archive_error(UpdateError::hostile_entry, "neither a file nor a folder: " + shown));
    }
    if (archive_entry_sparse_count(header) > 0) {
      return base::fail(archive_error(UpdateError::hostile_entry, "a sparse file: " + shown));
    }
    const EntryKind kind = type == AE_IFDIR ? EntryKind::folder : EntryKind::file;
    auto path = checked_path(raw, kind == EntryKind::folder);
    if (!path) return base::fail(std::move(path).error());
    // The archive's root itself: there is nothing to make or list.
    if (!*path) continue;
    if (auto added = layout.add(**path, kind); !added) return base::fail(std::move(added).error());

    ReleaseEntry entry{.path = std::move(**path), .kind = kind};
    if (kind == EntryKind::folder) {
      if (sink != nullptr) {
        if (auto made = sink->folder(entry.path); !made) return base::fail(std::move(made).error());
      }
      entries.push_back(std::move(entry));
      continue;
    }
    // The size the header declares is refused before a byte of it is inflated.
    const std::int64_t declared = archive_entry_size(header);
    // total never passes max_bytes, so the subtraction cannot wrap, while total + declared could.
    // With a limit of 100 and 70 used, a declared 30 passes and 31 is refused.
    if (!archive_entry_size_is_set(header) || declared < 0 ||
        static_cast<std::uint64_t>(declared) > limits.max_bytes - total) {
      return base::fail(
          archive_error(UpdateError::too_large,
                        "it unpacks to more than " + std::to_string(limits.max_bytes) + " bytes"));
    }
    // One execute bit of the three is enough, and the rest of the stored mode is dropped: 0755
    // gives true, 0644 false.
    entry.executable = (archive_entry_perm(header) & 0111) != 0;
    const bool is_list = entry.path == k_digest_list;
    if (is_list) {
      // Held in memory whole, so held to what the largest allowed release could need.
      if (static_cast<std::uint64_t>(declared) > k_max_digest_list) {
        return base::fail(archive_error(UpdateError::too_large, "its digest list is too long"));
      }
      // Set before any data arrives, so an empty list is told from a missing one.
      list_text.emplace();
    }
    if (sink != nullptr) {
      if (auto begun = sink->begin_file(entry.path, entry.executable); !begun)
        return base::fail(std::move(begun).error());
    }
    crypto_hash_sha256_state hash;
    crypto_hash_sha256_init(&hash);
    while (true) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) return unreadable();
      if (got == 0) break;
      const auto n = static_cast<std::uint64_t>(got);
      entry.size += n;
      // Tested before the hash and the sink take the chunk, so no byte past the declared size, and
      // so past the limit, is passed on.
      if (entry.size > static_cast<std::uint64_t>(declared)) return unreadable();
      const std::span<const std::uint8_t> chunk(buffer.data(), static_cast<std::size_t>(n));
      crypto_hash_sha256_update(&hash, chunk.data(), chunk.size());
      if (is_list) list_text->append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      if (sink != nullptr) {
        if (auto wrote = sink->file_data(chunk); !wrote)
          return base::fail(std::move(wrote).error());
      }
    }
    // The loop has ruled out too many bytes; this rules out too few. total then grows by exactly
    // the size that was held against the limit.
    if (entry.size != static_cast<std::uint64_t>(declared)) return unreadable();
    total += entry.size;
    crypto_hash_sha256_final(&hash, entry.sha256.data());
    if (sink != nullptr) {
      if (auto ended = sink->end_file(); !ended) return base::fail(std::move(ended).error());
    }
    entries.push_back(std::move(entry));
  }
  // The list may stand anywhere in the archive, so no file can be compared before the last entry
  // is read.
  if (auto checked = check_digests(entries, list_text ? &*list_text : nullptr); !checked) {
    return base::fail(std::move(checked).error());
  }
  return entries;
}

}  // namespace montaro::platform::updater::detail
