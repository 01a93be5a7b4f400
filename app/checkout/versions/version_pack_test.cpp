/*
 * Tests writing and reading of version packs through the bytes and files they leave on disk. Packs
 * from write_version_pack are taken apart by zip_layout and compared with golden texts in
 * testdata. Packs for read_version_pack come from that writer, from stored_zip or from the
 * zeros_pack helper, and some are patched at offsets that zip_layout found. The fixture gives each
 * test its own folder, where made_by_the_call lists what a call left beside the test's own files.
 * The reading destination and its parent are missing unless a test makes them, so loops over
 * successful reads must remove both before the next case.
 */
#include "app/checkout/versions/version_pack.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/checkout/versions/testing/zeros_pack.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::checkout {
namespace {
namespace fs = std::filesystem;

// ---- zip bytes, read and made here without libzip, so the tests prove what the bytes hold ----

std::uint32_t pack_test_crc32(std::string_view data) {
  // The CRC-32 that zip uses starts with all bits set and is inverted at the end. Both steps
  // matter: without them the result would not match the value a zip header stores.
  std::uint32_t crc = 0xFFFFFFFF;
  for (const unsigned char c : data) {
    crc ^= c;
    // The subtraction makes a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and lets the
    // polynomial through, a low bit of 0 gives 0. The polynomial is in its bit-reversed form
    // because the register shifts right.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Goes from the last byte down, so the byte at the lowest address ends up lowest: 50 4B 05 06
// reads as 0x06054B50. The width may be at most 4, or high bytes are shifted out of the result. An
// offset past the end throws from at() and fails the test instead of reading stray memory.
std::uint32_t pack_test_le(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes.at(at + i - 1));
  }
  return value;
}

// Overwrites bytes in place and never grows the string, so the field must already exist; at()
// throws otherwise. The width may be at most 4, as a shift by 32 or more is undefined for this
// type.
void pack_test_put_le(std::string& bytes, std::size_t at, std::size_t width, std::uint32_t value) {
  for (std::size_t i = 0; i < width; ++i) bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// For example, le_bytes(20, 2) gives the bytes 14 00.
std::string le_bytes(std::uint32_t value, std::size_t width) {
  std::string out(width, '\0');
  pack_test_put_le(out, 0, width, value);
  return out;
}

// One entry as its central record and its local header store it.
struct ZipRecord {
  std::string name;
  // The upper byte of made_by names the system the entry was made on, the lower one the zip
  // version; layout_text prints only the upper.
  std::uint32_t made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressed = 0, size = 0, extra = 0, comment = 0, attributes = 0;
  // The local copies are kept apart from the central ones because a zip stores these fields twice
  // and nothing in the format's bytes forces them to agree.
  std::uint32_t local_at = 0, local_flags = 0, local_time = 0, local_date = 0, local_extra = 0;
  std::size_t at = 0;  // of the central record
};

struct ZipLayout {
  std::vector<ZipRecord> records;
  std::uint32_t comment = 0;
  bool zip64_end = false;  // Zip64 end records before the end record
};

// The archive's end record (the last 22 bytes: packs have no comment), its central directory
// and each entry's local header.
ZipLayout zip_layout(const std::string& bytes) {
  ZipLayout layout;
  // Holds only for an archive without a comment, which would push the end record forward. The
  // signature check on the next line catches an archive that has one.
  const std::size_t end = bytes.size() - 22;
  EXPECT_EQ(pack_test_le(bytes, end, 4), 0x06054B50u);
  layout.comment = pack_test_le(bytes, end + 20, 2);
  // A Zip64 archive has a 20-byte locator with this signature directly before the end record. The
  // size test comes first so that the subtraction can't wrap in an archive too short to have one.
  layout.zip64_end = end >= 20 && pack_test_le(bytes, end - 20, 4) == 0x07064B50u;
  // The end record holds the central directory's offset at 16 and the number of entries at 10. The
  // walk starts from that offset, as a zip reader does, and not from the local headers.
  std::size_t at = pack_test_le(bytes, end + 16, 4);
  for (std::uint32_t i = 0; i < pack_test_le(bytes, end + 10, 2); ++i) {
    EXPECT_EQ(pack_test_le(bytes, at, 4), 0x02014B50u);
    ZipRecord r;
    r.at = at;
    r.made_by = pack_test_le(bytes, at + 4, 2);
    r.needed = pack_test_le(bytes, at + 6, 2);
    r.flags = pack_test_le(bytes, at + 8, 2);
    r.method = pack_test_le(bytes, at + 10, 2);
    r.time = pack_test_le(bytes, at + 12, 2);
    r.date = pack_test_le(bytes, at + 14, 2);
    r.crc = pack_test_le(bytes, at + 16, 4);
    r.compressed = pack_test_le(bytes, at + 20, 4);
    r.size = pack_test_le(bytes, at + 24, 4);
    // The name, the extra field and the comment follow the 46 fixed bytes in this order, so their
    // three lengths are needed both to cut out the name and to find the next record.
    const std::uint32_t name_size = pack_test_le(bytes, at + 28, 2);
    r.extra = pack_test_le(bytes, at + 30, 2);
    r.comment = pack_test_le(bytes, at + 32, 2);
    r.attributes = pack_test_le(bytes, at + 38, 4);
    r.local_at = pack_test_le(bytes, at + 42, 4);
    r.name = bytes.substr(at + 46, name_size);
    // Proves that the offset in the central record leads to a real local header before its fields
    // are read.
    EXPECT_EQ(pack_test_le(bytes, r.local_at, 4), 0x04034B50u);
    r.local_flags = pack_test_le(bytes, r.local_at + 6, 2);
    r.local_time = pack_test_le(bytes, r.local_at + 10, 2);
    r.local_date = pack_test_le(bytes, r.local_at + 12, 2);
    r.local_extra = pack_test_le(bytes, r.local_at + 28, 2);
    layout.records.push_back(r);
    at += 46 + name_size + r.extra + r.comment;
  }
  return layout;
}

std::string hex(std::uint32_t value, int digits) {
  std::ostringstream out;
  // The width applies only to the next thing written, so "0x" has to go out before it is set; the
  // digits then get their zeros: hex(0x21, 4) is "0x0021".
  out << "0x" << std::hex << std::setw(digits) << std::setfill('0') << value;
  return out.str();
}

// The fields the layout fixes, one line per entry, as testdata/pack_layout.txt holds them.
std::string layout_text(const ZipLayout& layout) {
  // Leaves out checksums, sizes and offsets, which change with the content or with how well it
  // deflates. The tests compare those they need directly, so the golden text stays valid for any
  // manifest and database.
  std::string out;
  for (const ZipRecord& r : layout.records) {
    out += r.name + ": method " + std::to_string(r.method) + ", needs version " +
           std::to_string(r.needed) + ", date " + hex(r.date, 4) + " time " + hex(r.time, 4) +
           " (local " + hex(r.local_date, 4) + " " + hex(r.local_time, 4) + "), flags " +
           hex(r.flags, 4) + " (local " + hex(r.local_flags, 4) + "), extra " +
           std::to_string(r.extra) + " (local " + std::to_string(r.local_extra) + "), comment " +
           std::to_string(r.comment) + ", made on system " + std::to_string(r.made_by >> 8) +
           ", attributes " + hex(r.attributes, 8) + "\n";
  }
  out += "archive: " + std::to_string(layout.records.size()) + " entries, comment " +
         std::to_string(layout.comment) +
         (layout.zip64_end ? ", Zip64 end records" : ", no Zip64") + "\n";
  return out;
}

// An archive of stored entries, any names, as a peer could make it.
struct ZipPart {
  std::string name;
  std::string data;
};
std::string stored_zip(const std::vector<ZipPart>& parts) {
  std::string out, directory;
  for (const ZipPart& part : parts) {
    // These 26 bytes are the same in both headers, from the needed version to the extra field's
    // length, so they are built once. Method 0 means stored, hence the two equal sizes. The date
    // 0x21 is the earliest a zip can hold: year 0 after 1980, month 1 (1 << 5), day 1.
    const std::string fields = le_bytes(20, 2) + le_bytes(0, 2) + le_bytes(0, 2) + le_bytes(0, 2) +
                               le_bytes(0x21, 2) + le_bytes(pack_test_crc32(part.data), 4) +
                               le_bytes(static_cast<std::uint32_t>(part.data.size()), 4) +
                               le_bytes(static_cast<std::uint32_t>(part.data.size()), 4) +
                               le_bytes(static_cast<std::uint32_t>(part.name.size()), 2) +
                               le_bytes(0, 2);
    // Has to run before the local header is appended: out.size() is at this point the offset where
    // that header will start. The first entry gets 0, the second 30 plus the first one's name and
    // data.
    directory += le_bytes(0x02014B50, 4) + le_bytes(20, 2) + fields + le_bytes(0, 2) +
                 le_bytes(0, 2) + le_bytes(0, 2) + le_bytes(0, 4) +
                 le_bytes(static_cast<std::uint32_t>(out.size()), 4) + part.name;
    out += le_bytes(0x04034B50, 4) + fields + part.name + part.data;
  }
  const auto count = static_cast<std::uint32_t>(parts.size());
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  // The four zero bytes after the signature are the two 16-bit disk numbers. The count appears
  // twice, for this disk and for the whole archive. With no parts, these 22 bytes are the entire
  // archive, which is still a valid, empty zip.
  out += directory + le_bytes(0x06054B50, 4) + le_bytes(0, 4) + le_bytes(count, 2) +
         le_bytes(count, 2) + le_bytes(static_cast<std::uint32_t>(directory.size()), 4) +
         le_bytes(directory_at, 4) + le_bytes(0, 2);
  return out;
}

// The entry's uncompressed size as its central record and local header declare it.
void declare_size(std::string& pack, const std::string& name, std::uint32_t size) {
  // The records are a parsed copy, so patching the pack while looping over them is fine. If
  // several entries share the name, all of them are patched.
  for (const ZipRecord& r : zip_layout(pack).records) {
    if (r.name != name) continue;
    // The size stands at 24 in the central record and at 22 in the local header. Both are changed
    // so that a reader sees the same false size wherever it looks; the checksum and the packed
    // size keep their true values.
    pack_test_put_le(pack, r.at + 24, 4, size);
    pack_test_put_le(pack, r.local_at + 22, 4, size);
  }
}

// ---- fixtures ----

std::string testdata(const std::string& name) {
  return test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/checkout/versions/testdata" / name);
}

Manifest fixture_manifest() {
  // The name has letters and a dash outside ASCII so that the golden text also pins how those are
  // written. A change to any value here needs the same change in testdata/pack_manifest.json.
  return {.format = 1,
          .name = "Übergang – Director's Cut",
          .project_version = 14,
          .resolve_version = "19.1.3.7",
          .saved_by = "mia@example.com",
          .device = "EDIT-BAY-2",
          .saved_ms = 1767225600000};
}

// Bytes that don't deflate, the same each run.
std::string noise(std::size_t size, std::uint32_t seed = 12345) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    // A linear congruential step that relies on unsigned wraparound, which is defined. Only the
    // top byte is used, because the low bits of such a generator repeat after short periods and
    // would deflate.
    seed = seed * 1103515245 + 12345;
    out += static_cast<char>(seed >> 24);
  }
  return out;
}

