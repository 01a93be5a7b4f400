#pragma once
// .drp project files made for tests and benchmarks: zip archives written with libzip, then given
// their stored times and sizes byte by byte here, apart from the reader and writer under test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/testing/project_fixture.hpp"

namespace montaro::resolve::testing {

// 2021-04-12 10:30:08 as a zip entry stores it.
inline constexpr std::uint16_t k_fixture_dos_date = (41 << 9) | (4 << 5) | 12;
inline constexpr std::uint16_t k_fixture_dos_time = (10 << 11) | (30 << 5) | 4;

struct DrpFixtureEntry {
  std::string name;  // stored as given, bytes that aren't UTF-8 included
  std::string text;
  std::uint16_t dos_date = k_fixture_dos_date;
  std::uint16_t dos_time = k_fixture_dos_time;
  // Written as the entry's size in place of the text's real one.
  std::optional<std::uint32_t> declared_size;
};

// An entry with the usual time and its real size.
DrpFixtureEntry drp_part(std::string name, std::string text);

// The archive of these entries in this order, each compressed with Deflate.
std::string drp_fixture_bytes(const std::vector<DrpFixtureEntry>& entries);

// A "<Clip>" element's text: the clip's media record in hexadecimal, lower case unless asked.
std::string drp_clip_hex(const FixtureClip& clip, bool upper_case = false);

// A project.xml text shaped like an export: one line per timeline item with its
// "<MediaFilePath>" text as given (so escaping stays the test's), one line per "<Clip>" text.
std::string drp_project_xml(const std::vector<std::string>& path_texts,
                            const std::vector<std::string>& clip_texts);

}  // namespace montaro::resolve::testing
