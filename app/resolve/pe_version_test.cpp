/*
 * Checks that the version reader finds the right four numbers in a well-formed program image and
 * gives none for a damaged one. make_pe builds a small valid image in memory from a PeShape, and
 * the Pe it returns keeps the positions of its parts, so that a test can overwrite one field and
 * leave the rest valid. Moving a part in make_pe means moving the Pe offsets with it. The last
 * test takes the same image through a file and through resolve_version.
 */
#include "app/resolve/pe_version.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/resolve/resolve_install.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Low byte first, as the reader's u16 expects; the buffer must already reach `at + 1`.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct PeShape {
  bool pe32_plus = false;
  std::uint32_t file_ms = (19u << 16) | 1;  // 19.1
  std::uint32_t file_ls = (3u << 16) | 7;   // 3.7
  // Also added to the 40 bytes before the value to give the block's length: 48 makes a block of
  // 88, which still fits its 92 bytes of data and so fails only for being shorter than 52.
  std::uint16_t fixed_length = 52;
  std::uint32_t signature = 0xFEEF04BD;
};

// A program image with one section holding a resource tree of one version resource, and where
// its parts sit, for the cases that break them.
struct Pe {
  Bytes bytes;
  static constexpr std::size_t lfanew_at = 0x3C;
  static constexpr std::size_t pe_at = 0x40;
  // Set by make_pe because it depends on the image kind: the data directories start 96 bytes into
  // a PE32 optional header and 112 into a PE32+ one, which puts this at 200 or 216.
  std::size_t resource_directory_at = 0;  // the optional header's entry: address, size
  std::size_t section_at = 0;
  static constexpr std::size_t raw_at = 0x200;  // the section's bytes in the file
  static constexpr std::uint32_t section_address = 0x1000;
  // Offsets inside the section, which is also the resource tree's root.
  static constexpr std::size_t type_entry = 0x10;
  // Each directory takes 24 bytes, a header of 16 and one entry of 8, so the three start at 0,
  // 0x18 and 0x30, and the data entry follows at 0x48.
  static constexpr std::size_t name_directory = 0x18;
  static constexpr std::size_t name_entry = 0x28;
  static constexpr std::size_t language_directory = 0x30;
  static constexpr std::size_t language_entry = 0x40;
  static constexpr std::size_t data_entry = 0x48;
  static constexpr std::size_t block = 0x58;
  // 40 bytes of header, key and padding, then 52 of fixed information: exactly the head that the
  // reader asks for.
  static constexpr std::size_t block_size = 92;
  static constexpr std::size_t section_size = block + block_size;

  std::size_t in_section(std::size_t offset) const { return raw_at + offset; }
};