// Like a database file: a header, pages of text rows, empty pages and pages of noise.
std::string fixture_database(std::size_t pages) {
  // The terminating zero is added by hand, since the literal's own is not copied into the string;
  // the header is 16 bytes with it.
  std::string out = std::string("SQLite format 3") + '\0';
  for (std::size_t page = 0; out.size() < pages * 4096; ++page) {
    std::string text;
    switch (page % 3) {
      case 0:
        // Whole rows are added until the page is full, so the text may overshoot; the substr after
        // the switch cuts it back to 4096 bytes.
        while (text.size() < 4096) {
          text += "clip " + std::to_string(page) + " /Volumes/Media/A001_C00" +
                  std::to_string(text.size() % 7) + ".mov;";
        }
        break;
      case 1:
        text.assign(4096, '\0');
        break;
      default:
        // Seeded by the page number so that noise pages differ. Equal pages would lie only 12 KiB
        // apart, within Deflate's 32 KiB window, and would shrink to almost nothing.
        text = noise(4096, static_cast<std::uint32_t>(page));
    }
    out += text.substr(0, 4096);
  }
  // The header pushes the pages 16 bytes along, so the loop ends 16 bytes too long: for 2 pages it
  // makes 8208 bytes, cut here to 8192.
  out.resize(pages * 4096);
  return out;
}

