/*
 * Builds release archives in memory with libarchive, so tests need no archive files on disk. The
 * writer hands its output to a callback that appends to a byte vector, and a failing step is
 * turned into an exception. A full release is the given entries plus a SHA256SUMS entry computed
 * from them, all passed through the same tar writer.
 */
#include "platform/updater/testing/release_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

#include "base/hex.hpp"

namespace montaro::platform::updater::testing {

namespace {

// The write callback: `out` is the vector given to archive_write_open. libarchive reads the result
// as the number of bytes taken, so the full size is returned.
la_ssize_t append_to(archive*, void* out, const void* data, std::size_t size) {
  auto* bytes = static_cast<base::Bytes*>(out);
  const auto* from = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), from, from + size);
  return static_cast<la_ssize_t>(size);
}

void check(int status, archive* writer) {
  // Warnings throw too, so an entry that libarchive could store only in part doesn't go unnoticed.
  if (status != ARCHIVE_OK) {
    const char* why = archive_error_string(writer);
    throw std::runtime_error(std::string("writing the test archive failed: ") +
                             (why != nullptr ? why : "?"));
  }
}

}  // namespace

base::Bytes make_tar_gz(const std::vector<FixtureEntry>& entries, bool compressed) {
  base::Bytes out;
  // Declared after `out` and so destroyed before it: when a check throws, freeing the writer
  // closes the archive, which may still append to `out`.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 &archive_write_free);
  if (compressed) check(archive_write_add_filter_gzip(writer.get()), writer.get());
  check(archive_write_set_format_pax_restricted(writer.get()), writer.get());
  // The gzip stream as it is, not padded to tar's block size with zeros.
  check(archive_write_set_bytes_in_last_block(writer.get(), 1), writer.get());
  check(archive_write_open(writer.get(), &out, nullptr, append_to, nullptr), writer.get());
  for (const FixtureEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(),
                                                                         &archive_entry_free);
    archive_entry_set_pathname(header.get(), e.path.c_str());
    archive_entry_set_perm(header.get(), e.mode);
    // A fixed time keeps the tar headers independent of when the tests run.
    archive_entry_set_mtime(header.get(), 1767000000, 0);
    switch (e.kind) {
      case FixtureEntry::Kind::file:
        archive_entry_set_filetype(header.get(), AE_IFREG);
        // The size stands in the header, ahead of the content, so it must be known before any data
        // is written.
        archive_entry_set_size(header.get(), static_cast<la_int64_t>(e.data.size()));
        break;
      case FixtureEntry::Kind::folder:
        archive_entry_set_filetype(header.get(), AE_IFDIR);
        break;
      case FixtureEntry::Kind::symlink:
        archive_entry_set_filetype(header.get(), AE_IFLNK);
        archive_entry_set_symlink(header.get(), e.data.c_str());
        break;
      case FixtureEntry::Kind::hardlink:
        // In a tar a hard link is a regular-file entry that names its target and has no content of
        // its own.
        archive_entry_set_filetype(header.get(), AE_IFREG);
        archive_entry_set_hardlink(header.get(), e.data.c_str());
        break;
      case FixtureEntry::Kind::fifo:
        archive_entry_set_filetype(header.get(), AE_IFIFO);
        break;
      case FixtureEntry::Kind::device:
        archive_entry_set_filetype(header.get(), AE_IFCHR);
        archive_entry_set_rdev(header.get(), makedev(1, 3));
        break;
    }
    check(archive_write_header(writer.get(), header.get()), writer.get());
    // For links `data` is the target and is already in the header, so only files have content to
    // write.
    if (e.kind == FixtureEntry::Kind::file && !e.data.empty()) {
      if (archive_write_data(writer.get(), e.data.data(), e.data.size()) !=
          static_cast<la_ssize_t>(e.data.size())) {
        // A short count is a failure as well, though it is no status code; passing a fatal status
        // makes check() throw with libarchive's message.
        check(ARCHIVE_FATAL, writer.get());
      }
    }
  }
  // Closing writes the end of the tar and flushes the compressor, so `out` is complete only after
  // this.
  check(archive_write_close(writer.get()), writer.get());
  return out;
}

std::string digest_list_of(const std::vector<FixtureEntry>& entries) {
  std::string out;
  for (const FixtureEntry& e : entries) {
    if (e.kind != FixtureEntry::Kind::file) continue;
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t*>(e.data.data()), e.data.size());
    // Two spaces stand between digest and path, as sha256sum writes them.
    out += base::hex_lower(digest) + "  " + e.path + "\n";
  }
  return out;
}

base::Bytes make_release(std::vector<FixtureEntry> entries) {
  // Made before the list is added to the entries, so the list has no line for itself.
  std::string list = digest_list_of(entries);
  entries.push_back({.path = "SHA256SUMS", .data = std::move(list)});
  return make_tar_gz(entries);
}

std::vector<FixtureEntry> sample_program() {
  using Kind = FixtureEntry::Kind;
  // The program's literal is split after \x7f because the escape would otherwise take the E as a
  // further hex digit. Its length of 14 is that byte plus the 13 characters after it. The empty
  // file covers an entry without any content.
  return {
      {.path = "bin/", .kind = Kind::folder, .mode = 0755},
      {.path = "bin/montaro",
       .data = std::string("\x7f"
                           "ELF a program",
                           14),
       .mode = 0755},
      {.path = "lib/montaro/libhelper.so", .data = "a library"},
      {.path = "share/montaro/page/index.html", .data = "<!doctype html>"},
      {.path = "share/montaro/empty.txt", .data = ""},
  };
}

}  // namespace montaro::platform::updater::testing
