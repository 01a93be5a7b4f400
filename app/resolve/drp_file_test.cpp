/*
 * Checks reading, path listing and rewriting of .drp archives built in memory, looking at entry
 * order, decoded names, sorted paths and error sentences. The small helpers make entries, which
 * the tests pack into an archive with drp_fixture_bytes. The tests of readable input compare
 * entries or a golden listing, while one table feeds each broken or borderline archive to
 * read_drp, drp_media_paths and rewrite_drp and compares what each says. A rewrite that succeeds
 * is checked here only for the absence of an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "tests/support/test_support.hpp"

// A namespace of its own: the folder's tests build as one unit.
namespace montaro::resolve::drp_file_test {
namespace {

using testing::drp_clip_hex;
using testing::drp_fixture_bytes;
using testing::drp_part;
using testing::drp_project_xml;
using testing::DrpFixtureEntry;

// The path is built from MONTARO_SOURCE_DIR, not from the folder the test happens to run in.
std::string golden(const char* name) {
  return test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/resolve/testdata" / name);
}


// One valid record as hex digits. The broken clips in the table below are made from it, by one
// digit too many, a leading space or other digits in its first eight places.
const std::string k_clip_hex = drp_clip_hex({"D:\\Footage\\Day1", "A001.mov", false});

// A project.xml with one timeline path and one clip.
DrpFixtureEntry project_part() {
  // Both the path and the clip lie below D:\Footage, the folder that footage_table maps, so a
  // rewrite has something to replace in each of its two sweeps.
  return drp_part("project.xml", drp_project_xml({"D:\\Footage\\Day1\\A001.mov"}, {k_clip_hex}));
}

// "b.xml" holding `text`, its headers giving `size` instead.
DrpFixtureEntry claiming(std::string text, std::uint32_t size) {
  DrpFixtureEntry entry = drp_part("b.xml", std::move(text));
  entry.declared_size = size;
  return entry;
}

RemapTable footage_table() { return trim_folder_list({{"D:\\Footage", "E:\\Shared\\Footage"}}); }

// The prefix tells the two sets apart, and as std::set iterates in sorted order, the listing can
// be compared as one text.
std::string listed(const DrpMediaPaths& paths) {
  std::string out;
  for (const std::string& path : paths.timeline_paths) out += "timeline " + path + "\n";
  for (const std::string& path : paths.media_pool_paths) out += "media pool " + path + "\n";
  return out;
}

// The names are neither in alphabetical order nor led by project.xml, so a reader that sorted them
// would fail here.
TEST(DrpRead, EntriesInDirectoryOrder) {
  const std::string bytes =
      drp_fixture_bytes({drp_part("Timelines/b.xml", "<b/>"), project_part(), drp_part("a.xml", ""),
                         drp_part("Caf\x82 \x9A.xml", "caf\xC3\xA9")});
  auto entries = read_drp(bytes);
  // ASSERT ends the test at a failure, since the lines below dereference the result and index four
  // entries.
  ASSERT_TRUE(entries) << entries.error().full_text();
  ASSERT_EQ(entries->size(), 4U);
  EXPECT_EQ((*entries)[0].name, "Timelines/b.xml");
  EXPECT_EQ((*entries)[0].text, "<b/>");
  EXPECT_EQ((*entries)[1].name, "project.xml");
  EXPECT_EQ((*entries)[2].name, "a.xml");
  EXPECT_EQ((*entries)[2].text, "");
  // Not UTF-8, so code page 437: 0x82 is "é", 0x9A "Ü".
  EXPECT_EQ((*entries)[3].name, "Caf\xC3\xA9 \xC3\x9C.xml");
  EXPECT_EQ((*entries)[3].text, "caf\xC3\xA9");
  // Each entry is expected to carry this one time, and an absent time would fail the comparison
  // too.
  const DosDateTime stored{testing::k_fixture_dos_date, testing::k_fixture_dos_time};
  for (const DrpEntry& entry : *entries) EXPECT_EQ(entry.modified, stored) << entry.name;
}

// Paths repeat within an entry and between records, and the second entry gives Z: before A:, so
// both the merging and the sorting of the sets show in the listing.
TEST(DrpMediaPathsOf, EveryEntrySortedWithoutDuplicates) {
  // The first and third records name the same folder and file, so they must give one path between
  // them. The second has a folder that already ends in a backslash, which tries how the folder and
  // file name are joined.
  const std::vector<std::string> clips = {
      drp_clip_hex({"D:\\Footage\\Day1", "A001.mov", false}, true),
      drp_clip_hex({"D:\\", "root.mov", true}),
      drp_clip_hex({"D:\\Footage\\Day1", "A001.mov", true}),
      // Without a file name, or with a folder that isn't text, a record adds nothing.
      drp_clip_hex({"D:\\Footage", std::nullopt, false}),
      drp_clip_hex({"D:\\\xFF", "bad.mov", false}),
  };
  // The paths are written here as XML holds them, with a named reference for the ampersand and a
  // numeric one for a curly apostrophe, and the listing has to show them unescaped.
  const std::string bytes = drp_fixture_bytes({
      drp_part("project.xml",
               drp_project_xml({"D:\\Footage\\Tom &amp; Jerry.mov", "C:\\b&#x2019;s.mov",
                                "D:\\Footage\\Tom &amp; Jerry.mov", ""},
                               clips)),
      drp_part("Timelines/timeline 1.xml",
               "<MediaFilePath>Z:\\last.mov</MediaFilePath>\n<MediaFilePath>A:\\first.mov"
               "</MediaFilePath><MediaFilePath attr=\"1\">hidden.mov</MediaFilePath>\n"
               "<MediaFilePath>unclosed.mov"),
  });
  auto paths = drp_media_paths(bytes);
  ASSERT_TRUE(paths) << paths.error().full_text();
  EXPECT_EQ(listed(*paths), golden("drp_media_paths.txt"));
}

// A claimed size must count neither way. The text of 5000 bytes has to come back whole although
// its headers say 10, and "small" claims 1 << 30 bytes, the entire default budget, which would no
// longer fit after the two texts before it if the claim were charged.
TEST(DrpRead, EntriesLyingAboutTheirSizeGiveTheirText) {
  const std::string bytes = drp_fixture_bytes(
      {project_part(), claiming(std::string(5000, 'x'), 10), claiming("small", 1u << 30)});
  auto entries = read_drp(bytes);
  ASSERT_TRUE(entries) << entries.error().full_text();
  ASSERT_EQ(entries->size(), 3U);
  EXPECT_EQ((*entries)[1].text, std::string(5000, 'x'));
  EXPECT_EQ((*entries)[2].text, "small");
}

// What each reader says of a broken archive. Reading comes before what the texts hold: an
// archive that doesn't read whole is reported as such, whatever its earlier texts are.
TEST(DrpBadInput, EachReaderRefusesWithTheSameSentence) {
  // One archive and the sentence expected from each of the three functions, where an empty one
  // means success. The budget comes last and has a default, so a case that doesn't test it can
  // leave it out.
  struct Case {
    std::string what;
    std::string bytes;
    std::string read_error;  // empty when the archive reads
    std::string paths_error;
    std::string rewrite_error;
    std::uint64_t budget = k_drp_text_budget;
  };
  // The part after the colon is the zip reader's own error, which the opening adds as the cause.
  const std::string not_zip = "not a Resolve project file (not a zip): Not a zip archive";
  const std::string no_project = "not a Resolve project file (no project.xml)";
  const std::string folder = "unexpected folder entry in the project file";
  const std::string bad_text = "bad text in a media path";
  // The text goes into the XML as given, so a broken reference reaches the readers unrepaired.
  const auto with_path = [](std::string text) {
    return drp_fixture_bytes({drp_part("project.xml", drp_project_xml({std::move(text)}, {}))});
  };
  const auto with_clip = [](std::string hex) {
    return drp_fixture_bytes({drp_part("project.xml", drp_project_xml({}, {std::move(hex)}))});
  };
  // The budget cases sit at the limit: 500 and 500 bytes fit a budget of 1000, 500 and 501 don't.
  // Where b.xml claims 10 bytes, 1000 are left after project.xml and its real 5000 exceed them.
  // The numeric references just miss being characters: D800 is the first surrogate, 1114112 is hex
  // 110000, one past the last code point, and hex 100000041 would turn into the letter A if cut to
  // 32 bits. An unclosed element fails only the rewrite, whose sweep needs the closing tag.
  std::vector<Case> cases = {
      {"not a zip", "this is not a zip archive", not_zip, not_zip, not_zip},
      {"a zip's first bytes only", drp_fixture_bytes({project_part()}).substr(0, 40), not_zip,
       not_zip, not_zip},
      {"a folder entry", drp_fixture_bytes({project_part(), drp_part("Timelines/", "")}), folder,
       folder, folder},
      {"a folder entry with a backslash",
       drp_fixture_bytes({drp_part("Media\\", ""), project_part()}), folder, folder, folder},
      {"only Project.xml", drp_fixture_bytes({drp_part("Project.xml", drp_project_xml({}, {}))}),
       no_project, no_project, no_project},
      {"no entries at all", drp_fixture_bytes({}), no_project, no_project, no_project},
      // The zip reader takes no bytes for an archive without entries.
      {"no bytes at all", "", no_project, no_project, no_project},
      {"texts up to the budget",
       drp_fixture_bytes({drp_part("project.xml", std::string(500, 'x')),
                          drp_part("b.xml", std::string(500, 'x'))}),
       "", "", "", 1000},
      {"texts past the budget",
       drp_fixture_bytes({drp_part("project.xml", std::string(500, 'x')),
                          drp_part("b.xml", std::string(501, 'x'))}),
       "b.xml is too large for a project file", "b.xml is too large for a project file",
       "b.xml is too large for a project file", 1000},
      // The sizes an entry claims don't count: its text does, read no further than the budget.
      {"an entry claiming to be small, past the budget",
       drp_fixture_bytes({project_part(), claiming(std::string(5000, 'x'), 10)}),
       "b.xml is too large for a project file", "b.xml is too large for a project file",
       "b.xml is too large for a project file", project_part().text.size() + 1000},
      {"an entry claiming to be small",
       drp_fixture_bytes({project_part(), claiming(std::string(5000, 'x'), 10)}), "", "", ""},
      {"an entry claiming to be large",
       drp_fixture_bytes({project_part(), claiming("small", 1u << 30)}), "", "", ""},
      {"a text that isn't UTF-8",
       drp_fixture_bytes({project_part(), drp_part("notes.xml", "caf\xE9")}),
       "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text"},
      {"a text that isn't UTF-8, named in code page 437",
       drp_fixture_bytes({project_part(), drp_part("Caf\x82.xml", "\xC0\xAF")}),
       "Caf\xC3\xA9.xml is not UTF-8 text", "Caf\xC3\xA9.xml is not UTF-8 text",
       "Caf\xC3\xA9.xml is not UTF-8 text"},
      {"an unclosed path",
       drp_fixture_bytes(
           {drp_part("project.xml", "<MediaFilePath>D:\\Footage\\a.mov</MediaFile>\n")}),
       "", "", "unclosed <MediaFilePath>"},
      {"an unclosed clip",
       drp_fixture_bytes({drp_part("project.xml", "<Clip>" + k_clip_hex + "</clip>")}), "", "",
       "unclosed <Clip>"},
      {"a clip that isn't hex", with_clip("0G"), "", "a media record is not hex",
       "a media record is not hex"},
      {"a clip of odd length", with_clip(k_clip_hex + "0"), "", "a media record is not hex",
       "a media record is not hex"},
      {"a clip with a space", with_clip(" " + k_clip_hex), "", "a media record is not hex",
       "a media record is not hex"},
      {"a clip with another frame", with_clip("00000003" + k_clip_hex.substr(8)), "",
       "a media record has an unknown header", "a media record has an unknown header"},
      {"an unknown reference", with_path("D:\\a&nbsp;b.mov"), "", bad_text, bad_text},
      {"an ampersand alone", with_path("D:\\Tom & Jerry.mov"), "", bad_text, bad_text},
      {"a surrogate", with_path("D:\\&#xD800;.mov"), "", bad_text, bad_text},
      {"a number past Unicode", with_path("D:\\&#1114112;.mov"), "", bad_text, bad_text},
      {"a number past 32 bits", with_path("D:\\&#x100000041;.mov"), "", bad_text, bad_text},
      {"a negative number", with_path("D:\\&#-65;.mov"), "", bad_text, bad_text},
      {"bad text before a text that isn't UTF-8",
       drp_fixture_bytes({drp_part("project.xml", drp_project_xml({"&bad;"}, {"0G"})),
                          drp_part("notes.xml", "\xFF")}),
       "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text"},
      {"bad text without a project.xml",
       drp_fixture_bytes({drp_part("Project.xml", drp_project_xml({"&bad;"}, {})),
                          drp_part("other.xml", "<MediaFilePath>x")}),
       no_project, no_project, no_project},
      // The zip writer writes a name once only.
      {"two entries of one name", drp_fixture_bytes({project_part(), project_part()}), "", "",
       "File already exists"},
      {"two entries of one name, then a text that isn't UTF-8",
       drp_fixture_bytes({project_part(), project_part(), drp_part("notes.xml", "\xFF")}),
       "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text", "notes.xml is not UTF-8 text"},
      {"two entries of one name, then an unclosed path",
       drp_fixture_bytes({project_part(), project_part(), drp_part("b.xml", "<MediaFilePath>")}),
       "", "", "unclosed <MediaFilePath>"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure's output, as the three checks below are shared by the whole
    // table.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(test::error_text_of(read_drp(c.bytes, c.budget)), c.read_error);
    // This call looks into the texts, so it refuses bad references and records that read_drp lets
    // through.
    EXPECT_EQ(test::error_text_of(drp_media_paths(c.bytes, c.budget)), c.paths_error);
    // A rewrite reports a read failure first, then a text that doesn't rewrite, then the writer's
    // own error. Two entries of one name alone give "File already exists", but with an unclosed
    // path after them the path is reported instead.
    EXPECT_EQ(test::error_text_of(rewrite_drp(c.bytes, footage_table(), c.budget)), c.rewrite_error);
  }
}

}  // namespace
}  // namespace montaro::resolve::drp_file_test