// Fixture for both directions: its helpers put databases and packs into the test's folder and
// clear away their own leftovers, so that a later listing shows only what the call under test
// made.
class VersionPackTest : public ::testing::Test {
 protected:
  fs::path database(const std::string& content, const std::string& name = "Project.db") {
    test::write_file(dir / name, content);
    return dir / name;
  }
  // A pack written by write_version_pack; its bytes are in the file.
  fs::path pack(const Manifest& manifest, const std::string& db, const std::string& name = "v") {
    // The database gets a name derived from the pack's and is removed after packing, so only the
    // pack remains. A failed write is reported here but doesn't stop the test; the caller still
    // gets the path.
    const fs::path file = dir / (name + ".montaro-resolve");
    const auto written = write_version_pack(manifest, database(db, name + ".db"), file);
    EXPECT_TRUE(written) << test::error_text_of(written);
    fs::remove(dir / (name + ".db"));
    return file;
  }
  std::string pack_bytes(const Manifest& manifest, const std::string& db) {
    // Removes the pack once its bytes are read, so tests that list the folder afterwards don't
    // find it there.
    const fs::path file = pack(manifest, db, "made");
    std::string bytes = test::read_file(file);
    fs::remove(file);
    return bytes;
  }
  fs::path pack_file(const std::string& bytes, const std::string& name = "given.montaro-resolve") {
    test::write_file(dir / name, bytes);
    return dir / name;
  }
  // Everything in the test's folder but the files the test put there itself.
  std::vector<std::string> made_by_the_call(const std::vector<std::string>& own) {
    // Folders are listed too, by paths relative to the test's folder, so an empty directory left
    // behind also counts. The result is sorted because directory iteration has no set order.
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      const std::string relative = fs::relative(entry.path(), dir.path()).string();
      if (std::find(own.begin(), own.end(), relative) == own.end()) made.push_back(relative);
    }
    std::sort(made.begin(), made.end());
    return made;
  }

  // Must stay ahead of the two paths below: members are initialized in declaration order and both
  // are built from it.
  test::TempDir dir;
  const fs::path work = dir / "work";  // made by the reads below, gone after a failed one
  const fs::path destination = work / "in-1";
};

