// Writing a version pack: libzip deflates the two entries into a file, streaming the database,
// and the bytes it wrote are then checked against the layout packs have and their times set.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "app/checkout/versions/version_pack.hpp"
#include "base/error_domain.hpp"
#include "base/try.hpp"
#include "base/unique_fd.hpp"
#include "platform/platform.hpp"

namespace montaro::checkout {
namespace fs = std::filesystem;
namespace {

// 1980-01-01 00:00:00, not the real time: the same pack comes out of the same project.
constexpr std::uint16_t k_pack_dos_date = 0x0021;
// In the DOS date word the years since 1980 start at bit 9, the month at bit 5 and the day at bit
// 0, so 0x0021 is year 0, month 1, day 1. Month and day count from 1; the time word can be 0, for
// midnight.
constexpr std::uint16_t k_pack_dos_time = 0x0000;
constexpr zip_uint32_t k_pack_deflate_level = 6;
// The order counts: finish_pack_layout expects the central records in it, and write_version_pack
// adds the manifest as entry 0 and the database as entry 1.
constexpr std::array<std::string_view, 2> k_pack_entry_names = {"montaro.json", "Project.db"};

// Signatures as pack_le reads them: 0x06054B50 is the bytes 50 4B 05 06 on disk.
constexpr std::uint32_t k_end_record = 0x06054B50;
constexpr std::uint32_t k_central_record = 0x02014B50;
constexpr std::uint32_t k_local_header = 0x04034B50;
constexpr std::uint32_t k_zip64_locator = 0x07064B50;
// All ones in a 32-bit size or offset means that the real value is in a Zip64 field.
constexpr std::uint32_t k_zip64_field = 0xFFFFFFFF;
// The fixed parts only; names, extra fields and comments follow them and are measured separately.
constexpr std::size_t k_end_size = 22;
constexpr std::size_t k_central_size = 46;
constexpr std::size_t k_local_size = 30;

base::Error too_large_to_pack(std::uint64_t database_size) {
  return base::Error("this project is too large to pack without Zip64 (its database has " +
                     std::to_string(database_size) + " bytes)");
}

base::Error pack_write_error(std::string cause) {
  return base::Error("couldn't write the version pack").caused_by(std::move(cause));
}

base::Error unexpected_pack_layout() {
  return base::Error("the new version pack has an unexpected layout");
}

// Starts from the highest byte, so the bytes 50 4B 05 06 give 0x06054B50. The width is at most 4,
// or the top bytes would be shifted out.
std::uint32_t pack_le(const unsigned char* at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | at[i - 1];
  return value;
}

// Low byte first: 0x0021 in two bytes becomes 21 00.
void pack_put_le(unsigned char* at, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The time word stands right before the date word in central records and local headers alike, so
// one helper serves both.
void pack_put_time(unsigned char* time_field) {
  pack_put_le(time_field, 2, k_pack_dos_time);
  pack_put_le(time_field + 2, 2, k_pack_dos_date);
}

// A read may return less than was asked for, so it goes on until `size` bytes are in. The end of
// the file before that means the pack's own offsets point past it, which is a layout error and not
// a disk error.
base::Status pack_pread(int fd, unsigned char* out, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::fail(base::errno_error("couldn't read the new version pack", errno));
    if (got == 0) return base::fail(unexpected_pack_layout());
    out += got;
    size -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return {};
}

base::Status pack_pwrite(int fd, const unsigned char* data, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t wrote = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return base::fail(base::errno_error("couldn't write the version pack", errno));
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    at += static_cast<std::uint64_t>(wrote);
  }
  return {};
}

// libzip stores an entry's time from a local time_t, so the words are set here in the written
// bytes, in each central record and local header. On the way every field the layout fixes is
// checked: two entries in order, Deflate, no flags, no extra fields or comments, and nothing that
// needs Zip64 (a full 32-bit field or Zip64 end records mean the data didn't fit).
base::Status finish_pack_layout(int fd, std::uint64_t size, std::uint64_t database_size) {
  // Without this check, the unsigned subtraction below would wrap for a tiny file.
  if (size < k_end_size) return base::fail(unexpected_pack_layout());
  std::array<unsigned char, k_end_size> end{};
  MONTARO_TRY_VOID(pack_pread(fd, end.data(), end.size(), size - k_end_size));
  // With no archive comment (the length at 20), the end record is exactly the last 22 bytes. The
  // four bytes at 4 are the two disk numbers; 8 and 10 hold the entry count for this disk and in
  // total.
  if (pack_le(end.data(), 4) != k_end_record || pack_le(end.data() + 4, 4) != 0 ||
      pack_le(end.data() + 8, 2) != k_pack_entry_names.size() ||
      pack_le(end.data() + 10, 2) != k_pack_entry_names.size() ||
      pack_le(end.data() + 20, 2) != 0) {
    return base::fail(unexpected_pack_layout());
  }
  const std::uint32_t directory_size = pack_le(end.data() + 12, 4);
  const std::uint32_t directory_at = pack_le(end.data() + 16, 4);
  if (directory_at == k_zip64_field) return base::fail(too_large_to_pack(database_size));
  // The directory must end where the end record starts. Its two records take 46 + 12 and 46 + 10
  // bytes, so a directory of 114 bytes at 1000 needs a pack of 1136. The sum is made in 64 bits so
  // that it can't wrap.
  if (std::uint64_t{directory_at} + directory_size != size - k_end_size) {
    // A Zip64 locator is 20 bytes long and stands right before the end record, which would explain
    // the gap. If it can't be read, the plain layout error is given.
    std::array<unsigned char, 4> before{};
    if (size >= k_end_size + 20 &&
        pack_pread(fd, before.data(), before.size(), size - k_end_size - 20) &&
        pack_le(before.data(), 4) == k_zip64_locator) {
      return base::fail(too_large_to_pack(database_size));
    }
    return base::fail(unexpected_pack_layout());
  }
  // The sum checked above keeps this size within the file's own, so a bad field can't ask for a
  // huge buffer.
  std::vector<unsigned char> directory(directory_size);
  MONTARO_TRY_VOID(pack_pread(fd, directory.data(), directory.size(), directory_at));

  std::size_t at = 0;
  for (const std::string_view name : k_pack_entry_names) {
    // `at` never passes the directory's end, because the name's length is checked before it is
    // added; the subtraction can't wrap.
    if (directory.size() - at < k_central_size) return base::fail(unexpected_pack_layout());
    unsigned char* record = directory.data() + at;
    const std::size_t name_size = pack_le(record + 28, 2);
    const std::size_t extra_size = pack_le(record + 30, 2);
    const std::size_t comment_size = pack_le(record + 32, 2);
    // Tested before the extra field's size: a Zip64 entry has an extra field too, and would
    // otherwise be reported as a bad layout instead of a project that is too large.
    if (pack_le(record + 20, 4) == k_zip64_field || pack_le(record + 24, 4) == k_zip64_field ||
        pack_le(record + 42, 4) == k_zip64_field) {
      return base::fail(too_large_to_pack(database_size));
    }
    // The order of the tests matters: the name must fit in what is left of the directory before it
    // is compared.
    if (pack_le(record, 4) != k_central_record || pack_le(record + 8, 2) != 0 ||
        pack_le(record + 10, 2) != ZIP_CM_DEFLATE || extra_size != 0 || comment_size != 0 ||
        directory.size() - at - k_central_size < name_size ||
        std::string_view(reinterpret_cast<const char*>(record) + k_central_size, name_size) !=
            name) {
      return base::fail(unexpected_pack_layout());
    }
    // Changes only the copy in memory, which goes back to the file after the loop.
    pack_put_time(record + 12);

    const std::uint32_t local_at = pack_le(record + 42, 4);
    std::array<unsigned char, k_local_size> local{};
    MONTARO_TRY_VOID(pack_pread(fd, local.data(), local.size(), local_at));
    if (pack_le(local.data(), 4) != k_local_header || pack_le(local.data() + 6, 2) != 0 ||
        pack_le(local.data() + 26, 2) != name_size) {
      return base::fail(unexpected_pack_layout());
    }
    if (pack_le(local.data() + 28, 2) != 0) {
      // libzip gives a local header a Zip64 field when it can't be sure the data will fit.
      if (pack_le(local.data() + 18, 4) == k_zip64_field) {
        return base::fail(too_large_to_pack(database_size));
      }
      return base::fail(unexpected_pack_layout());
    }
    pack_put_time(local.data() + 10);
    // Only the four time bytes of the local header are written back.
    MONTARO_TRY_VOID(pack_pwrite(fd, local.data() + 10, 4, local_at + 10));
    // With no extra field or comment, the next record starts right after the name: at 58 after the
    // first entry, 114 after the second.
    at += k_central_size + name_size;
  }
  // Bytes left over would be a record beyond the two expected.
  if (at != directory.size()) return base::fail(unexpected_pack_layout());
  return pack_pwrite(fd, directory.data(), directory.size(), directory_at);
}

// Discarding frees the archive without writing it, which suits every early return before zip_close
// succeeds.
struct PackArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The temporary pack, removed unless it was put in place.
struct PackTempFile {
  explicit PackTempFile(fs::path at) : path(std::move(at)) {}
  PackTempFile(const PackTempFile&) = delete;
  PackTempFile& operator=(const PackTempFile&) = delete;
  ~PackTempFile() {
    if (!placed) ::unlink(path.c_str());
  }
  fs::path path;
  bool placed = false;
};

// Takes over `source` whatever happens: the archive owns it once it is added, and it is freed here
// when adding fails.
base::Status add_pack_entry(zip_t* archive, std::string_view name, zip_source_t* source) {
  const zip_int64_t index = zip_file_add(archive, std::string(name).c_str(), source, 0);
  if (index < 0) {
    zip_source_free(source);
    return base::fail(pack_write_error(zip_strerror(archive)));
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // A failure from here on must not free the source, since discarding the archive does that. Fixed
  // DOS attributes keep file modes out of the pack.
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, k_pack_deflate_level) != 0 ||
      zip_file_set_dostime(archive, at, k_pack_dos_time, k_pack_dos_date, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, 0) != 0) {
    return base::fail(pack_write_error(zip_strerror(archive)));
  }
  return {};
}

}  // namespace