Pe make_pe(const PeShape& shape = {}) {
  Pe pe;
  Bytes& b = pe.bytes;
  // Some of these zeros are needed as they are: the two after "PE", each directory's count of
  // named entries, and the key's NUL.
  b.assign(Pe::raw_at + Pe::section_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, Pe::lfanew_at, Pe::pe_at);
  b[Pe::pe_at] = 'P';
  b[Pe::pe_at + 1] = 'E';
  const std::size_t coff = Pe::pe_at + 4;
  put16(b, coff, shape.pe32_plus ? 0x8664 : 0x14C);
  put16(b, coff + 2, 1);  // sections
  const std::size_t directories = shape.pe32_plus ? 112 : 96;
  // Room for 16 directories of 8 bytes, so 224 for PE32 and 240 for PE32+; the section table
  // starts right behind.
  const std::uint16_t optional_size = static_cast<std::uint16_t>(directories + 16 * 8);
  put16(b, coff + 16, optional_size);
  const std::size_t optional = coff + 20;
  put16(b, optional, shape.pe32_plus ? 0x20B : 0x10B);
  // The number of data directories stands just before the first of them; the reader needs more
  // than 2 to reach the resource entry.
  put32(b, optional + directories - 4, 16);
  pe.resource_directory_at = optional + directories + 2 * 8;
  put32(b, pe.resource_directory_at, Pe::section_address);
  put32(b, pe.resource_directory_at + 4, Pe::section_size);

  pe.section_at = optional + optional_size;
  const char name[] = ".rsrc";
  std::copy(name, name + 5, b.begin() + static_cast<std::ptrdiff_t>(pe.section_at));
  put32(b, pe.section_at + 8, Pe::section_size);
  put32(b, pe.section_at + 12, Pe::section_address);
  put32(b, pe.section_at + 16, Pe::section_size);
  put32(b, pe.section_at + 20, Pe::raw_at);

  // Type 16, name 1, language 0x409: one id entry each.
  auto directory = [&](std::size_t at, std::uint32_t id, std::uint32_t target) {
    put16(b, pe.in_section(at + 14), 1);
    put32(b, pe.in_section(at + 16), id);
    put32(b, pe.in_section(at + 20), target);
  };
  directory(0, 16, 0x80000000u | Pe::name_directory);
  directory(Pe::name_directory, 1, 0x80000000u | Pe::language_directory);
  directory(Pe::language_directory, 0x409, Pe::data_entry);
  // A data entry holds an address in memory, unlike the directories' offsets, which count from the
  // tree's root: 0x1000 + 0x58 is 0x1058.
  put32(b, pe.in_section(Pe::data_entry), Pe::section_address + Pe::block);
  put32(b, pe.in_section(Pe::data_entry + 4), Pe::block_size);

  const std::size_t v = pe.in_section(Pe::block);
  put16(b, v, static_cast<std::uint16_t>(40 + shape.fixed_length));
  put16(b, v + 2, shape.fixed_length);
  const std::string key = "VS_VERSION_INFO";
  // Fifteen characters end at 36, where the zero fill supplies the NUL, and two more zero bytes
  // bring the value to 40.
  for (std::size_t i = 0; i < key.size(); ++i) put16(b, v + 6 + 2 * i, key[i]);
  put32(b, v + 40, shape.signature);
  put32(b, v + 44, 0x00010000);  // structure version 1.0
  put32(b, v + 48, shape.file_ms);
  put32(b, v + 52, shape.file_ls);
  put32(b, v + 56, (20u << 16) | 2);  // product version 20.2.5.9, never the answer
  put32(b, v + 60, (5u << 16) | 9);
  return pe;
}

TEST(PeVersion, TheFileVersionOfBothImageKindsAndNeverTheProductVersion) {
  EXPECT_EQ(pe_file_version(make_pe().bytes), "19.1.3.7");
  EXPECT_EQ(pe_file_version(make_pe({.pe32_plus = true}).bytes), "19.1.3.7");
  EXPECT_EQ(pe_file_version(make_pe({.file_ms = 0xFFFF0000u, .file_ls = 0x000A0064u}).bytes),
            "65535.0.10.100");
}