// ---- writing ----

TEST_F(VersionPackTest, TheManifestIsWrittenAsTheGoldenTextAndThePackHoldsItExactly) {
  const std::string golden = testdata("pack_manifest.json");
  EXPECT_EQ(manifest_text(fixture_manifest()), golden);

  const fs::path file = pack(fixture_manifest(), fixture_database(8));
  const ZipLayout layout = zip_layout(test::read_file(file));
  ASSERT_EQ(layout.records.size(), 2u);
  // Nothing here can inflate, so the size and checksum in the central record stand in for the
  // entry's content. The checksum is compared with one computed by the test's own code.
  EXPECT_EQ(layout.records[0].size, golden.size());
  EXPECT_EQ(layout.records[0].crc, pack_test_crc32(golden));

  // A version that isn't known has to be written as null, not left out. The line breaks,
  // indentation and comma in the searched text also pin its place on a line of its own.
  Manifest none = fixture_manifest();
  none.resolve_version.reset();
  const std::string text = manifest_text(none);
  EXPECT_NE(text.find("\n  \"resolveVersion\": null,\n"), std::string::npos) << text;
}

TEST_F(VersionPackTest, TheArchiveHasExactlyTheGoldenLayout) {
  const std::string db = fixture_database(64);
  const fs::path file = pack(fixture_manifest(), db);
  const ZipLayout layout = zip_layout(test::read_file(file));
  EXPECT_EQ(layout_text(layout), testdata("pack_layout.txt"));
  ASSERT_EQ(layout.records.size(), 2u);
  EXPECT_EQ(layout.records[1].size, db.size());
  EXPECT_EQ(layout.records[1].crc, pack_test_crc32(db));
  // Of the 64 pages 21 are noise, about 86,000 bytes that can't shrink, against a bound of
  // 131,072. The text and the empty pages must therefore deflate well for this to hold, and a
  // stored entry would fail.
  EXPECT_LT(layout.records[1].compressed, db.size() / 2) << "the database was deflated";
  // Nothing but the pack is left beside it.
  EXPECT_EQ(made_by_the_call({}), std::vector<std::string>{"v.montaro-resolve"});
}