// The pack is built and checked under a temporary name beside `pack_file` and renamed last, so a
// failure at any step leaves an earlier pack as it was.
base::Status write_version_pack(const Manifest& manifest, const fs::path& project_db,
                                const fs::path& pack_file) {
  const std::string text = manifest_text(manifest);  // read by libzip until the archive closes

  // Non-blocking, so that a pipe at this path can't hold the open; the check for a regular file
  // then refuses it.
  base::UniqueFd database(::open(project_db.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!database)
    return base::fail(base::errno_error("couldn't open the project's database", errno));
  struct stat st {};
  if (::fstat(database.get(), &st) != 0) {
    return base::fail(base::errno_error("couldn't open the project's database", errno));
  }
  if (!S_ISREG(st.st_mode)) return base::fail("the project's database is not a file");
  const auto database_size = static_cast<std::uint64_t>(st.st_size);
  // Refused before anything is created on disk; a database of exactly the limit still passes.
  if (database_size > k_pack_database_limit) return base::fail(too_large_to_pack(database_size));

  // Declared before the archive, so on an early return the archive is discarded first and the file
  // removed after it.
  PackTempFile temp{pack_file.string() + "." + platform::random_hex(6) + ".partial"};
  int code = 0;
  zip_t* created = zip_open(temp.path.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (created == nullptr) {
    // There is no archive to ask for the error's text, so it is made from the code. It is copied
    // into the failure before zip_error_fini frees it.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    base::Error failure = pack_write_error(zip_error_strerror(&error));
    zip_error_fini(&error);
    return base::fail(std::move(failure));
  }
  // libzip reads from the sources until the archive is closed or discarded.
  std::unique_ptr<zip_t, PackArchiveDiscard> archive(created);

  zip_source_t* manifest_source = zip_source_buffer(created, text.data(), text.size(), 0);
  if (manifest_source == nullptr) return base::fail(pack_write_error(zip_strerror(created)));
  MONTARO_TRY_VOID(add_pack_entry(created, k_pack_entry_names[0], manifest_source));

  // The descriptor stays with `database` until fdopen succeeds, so a failure here still closes it.
  FILE* stream = ::fdopen(database.get(), "rb");
  if (stream == nullptr)
    return base::fail(base::errno_error("couldn't read the project's database", errno));
  (void)database.release();  // the stream owns it now
  // Exactly the bytes measured above, so the entry's size is known before it is compressed (a
  // size libzip doesn't know gets a Zip64 header).
  const zip_int64_t length = database_size == 0 ? -1 : static_cast<zip_int64_t>(database_size);
  zip_source_t* database_source = zip_source_filep(created, stream, 0, length);
  // No source was made to own the stream, so it is closed here.
  if (database_source == nullptr) {
    std::fclose(stream);
    return base::fail(pack_write_error(zip_strerror(created)));
  }
  MONTARO_TRY_VOID(add_pack_entry(created, k_pack_entry_names[1], database_source));

  // The sources are read, compressed and written here, so most disk errors show up at this call. A
  // failed close leaves the archive open, and the unique_ptr discards it.
  if (zip_close(created) != 0) return base::fail(pack_write_error(zip_strerror(created)));
  (void)archive.release();  // closing freed it

  base::UniqueFd written(::open(temp.path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!written) return base::fail(base::errno_error("couldn't read the new version pack", errno));
  struct stat written_st {};
  if (::fstat(written.get(), &written_st) != 0) {
    return base::fail(base::errno_error("couldn't read the new version pack", errno));
  }
  MONTARO_TRY_VOID(finish_pack_layout(written.get(), static_cast<std::uint64_t>(written_st.st_size),
                                      database_size));
  // A late write error can show up at close, so its result is checked before the rename. Releasing
  // first keeps the destructor from closing the descriptor again.
  if (::close(written.release()) != 0) {
    return base::fail(base::errno_error("couldn't write the version pack", errno));
  }
  if (::rename(temp.path.c_str(), pack_file.c_str()) != 0) {
    return base::fail(base::errno_error("couldn't put the version pack in place", errno));
  }
  // Set only after the rename, so that a failed one still removes the temporary file.
  temp.placed = true;
  return {};
}

}  // namespace montaro::checkout