TEST(PeVersion, AnythingOutOfPlaceGivesNoVersion) {
  struct Case {
    const char* what;
    std::function<void(Pe&)> spoil;
    PeShape shape{};
  } cases[] = {
      {"no DOS signature", [](Pe& pe) { pe.bytes[0] = 'X'; }},
      {"PE header past the end",
       [](Pe& pe) {
         // Only 8 bytes are left from here, while the signature and COFF header take 24.
         put32(pe.bytes, Pe::lfanew_at, static_cast<std::uint32_t>(pe.bytes.size() - 8));
       }},
      {"PE header at the top of the offset range",
       [](Pe& pe) { put32(pe.bytes, Pe::lfanew_at, 0xFFFFFFF0u); }},
      {"unknown optional header", [](Pe& pe) { put16(pe.bytes, Pe::pe_at + 24, 0x107); }},
      {"too few data directories",
       [](Pe& pe) { put32(pe.bytes, pe.resource_directory_at - 20, 2); }},
      {"no resources", [](Pe& pe) { put32(pe.bytes, pe.resource_directory_at, 0); }},
      {"resources outside every section",
       [](Pe& pe) { put32(pe.bytes, pe.resource_directory_at, 0x9000); }},
      {"section table past the end", [](Pe& pe) { put16(pe.bytes, Pe::pe_at + 6, 0xFFFF); }},
      {"section bytes past the end",
       [](Pe& pe) { put32(pe.bytes, pe.section_at + 20, 0xFFFFFF00u); }},
      {"no version type", [](Pe& pe) { put32(pe.bytes, pe.in_section(Pe::type_entry), 3); }},
      {"version type is no directory",
       [](Pe& pe) { put32(pe.bytes, pe.in_section(Pe::type_entry + 4), Pe::data_entry); }},
      {"root directory points at itself",
       [](Pe& pe) { put32(pe.bytes, pe.in_section(Pe::type_entry + 4), 0x80000000u); }},
      {"name directory points at itself",
       [](Pe& pe) {
         // The third level then reads the name directory again and finds a subdirectory where a
         // data entry is due.
         put32(pe.bytes, pe.in_section(Pe::name_entry + 4), 0x80000000u | Pe::name_directory);
       }},
      {"language directory points at itself",
       [](Pe& pe) {
         put32(pe.bytes, pe.in_section(Pe::language_entry + 4),
               0x80000000u | Pe::language_directory);
       }},
      {"empty name directory",
       [](Pe& pe) { put16(pe.bytes, pe.in_section(Pe::name_directory + 14), 0); }},
      {"subdirectory past the section",
       [](Pe& pe) { put32(pe.bytes, pe.in_section(Pe::name_entry + 4), 0xFFFFFFFFu); }},
      {"data past the section",
       [](Pe& pe) {
         // The address is inside the section but only 8 of the 92 bytes needed are left in it.
         put32(pe.bytes, pe.in_section(Pe::data_entry), Pe::section_address + Pe::section_size - 8);
       }},
      {"data entry shorter than the fixed information",
       [](Pe& pe) { put32(pe.bytes, pe.in_section(Pe::data_entry + 4), 91); }},
      {"block longer than its data",
       [](Pe& pe) { put16(pe.bytes, pe.in_section(Pe::block), 200); }},
      {"another key", [](Pe& pe) { put16(pe.bytes, pe.in_section(Pe::block + 6), 'W'); }},
      {"key without its end", [](Pe& pe) { put16(pe.bytes, pe.in_section(Pe::block + 36), 'X'); }},
      {"fixed information shorter than 52 bytes", nullptr, {.fixed_length = 48}},
      {"wrong signature", nullptr, {.signature = 0xFEEF04BE}},
  };
  for (const Case& c : cases) {
    // A fresh image for each case, so no damage carries over to the next.
    Pe pe = make_pe(c.shape);
    if (c.spoil) c.spoil(pe);
    EXPECT_EQ(pe_file_version(pe.bytes), std::nullopt) << c.what;
  }
}

// The version block ends the image and the reader takes all 92 bytes of it, so even 691 of the 692
// bytes must give none.
TEST(PeVersion, EveryCutOfTheImageGivesNoVersion) {
  const Bytes whole = make_pe({.pe32_plus = true}).bytes;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(pe_file_version(std::span(whole.data(), size)), std::nullopt) << size;
  }
}

TEST(PeVersion, AProgramOnDisk) {
  test::TempDir dir;
  const Bytes image = make_pe().bytes;
  test::write_file(dir / "Resolve.exe", std::string(image.begin(), image.end()));
  EXPECT_EQ(pe_file_version(dir / "Resolve.exe"), "19.1.3.7");
  EXPECT_EQ(pe_file_version(dir / "missing.exe"), std::nullopt);
  // A folder can be opened for reading, so it is the regular-file check that turns it down.
  EXPECT_EQ(pe_file_version(dir.path()), std::nullopt);
  // A program built for this system has no Windows version resource.
  EXPECT_EQ(pe_file_version(fs::path("/bin/sh")), std::nullopt);

  test::EnvGuard exe("MONTARO_RESOLVE_EXE", (dir / "Resolve.exe").string());
  test::EnvGuard version("MONTARO_RESOLVE_VERSION", std::nullopt);
  test::EnvGuard support("MONTARO_RESOLVE_SUPPORT", std::nullopt);
  test::EnvGuard lut("MONTARO_RESOLVE_LUT", std::nullopt);
  test::EnvGuard prefs("MONTARO_RESOLVE_PREFS", std::nullopt);
  EXPECT_EQ(resolve_version(), "19.1.3.7");
  // The program variable still names the same image here, yet with this one set no version is
  // expected.
  test::EnvGuard demo("MONTARO_RESOLVE_PREFS", dir.path().string());
  EXPECT_EQ(resolve_version(), std::nullopt);
}

}  // namespace
}  // namespace montaro::resolve