TEST_F(VersionPackTest, APackReadsBackAsTheSameManifestAndTheSameDatabase) {
  // The noise case covers an entry whose packed size is larger than its content, the empty one an
  // entry with no content at all.
  struct Case {
    const char* what;
    std::string db;
  } cases[] = {
      {"a database of pages", fixture_database(300)},
      {"noise that deflates to more than it was", noise(5000)},
      {"an empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reads back a missing version, so null has to return as none and not as an empty string.
    Manifest manifest = fixture_manifest();
    manifest.resolve_version.reset();
    const auto read = read_version_pack(pack(manifest, c.db), destination);
    ASSERT_TRUE(read) << test::error_text_of(read);
    EXPECT_EQ(*read, manifest);
    EXPECT_EQ(test::read_file(destination / "Project.db"), c.db);
    // A single file means that the reader's partial file is gone from the destination as well.
    EXPECT_EQ(test::folder_tree(destination).size(), 1u);
    // Takes away the parent too, so that each case again starts with both folders missing.
    fs::remove_all(work);
  }
}

TEST_F(VersionPackTest, ADatabaseTooLargeForAnEntryWithoutZip64IsRefusedAndNothingIsLeft) {
  // Sparse, so the 4 GiB take hardly any room on the disk. At the limit itself, 262,065 blocks of
  // 16 KiB may add 1,310,325 bytes, 4,294,967,288 in all, which still fits in 32 bits; the file is
  // one byte over that limit.
  test::make_sparse_file(dir / "Project.db", k_pack_database_limit + 1);
  const auto written = write_version_pack(fixture_manifest(), dir / "Project.db", dir / "v.pack");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "this project is too large to pack without Zip64 (its database has " +
                std::to_string(k_pack_database_limit + 1) + " bytes)");
  EXPECT_EQ(made_by_the_call({"Project.db"}), std::vector<std::string>{});
}

