#include "app/checkout/versions/version_pack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/beneath.hpp"
#include "base/debug_quote.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/platform.hpp"

namespace montaro::checkout {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view k_manifest_entry = "montaro.json";
constexpr std::string_view k_database_entry = "Project.db";

// A failure of the file system, in the system's own words.
base::Error unpack_os_error(int err) {
  return base::Error(base::os_error_text(err), base::errno_code(err));
}

std::string unpack_zip_code_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

base::Error not_a_version(std::string_view why, std::string cause) {
  return base::Error("not a Montaro Resolve version (" + std::string(why) + ")")
      .caused_by(std::move(cause));
}

base::Error too_large_version() {
  return base::Error("this version is too large to be a Resolve project");
}

struct UnpackArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using UnpackArchive = std::unique_ptr<zip_t, UnpackArchiveDiscard>;

struct UnpackFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using UnpackEntry = std::unique_ptr<zip_file_t, UnpackFileClose>;

// The pack's central directory, read from the file itself. A FIFO or a device is no pack, and
// must not make the read wait for a writer.
base::Result<UnpackArchive> open_pack(const fs::path& pack_file) {
  base::UniqueFd fd(::open(pack_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return base::fail(unpack_os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::fail(unpack_os_error(errno));
  if (!S_ISREG(st.st_mode)) return base::fail(not_a_version("not a zip", "not a regular file"));
  // libzip takes an empty file for an empty archive; as a pack it is no zip at all.
  if (st.st_size == 0)
    return base::fail(not_a_version("not a zip", unpack_zip_code_text(ZIP_ER_NOZIP)));
  FILE* stream = ::fdopen(fd.get(), "rb");
  if (stream == nullptr) return base::fail(unpack_os_error(errno));
  (void)fd.release();  // the stream owns it now

  zip_error_t error;
  zip_error_init(&error);
  const auto not_a_zip = [&error] {
    base::Error failure = not_a_version("not a zip", zip_error_strerror(&error));
    zip_error_fini(&error);
    return base::fail(std::move(failure));
  };
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(stream);
    return not_a_zip();
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);  // closes the stream
    return not_a_zip();
  }
  zip_error_fini(&error);
  return UnpackArchive(archive);
}

// Where the two entries are. Any other entry, a name given twice, a folder or a path is refused
// here, so that nothing a peer put in the archive besides the two is ever looked at.
struct PackEntries {
  std::optional<zip_uint64_t> manifest;
  std::optional<zip_uint64_t> database;
};

base::Result<PackEntries> find_pack_entries(zip_t* archive) {
  PackEntries found;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) return base::fail(not_a_version("not a zip", zip_strerror(archive)));
    const std::string_view name = raw;
    std::optional<zip_uint64_t>* slot = name == k_manifest_entry   ? &found.manifest
                                        : name == k_database_entry ? &found.database
                                                                   : nullptr;
    if (slot == nullptr) {
      return base::fail(base::Error("not a Montaro Resolve version (it holds " +
                                    base::debug_quoted(name) + ", which no version has)"));
    }
    if (*slot) {
      return base::fail(base::Error("not a Montaro Resolve version (two entries named " +
                                    std::string(name) + ")"));
    }
    *slot = index;
  }
  return found;
}

base::Result<UnpackEntry> open_entry(zip_t* archive, zip_uint64_t index) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return base::fail(zip_strerror(archive));
  return UnpackEntry(file);
}

// The size the pack declares for the entry, refused when it is over `cap` or over the ratio the
// limits allow for what the entry takes in the pack.
base::Result<std::uint64_t> declared_size(zip_t* archive, zip_uint64_t index, std::uint64_t cap,
                                          const PackLimits& limits) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return base::fail(zip_strerror(archive));
  if ((stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_COMP_SIZE) == 0) {
    return base::fail(not_a_version("not a zip", unpack_zip_code_text(ZIP_ER_INCONS)));
  }
  const std::uint64_t packed = std::min<std::uint64_t>(stat.comp_size, limits.pack_bytes);
  const std::uint64_t ratio = limits.inflate_ratio;
  const std::uint64_t most_by_ratio =
      ratio != 0 && packed > UINT64_MAX / ratio ? UINT64_MAX : packed * ratio;
  if (stat.size > cap || stat.size > std::max(limits.ratio_floor, most_by_ratio)) {
    return base::fail(too_large_version());
  }
  return stat.size;
}

// Hands the entry's content to `take` in pieces of 8 KiB as it decompresses, at most `cap` bytes
// of it; answers how many there were. Decompressing stops at the first byte past the size the
// pack declares, so an entry can make no more than it said; libzip checks the CRC-32 as the entry
// ends.
template <class Take>
base::Result<std::uint64_t> stream_entry(zip_t* archive, zip_uint64_t index, std::uint64_t cap,
                                         const PackLimits& limits, Take&& take) {
  MONTARO_TRY(const std::uint64_t declared, declared_size(archive, index, UINT64_MAX, limits));
  cap = std::min(cap, declared + 1);
  MONTARO_TRY(const UnpackEntry entry, open_entry(archive, index));
  std::array<char, 8 * 1024> buffer;
  std::uint64_t done = 0;
  while (done < cap) {
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(buffer.size(), cap - done));
    const zip_int64_t got = zip_fread(entry.get(), buffer.data(), want);
    if (got < 0) return base::fail(zip_file_strerror(entry.get()));
    if (got == 0) break;
    MONTARO_TRY_VOID(take(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    done += static_cast<std::uint64_t>(got);
    if (done > declared) return base::fail(too_large_version());
  }
  return done;
}

// At most `cap` bytes of the manifest, held as they really decompress: the declared size is a
// peer's word, which bounds the read but sizes no buffer.
base::Result<std::string> read_manifest_entry(zip_t* archive, zip_uint64_t index,
                                              const PackLimits& limits) {
  std::string text;
  MONTARO_TRY_VOID(stream_entry(archive, index, limits.manifest_bytes, limits,
                                [&text](std::string_view data) {
    text += data;
    return base::Status();
  }));
  return text;
}

base::Result<Manifest> parse_manifest(const std::string& text) {
  if (!base::valid_utf8(text)) return base::fail("stream did not contain valid UTF-8");
  auto manifest = json::read_text<Manifest>(text);
  if (!manifest) return base::fail(manifest.error().text());
  if (manifest->format != k_pack_format) {
    return base::fail("this version was made by a newer Montaro: update Montaro first");
  }
  return std::move(*manifest);
}

base::Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return base::fail(unpack_os_error(errno));
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return {};
}