TEST_F(VersionPackTest, AFailedWriteLeavesNothingAtEitherName) {
  const fs::path db = database(fixture_database(4));
  // One case each for a source that can't be opened, a source that isn't a file and a target
  // folder that doesn't exist.
  struct Case {
    const char* what;
    fs::path db, pack;
  } cases[] = {
      {"no database", dir / "missing.db", dir / "v.pack"},
      {"a folder for a database", dir.path(), dir / "v.pack"},
      {"no folder for the pack", db, dir / "missing" / "v.pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(write_version_pack(fixture_manifest(), c.db, c.pack));
    // The listing includes folders, so this also shows that the writer doesn't create the missing
    // folder for the pack.
    EXPECT_EQ(made_by_the_call({"Project.db"}), std::vector<std::string>{});
  }
}

TEST_F(VersionPackTest, ADriveThatFillsUpWhilePackingKeepsNoPartOfThePack) {
  test::SmallDrive drive(dir / "drive", 1u << 20);
  // Where the small drive can't be mounted the test is skipped with the reason, since the failure
  // can't be brought about otherwise.
  if (!drive.mounted()) GTEST_SKIP() << drive.why();
  // Noise doesn't deflate: three times the drive's room.
  const auto written = write_version_pack(fixture_manifest(), database(noise(3u << 20)),
                                          drive.path() / "v.montaro-resolve");
  ASSERT_FALSE(written);
  // The source database lies outside the drive, so the drive has to be empty again, with neither
  // the pack nor its temporary file on it.
  EXPECT_TRUE(test::folder_tree(drive.path()).empty());
}

// ---- reading ----

std::string manifest_json(std::string_view body) { return "{" + std::string(body) + "}"; }
// The keys a case doesn't care about, without braces or outer commas, so that it can stand before
// or after the others; whoever uses it adds the commas.
constexpr std::string_view k_rest = R"("projectVersion":3,"savedBy":"","device":"PC","savedMs":0)";

TEST_F(VersionPackTest, ManifestsReadWithKeysInAnyOrderAndExtraKeysIgnored) {
  Manifest plain{.format = 1,
                 .name = "P",
                 .project_version = 3,
                 .resolve_version = std::nullopt,
                 .saved_by = "",
                 .device = "PC",
                 .saved_ms = 0};
  Manifest with_version = plain;
  with_version.resolve_version = "20.0.1.6";
  // A missing resolveVersion and a null one have to give the same Manifest, while keys that aren't
  // known are skipped even when they hold nested values.
  struct Case {
    const char* what;
    std::string text;
    Manifest expected;
  } cases[] = {
      {"no resolveVersion", manifest_json(R"("format":1,"name":"P",)" + std::string(k_rest)),
       plain},
      {"resolveVersion null",
       manifest_json(R"("resolveVersion":null,"format":1,"name":"P",)" + std::string(k_rest)),
       plain},
      {"keys in another order, an extra key, white space around",
       "\n " +
           manifest_json(
               std::string(k_rest) +
               R"(,"extra":{"a":[1,2]},"name":"P","resolveVersion":"20.0.1.6","format":1)") +
           " \n",
       with_version},
      {"the pack's own text", manifest_text(with_version), with_version},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // These entries are stored, not deflated, so the reader has to accept both methods. The
    // content "db" shows that it hands the database on without checking that it is one.
    const auto read = read_version_pack(
        pack_file(stored_zip({{"montaro.json", c.text}, {"Project.db", "db"}})), destination);
    ASSERT_TRUE(read) << test::error_text_of(read);
    EXPECT_EQ(*read, c.expected);
    EXPECT_EQ(test::read_file(destination / "Project.db"), "db");
    fs::remove_all(work);
  }
}

TEST_F(VersionPackTest, WhatIsNoVersionIsRefusedWithItsSentenceAndTheDestinationGoes) {
  const std::string db = fixture_database(2);
  const std::string manifest = manifest_text(fixture_manifest());
  const std::string text_file = "These are my notes about the cut.\n";
  // Takes the expected text from the JSON reader itself, so the cases pin that its error reaches
  // the caller as the outermost text, whatever its wording. Should the text parse after all,
  // "(read)" matches no refusal and the case fails.
  const auto json_message = [](const std::string& text) {
    auto read = json::read_text<Manifest>(text);
    return read ? std::string("(read)") : read.error().text();
  };
  const std::string format_2 = R"({"format":2,"name":"P",)" + std::string(k_rest) + "}";
  // Format 0 gets the same sentence as format 2: everything but 1 counts as newer.
  const std::string format_0 = R"({"format":0,"name":"P",)" + std::string(k_rest) + "}";
  const std::string twice = R"({"format":1,"name":"P","name":"Q",)" + std::string(k_rest) + "}";
  const std::string no_time = R"({"format":1,"name":"P","projectVersion":3,"savedBy":"",)"
                              R"("device":"PC"})";
  const std::string trailing = manifest + " {}";
  // Doesn't fit the unsigned field, so it fails as JSON before the format can be compared, and the
  // "newer" sentence isn't used.
  const std::string negative = R"({"format":-1,"name":"P",)" + std::string(k_rest) + "}";
  // The values in declaration order, which a reader of records as arrays could take;
  // objects_only() rules that out.
  const std::string as_array = R"([1,"P",3,null,"","PC",0])";
  std::string lying = pack_bytes(fixture_manifest(), db);
  // The content is 8192 bytes, but 100 passes the limit of 1000 used with it. The refusal can
  // therefore only come while unpacking, when more arrives than was declared.
  declare_size(lying, "Project.db", 100);
  const PackLimits small_manifest{.manifest_bytes = 64, .database_bytes = 1ULL << 32};
  const PackLimits small_database{.manifest_bytes = 1 << 20, .database_bytes = 1000};
  const std::string newer = "this version was made by a newer Montaro: update Montaro first";
  const std::string too_large = "this version is too large to be a Resolve project";
  const std::string no_zip = "not a Montaro Resolve version (not a zip)";

  // An empty cause isn't checked, and limits default to the real ones. In the two cases of zeros,
  // 64 MiB deflate to about 65 KB at best, and 200 times that is about 13 MB, so a declared 64 MiB
  // breaks the ratio. A declared 1 MiB is not over ratio_floor and passes that test, so there the
  // unpacked bytes must be held to the declared size.
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
    std::string cause = {};
    PackLimits limits = {};
  } cases[] = {
      {"a text file", text_file, no_zip, "Not a zip archive"},
      {"no bytes at all", "", no_zip, "Not a zip archive"},
      {"the end of a zip cut off", stored_zip({{"montaro.json", manifest}}).substr(0, 60), no_zip},
      {"a zip with nothing in it", stored_zip({}),
       "not a Montaro Resolve version (no montaro.json)", "No such file"},
      {"Project.db without montaro.json", stored_zip({{"Project.db", db}}),
       "not a Montaro Resolve version (no montaro.json)", "No such file"},
      {"montaro.json without Project.db", stored_zip({{"montaro.json", manifest}}),
       "not a Montaro Resolve version (no Project.db)", "No such file"},
      {"montaro.json cut at the limit",
       stored_zip({{"montaro.json", manifest}, {"Project.db", db}}),
       json_message(manifest.substr(0, 64)),
       {},
       small_manifest},
      {"montaro.json not UTF-8",
       stored_zip({{"montaro.json", R"({"format":1,"name":"P)" + std::string("\xFF\"") + "," +
                                        std::string(k_rest) + "}"},
                   {"Project.db", db}}),
       "stream did not contain valid UTF-8"},
      {"a key twice", stored_zip({{"montaro.json", twice}, {"Project.db", db}}),
       json_message(twice)},
      {"no savedMs", stored_zip({{"montaro.json", no_time}, {"Project.db", db}}),
       json_message(no_time)},
      {"text after the object", stored_zip({{"montaro.json", trailing}, {"Project.db", db}}),
       json_message(trailing)},
      {"a format out of range", stored_zip({{"montaro.json", negative}, {"Project.db", db}}),
       json_message(negative)},
      {"an array in place of the object",
       stored_zip({{"montaro.json", as_array}, {"Project.db", db}}), json_message(as_array)},
      {"format 2", stored_zip({{"montaro.json", format_2}, {"Project.db", db}}), newer},
      {"format 0", stored_zip({{"montaro.json", format_0}, {"Project.db", db}}), newer},
      {"a database declared over the limit",
       pack_bytes(fixture_manifest(), std::string(1001, 'x')),
       too_large,
       {},
       small_database},
      {"a database holding more than it declares", lying, too_large, {}, small_database},
      {"a database that inflates over 200 times its packed size",
       testing::zeros_pack({.manifest = manifest, .zero_mebibytes = 64,
                            .declared_bytes = 64u << 20}),
       too_large},
      {"a database declaring a mebibyte that inflates to 64",
       testing::zeros_pack({.manifest = manifest, .zero_mebibytes = 64,
                            .declared_bytes = 1u << 20}),
       too_large},
      {"an entry besides the two",
       stored_zip({{"montaro.json", manifest}, {"Project.db", db}, {"notes.txt", "hi"}}),
       "not a Montaro Resolve version (it holds \"notes.txt\", which no version has)"},
      {"an entry that climbs out", stored_zip({{"montaro.json", manifest}, {"../Project.db", db}}),
       "not a Montaro Resolve version (it holds \"../Project.db\", which no version has)"},
      {"an absolute entry", stored_zip({{"/tmp/Project.db", db}, {"montaro.json", manifest}}),
       "not a Montaro Resolve version (it holds \"/tmp/Project.db\", which no version has)"},
      {"an entry in a folder",
       stored_zip({{"montaro.json", manifest}, {"work/Project.db", db}, {"Project.db", db}}),
       "not a Montaro Resolve version (it holds \"work/Project.db\", which no version has)"},
      {"a name with a line break", stored_zip({{"montaro.json", manifest}, {"Project.db\n", db}}),
       "not a Montaro Resolve version (it holds \"Project.db\\n\", which no version has)"},
      {"two databases",
       stored_zip({{"montaro.json", manifest}, {"Project.db", db}, {"Project.db", "other"}}),
       "not a Montaro Resolve version (two entries named Project.db)"},
      {"two manifests",
       stored_zip({{"montaro.json", manifest}, {"montaro.json", format_2}, {"Project.db", db}}),
       "not a Montaro Resolve version (two entries named montaro.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_version_pack(pack_file(c.bytes), destination, c.limits);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message) << read.error().full_text();
    // The list has to match as a whole: exactly one cause under the outermost message.
    if (!c.cause.empty()) {
      EXPECT_EQ(read.error().causes(), std::vector<std::string>{c.cause});
    }
    // The parent has to go as well as the destination, since the call would have made both. The
    // listing below covers the whole test folder, so a file written outside the destination but
    // within it would show up.
    EXPECT_FALSE(fs::exists(work));
    EXPECT_EQ(made_by_the_call({"given.montaro-resolve"}), std::vector<std::string>{});
  }
}

TEST_F(VersionPackTest, TheLimitsAreInclusive) {
  // The manifest's limit is its exact length: one byte less would cut off the closing brace and
  // make the JSON fail. For the database, 1000 bytes pass here while 1001 are refused under the
  // same limit in the test above.
  const PackLimits limits{.manifest_bytes = manifest_text(fixture_manifest()).size(),
                          .database_bytes = 1000};
  const auto at_limit =
      read_version_pack(pack(fixture_manifest(), std::string(1000, 'x')), destination, limits);
  ASSERT_TRUE(at_limit) << test::error_text_of(at_limit);
  EXPECT_EQ(*at_limit, fixture_manifest());
  EXPECT_EQ(fs::file_size(destination / "Project.db"), 1000u);
}

TEST_F(VersionPackTest, CorruptDataIsRefusedByItsChecksum) {
  std::string bytes = test::read_file(pack(fixture_manifest(), fixture_database(40)));
  const ZipRecord db = zip_layout(bytes).records.at(1);
  // The data starts after the local header's 30 fixed bytes and the name; adding half the packed
  // size lands in its middle. In the second case the data is intact and only the checksum in the
  // central record, at 16, is wrong.
  struct Case {
    const char* what;
    std::size_t at;
  } cases[] = {
      {"a byte of the database's data", db.local_at + 30 + db.name.size() + db.compressed / 2},
      {"the checksum the directory holds", db.at + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string corrupt = bytes;
    // Exclusive or with a value that isn't zero changes the byte whatever it was, so no case can
    // pass through unaltered.
    corrupt[c.at] = static_cast<char>(corrupt[c.at] ^ 0x5A);
    const auto read = read_version_pack(pack_file(corrupt), destination);
    // The message is left open: a changed byte may already break the Deflate stream, before any
    // checksum is compared.
    ASSERT_FALSE(read);
    EXPECT_FALSE(fs::exists(work));
  }
}

TEST_F(VersionPackTest, AnExistingDestinationKeepsItsDatabaseUntilAReadSucceeds) {
  fs::create_directories(destination);
  test::write_file(destination / "Project.db", "the copy before");
  test::write_file(dir / "outside.db", "not the library's");

  // One byte over the limit, so the read fails while an older database stands at the target name.
  const auto refused =
      read_version_pack(pack(fixture_manifest(), std::string(1001, 'x'), "big"), destination,
                        {.manifest_bytes = 1 << 20, .database_bytes = 1000});
  ASSERT_FALSE(refused);
  // Compares names and contents together: the old database is untouched, no partial file lies
  // beside it, and the folder stays because this call didn't make it.
  EXPECT_EQ(test::folder_tree(destination),
            (std::map<std::string, std::string>{{"Project.db", "the copy before"}}));

  // A link standing at the name is replaced, not written through.
  fs::remove(destination / "Project.db");
  fs::create_symlink(dir / "outside.db", destination / "Project.db");
  const auto read = read_version_pack(pack(fixture_manifest(), "new"), destination);
  ASSERT_TRUE(read) << test::error_text_of(read);
  EXPECT_FALSE(fs::is_symlink(destination / "Project.db"));
  EXPECT_EQ(test::folder_tree(destination),
            (std::map<std::string, std::string>{{"Project.db", "new"}}));
  // Writing through the link would have left "new" in this file, outside the destination.
  EXPECT_EQ(test::read_file(dir / "outside.db"), "not the library's");
}

TEST_F(VersionPackTest, AFileThatIsNoPackFileIsNoZip) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A path that exists but isn't a regular file is called no zip, while a missing one keeps the
  // system's own error, so a caller can tell the two apart.
  struct Case {
    const char* what;
    fs::path file;
    std::string message;
  } cases[] = {
      {"a FIFO, which must not make the read wait", dir / "fifo",
       "not a Montaro Resolve version (not a zip)"},
      {"a folder", dir.path(), "not a Montaro Resolve version (not a zip)"},
      {"no file", dir / "missing", "No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = read_version_pack(c.file, destination);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
    EXPECT_FALSE(fs::exists(work));
  }
}

}  // namespace
}  // namespace montaro::checkout