// What one read has made so far, removed again unless the read succeeds: its partial database
// file, and the topmost folder it made on the way to the destination.
class UnpackScratch {
 public:
  UnpackScratch() = default;
  UnpackScratch(const UnpackScratch&) = delete;
  UnpackScratch& operator=(const UnpackScratch&) = delete;
  ~UnpackScratch() {
    if (kept_) return;
    if (folder_.valid() && !partial_.empty()) ::unlinkat(folder_.get(), partial_.c_str(), 0);
    if (made_) {
      std::error_code ignored;
      fs::remove_all(*made_, ignored);
    }
  }

  // Makes the destination with its missing parents, noting the first of them that was missing.
  base::Status make_destination(const fs::path& destination) {
    fs::path folder = destination.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    std::error_code ec;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
      if (fs::symlink_status(at, ec).type() != fs::file_type::not_found) break;
      made_ = at;
      if (at == at.parent_path()) break;
    }
    fs::create_directories(folder, ec);
    if (ec) return base::fail(base::Error(base::os_error_text(ec.value()), ec));
    auto opened = base::open_folder(folder);
    if (!opened) return base::fail(unpack_os_error(opened.error()));
    folder_ = std::move(*opened);
    return {};
  }

  // A file of this read's own in the destination, never through a link.
  base::Result<base::UniqueFd> create_partial() {
    partial_ = std::string(k_database_entry) + "." + platform::random_hex(6) + ".part";
    base::UniqueFd fd(::openat(folder_.get(), partial_.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
      const int err = errno;
      partial_.clear();
      return base::fail(unpack_os_error(err));
    }
    return fd;
  }

  base::Status keep_as_database() {
    if (::renameat(folder_.get(), partial_.c_str(), folder_.get(),
                   std::string(k_database_entry).c_str()) != 0) {
      return base::fail(unpack_os_error(errno));
    }
    kept_ = true;
    return {};
  }

 private:
  std::optional<fs::path> made_;
  base::UniqueFd folder_;
  std::string partial_;  // its name in the folder; empty when none was made
  bool kept_ = false;
};

// The entry's content into `out`, at most one byte past the limit, so that an entry that holds
// more than it declared shows.
base::Status copy_database_entry(zip_t* archive, zip_uint64_t index, int out,
                                 const PackLimits& limits) {
  const std::uint64_t limit = limits.database_bytes;
  MONTARO_TRY(const std::uint64_t copied,
              stream_entry(archive, index, limit + 1, limits, [out](std::string_view data) {
                return write_all(out, data.data(), data.size());
              }));
  if (copied > limit) return base::fail(too_large_version());
  return {};
}

}  // namespace

std::string manifest_text(const Manifest& manifest) {
  return json::indented(json::to_json(manifest));
}

base::Result<Manifest> read_version_pack(const fs::path& pack_file, const fs::path& destination,
                                         const PackLimits& given) {
  MONTARO_TRY(const UnpackArchive archive, open_pack(pack_file));
  PackLimits limits = given;
  std::error_code size_error;
  const std::uintmax_t pack_bytes = fs::file_size(pack_file, size_error);
  limits.pack_bytes = size_error ? 0 : std::min<std::uint64_t>(pack_bytes, given.pack_bytes);
  MONTARO_TRY(const PackEntries entries, find_pack_entries(archive.get()));
  if (!entries.manifest) {
    return base::fail(not_a_version("no montaro.json", unpack_zip_code_text(ZIP_ER_NOENT)));
  }
  MONTARO_TRY(const std::string text,
              read_manifest_entry(archive.get(), *entries.manifest, limits));
  MONTARO_TRY(Manifest manifest, parse_manifest(text));

  UnpackScratch scratch;
  MONTARO_TRY_VOID(scratch.make_destination(destination));
  if (!entries.database) {
    return base::fail(not_a_version("no Project.db", unpack_zip_code_text(ZIP_ER_NOENT)));
  }
  // Refused before a byte is written.
  MONTARO_TRY_VOID(
      declared_size(archive.get(), *entries.database, limits.database_bytes, limits));
  MONTARO_TRY(base::UniqueFd out, scratch.create_partial());
  MONTARO_TRY_VOID(copy_database_entry(archive.get(), *entries.database, out.get(), limits));
  if (::close(out.release()) != 0) return base::fail(unpack_os_error(errno));
  MONTARO_TRY_VOID(scratch.keep_as_database());
  return manifest;
}

}  // namespace montaro::checkout
