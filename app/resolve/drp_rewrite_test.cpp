/*
 * Builds project archives in memory, runs them through rewrite_drp or self_check_drp and compares
 * what reads back with golden files or with values written out here. The golden tests and the
 * empty-table test share golden_project, and golden_table supplies the folder pairs and the single
 * file that several tests remap with, so a change to either helper changes expected results in
 * more than one place. Results are read again from the rewritten bytes, which makes the checks
 * cover the writer and the reader together. The self-check cases need no rewrite: they pair one
 * source with hand-made copies.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/drp_text.hpp"
#include "app/resolve/media_record.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/resolve/zip_directory.hpp"
#include "tests/support/test_support.hpp"

// A namespace of its own: the folder's tests build as one unit.
namespace montaro::resolve::drp_rewrite_test {
namespace {

using testing::drp_clip_hex;
using testing::drp_fixture_bytes;
using testing::drp_part;
using testing::drp_project_xml;
using testing::DrpFixtureEntry;
using testing::FixtureClip;

// The name is looked up under MONTARO_SOURCE_DIR, so a golden file is read straight from the
// source tree.
std::string golden(const char* name) {
  return test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/resolve/testdata" / name);
}


// Entries without a usable time give a fixed text, so golden files and table cases can compare
// that state like any other time.
std::string time_text(const std::optional<DosDateTime>& stored) {
  if (!stored) return "no time";
  char text[32];
  // The date packs the years since 1980 above bit 9, the month in four bits and the day in five;
  // the time packs hours, minutes and units of two seconds. A time word whose low five bits are 4
  // therefore shows as second 08. The longest result is 19 characters, well inside the buffer.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980u + (stored->date >> 9),
                (stored->date >> 5) & 0x0Fu, stored->date & 0x1Fu, stored->time >> 11u,
                (stored->time >> 5) & 0x3Fu, (stored->time & 0x1Fu) * 2);
  return text;
}

// A failed read is reported here and gives an empty list, so the calling test runs on. Callers
// that index into the result compare its size first with ASSERT_EQ.
std::vector<DrpEntry> must_read(std::string_view bytes) {
  auto entries = read_drp(bytes);
  EXPECT_TRUE(entries) << entries.error().full_text();
  return entries ? std::move(*entries) : std::vector<DrpEntry>();
}

// The result as the golden files show it: counts, kept paths, and every entry of the new archive
// as it reads back.
std::string shown(const DrpRewrite& rewrite) {
  // The counts come from the rewrite result itself, while the entries below are read again from
  // its bytes.
  std::string out = "paths rewritten: " + std::to_string(rewrite.paths_rewritten) +
                    "\nclips rewritten: " + std::to_string(rewrite.clips_rewritten) + "\n";
  for (const std::string& kept : rewrite.kept) out += "kept: " + kept + "\n";
  for (const DrpEntry& entry : must_read(rewrite.bytes)) {
    // No newline is added after a text. A part that ends without one has the next "==" on its last
    // line, so a lost or added final newline shows up in the comparison.
    out += "== " + entry.name + ", " + time_text(entry.modified) + "\n" + entry.text;
  }
  return out;
}

// Deflate, and nothing else, for every entry of an archive.
bool all_deflate(std::string_view bytes) {
  // Method 8 is deflate in the zip format. An unreadable directory counts as a failure; a
  // directory without records would pass.
  const auto records = read_central_directory(bytes);
  if (!records) return false;
  for (const CentralRecord& record : *records) {
    if (record.method != 8) return false;
  }
  return true;
}

// A remap to a folder whose name needs escaping, one to a folder of its own, and one file the
// folder pairs would place wrongly.
RemapTable golden_table() {
  // One source folder is written with a trailing backslash and one without, so both spellings go
  // through trim_folder_list.
  RemapTable table = trim_folder_list(
      {{"D:\\Footage", "E:\\Shared & <Co>\\Footage"}, {"D:\\Audio\\", "E:\\Audio"}});
  // remap_media_record looks files up by path_key of folder and name, so the key has to be built
  // with the same function. The target sits directly in a drive's root, where the mapped folder is
  // "F:\" with its backslash.
  table.files[path_key("D:\\Footage\\Day2\\moved.mov")] = "F:\\moved.mov";
  return table;
}

std::vector<DrpFixtureEntry> golden_project() {
  // The paths cover a plain file, a named reference, a numeric reference outside both folder
  // pairs, the singly mapped file in another letter case, and a mapped folder by itself.
  const std::vector<std::string> paths = {
      "D:\\Footage\\Day1\\A001.mov",
      "D:\\Footage\\Tom &amp; Jerry.mov",
      "C:\\Elsewhere\\b&#x2019;s.mov",
      "d:\\footage\\day2\\MOVED.mov",
      "D:\\Footage",
  };
  // The records cover a folder under a pair, one outside all pairs, the singly mapped file, a
  // folder without a file name, and a file name without a folder. The fourth can only be decided
  // by the folder pairs, and the last has nothing to remap.
  const std::vector<std::string> clips = {
      drp_clip_hex({"D:\\Footage\\Day1", "A001.mov", false}, true),
      drp_clip_hex({"C:\\Other", "x.mov", false}, true),
      drp_clip_hex({"D:\\Footage\\Day2", "moved.mov", false}),
      drp_clip_hex({"D:\\Footage", std::nullopt, false}),
      drp_clip_hex({std::nullopt, "no folder.mov", false}),
  };
  // The line ends are CRLF and the last line has none, both of which must come back as they are.
  // The Note holds a path under a mapped folder but is no MediaFilePath element, so it must stay.
  DrpFixtureEntry timeline =
      drp_part("Timelines/timeline 1.xml",
               "<Timeline>\r\n  <MediaFilePath>D:\\Audio\\mix.wav</MediaFilePath>\r\n"
               "  <Note>D:\\Footage\\not a path element.mov</Note>\r\n</Timeline>");
  timeline.dos_date = (41 << 9) | (13 << 5) | 1;  // a 13th month
  // The last part's name holds the byte 0x82, an e with acute accent in code page 437 and not
  // valid UTF-8 by itself, while its text holds the same letter as UTF-8. Names and texts thus
  // can't be handled as one encoding.
  return {
      drp_part("project.xml", drp_project_xml(paths, clips)),
      timeline,
      drp_part("Caf\x82.xml", "<Notes>caf\xC3\xA9</Notes>\n"),
  };
}

TEST(DrpRewriteGolden, RemapsPathsAndRecordsOnly) {
  const std::string bytes = drp_fixture_bytes(golden_project());
  auto rewrite = rewrite_drp(bytes, golden_table());
  // This has to be an ASSERT: the lines after it dereference the result, which holds no value
  // after a failure.
  ASSERT_TRUE(rewrite) << rewrite.error().full_text();
  EXPECT_EQ(shown(*rewrite), golden("drp_rewrite.txt"));
  EXPECT_TRUE(all_deflate(rewrite->bytes));
}

// Feeds the rewritten archive to drp_media_paths, so the new paths are checked as a later reader
// of the copy gets them, with timeline and media pool paths told apart by a prefix.
TEST(DrpRewriteGolden, MediaPathsOfTheCopy) {
  auto rewrite = rewrite_drp(drp_fixture_bytes(golden_project()), golden_table());
  ASSERT_TRUE(rewrite) << rewrite.error().full_text();
  auto paths = drp_media_paths(rewrite->bytes);
  ASSERT_TRUE(paths) << paths.error().full_text();
  std::string listed;
  for (const std::string& path : paths->timeline_paths) listed += "timeline " + path + "\n";
  for (const std::string& path : paths->media_pool_paths) listed += "media pool " + path + "\n";
  EXPECT_EQ(listed, golden("drp_rewrite_media_paths.txt"));
}

// With nothing to remap the archive comes back compressed again, every text as it was, and
// everything it names is kept.
TEST(DrpRewriteEmptyTable, KeepsEveryTextByteForByte) {
  const std::vector<DrpFixtureEntry> entries = golden_project();
  const std::string bytes = drp_fixture_bytes(entries);
  auto rewrite = rewrite_drp(bytes, RemapTable{});
  ASSERT_TRUE(rewrite) << rewrite.error().full_text();
  EXPECT_EQ(rewrite->paths_rewritten, 0U);
  EXPECT_EQ(rewrite->clips_rewritten, 0U);
  EXPECT_TRUE(all_deflate(rewrite->bytes));
  const std::vector<DrpEntry> before = must_read(bytes);
  const std::vector<DrpEntry> after = must_read(rewrite->bytes);
  // The loop indexes both lists by the entries of the source, so unequal sizes must stop the test
  // here.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].text, before[i].text) << before[i].name;
  }
  // Kept paths are the unescaped ones, in their own spelling. A record contributes its folder
  // alone, which is why "D:\Footage\Day1" stands beside the full path of A001.mov. "D:\Footage"
  // comes from a path and from a record but is one entry of the set; the record without a folder
  // and the path in the Note add nothing.
  const std::set<std::string> kept = {"C:\\Elsewhere\\b\xE2\x80\x99s.mov",
                                      "C:\\Other",
                                      "D:\\Audio\\mix.wav",
                                      "D:\\Footage",
                                      "D:\\Footage\\Day1",
                                      "D:\\Footage\\Day1\\A001.mov",
                                      "D:\\Footage\\Day2",
                                      "D:\\Footage\\Tom & Jerry.mov",
                                      "d:\\footage\\day2\\MOVED.mov"};
  EXPECT_EQ(rewrite->kept, kept);
}

TEST(DrpRewriteRecords, CompressedRecordStaysCompressed) {
  // The third value of the clip asks for a compressed record. Its folder lies under the
  // "D:\Footage" pair, and its file has no entry of its own in the table.
  const std::string bytes = drp_fixture_bytes({drp_part(
      "project.xml", drp_project_xml({}, {drp_clip_hex({"D:\\Footage\\Day1", "A.mov", true})}))});
  auto rewrite = rewrite_drp(bytes, golden_table());
  ASSERT_TRUE(rewrite) << rewrite.error().full_text();
  EXPECT_EQ(rewrite->clips_rewritten, 1U);
  const auto texts = element_texts(must_read(rewrite->bytes).at(0).text, "Clip");
  ASSERT_EQ(texts.size(), 1U);
  auto record = decode_hex_media_record(texts[0]);
  ASSERT_TRUE(record) << record.error().full_text();
  EXPECT_EQ(record->flag, k_payload_zstd);
  auto path = media_record_path(record->payload);
  ASSERT_TRUE(path);
  // Day1 is carried over behind the new folder. Inside a record the folder is no XML text, so "&"
  // and "<" stand there unescaped.
  EXPECT_EQ(path->folder, "E:\\Shared & <Co>\\Footage\\Day1");
  EXPECT_EQ(path->file_name, "A.mov");
}

// Reading gives a time only when the stored one is real; writing keeps it exactly, and puts
// 1980-01-01 00:00:00 where there was none. The zone this runs in must not move a time, not
// even one in the hour that summer time skips there.
TEST(DrpRewriteTimes, StoredTimesAreKept) {
  // The zone is set before anything is read or written, and tzset makes the C library take it up.
  // The second case is 02:30 on the day the clocks in Berlin jump from 02:00 to 03:00, which a
  // detour through local time would move.
  const test::EnvGuard zone("TZ", "Europe/Berlin");
  ::tzset();
  struct Case {
    std::uint16_t date;
    std::uint16_t time;
    std::string read;  // as read from the source
    std::string written;
  };
  // Packs without checking ranges, so impossible dates can be built too: 2021-04-12 is 41 * 512 +
  // 4 * 32 + 12 = 21132, and month 13 still fits its four bits.
  const auto date = [](unsigned year, unsigned month, unsigned day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  };
  // The last value counts units of two seconds: 29 is second 58, the last valid one, and 30 would
  // be second 60.
  const auto clock = [](unsigned hour, unsigned minute, unsigned halves) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | halves);
  };
  const std::string epoch = "1980-01-01 00:00:00";
  // The valid cases include a leap day and 2107, the last year seven bits can hold. The refused
  // ones each break one limit, among them 29 February 2100, as a century not divisible by 400 is
  // no leap year. A stored 1980-01-01 midnight is a real time, unlike the all-zero pair, whose
  // month and day are 0; after writing, the two look the same.
  const std::vector<Case> cases = {
      {date(2021, 4, 12), clock(10, 30, 4), "2021-04-12 10:30:08", "2021-04-12 10:30:08"},
      {date(2023, 3, 26), clock(2, 30, 0), "2023-03-26 02:30:00", "2023-03-26 02:30:00"},
      {date(2020, 2, 29), clock(23, 59, 29), "2020-02-29 23:59:58", "2020-02-29 23:59:58"},
      {date(2107, 12, 31), clock(0, 0, 0), "2107-12-31 00:00:00", "2107-12-31 00:00:00"},
      {date(1980, 1, 1), clock(0, 0, 0), epoch, epoch},
      {0, 0, "no time", epoch},
      {date(2021, 2, 29), clock(12, 0, 0), "no time", epoch},
      {date(2100, 2, 29), clock(12, 0, 0), "no time", epoch},
      {date(2021, 4, 31), clock(12, 0, 0), "no time", epoch},
      {date(2021, 13, 1), clock(12, 0, 0), "no time", epoch},
      {date(2021, 4, 0), clock(12, 0, 0), "no time", epoch},
      {date(2021, 4, 12), clock(24, 0, 0), "no time", epoch},
      {date(2021, 4, 12), clock(12, 60, 0), "no time", epoch},
      {date(2021, 4, 12), clock(12, 0, 30), "no time", epoch},
  };
  // The project part comes first, which is why case i is entry i + 1 in the checks below.
  std::vector<DrpFixtureEntry> entries = {drp_part("project.xml", "<x/>")};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    entries.push_back(drp_part("t" + std::to_string(i) + ".xml", ""));
    entries.back().dos_date = cases[i].date;
    entries.back().dos_time = cases[i].time;
  }
  const std::string bytes = drp_fixture_bytes(entries);
  auto rewrite = rewrite_drp(bytes, RemapTable{});
  ASSERT_TRUE(rewrite) << rewrite.error().full_text();
  const std::vector<DrpEntry> before = must_read(bytes);
  const std::vector<DrpEntry> after = must_read(rewrite->bytes);
  ASSERT_EQ(before.size(), cases.size() + 1);
  ASSERT_EQ(after.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(time_text(before[i + 1].modified), cases[i].read) << i;
    EXPECT_EQ(time_text(after[i + 1].modified), cases[i].written) << i;
  }
}

// A copy whose remapped texts outgrow the budget no longer reads as a project file.
TEST(DrpRewriteBudget, CopyPastTheBudgetFailsItsCheck) {
  const std::string xml = drp_project_xml({"D:\\Footage\\a.mov"}, {});
  const std::string bytes = drp_fixture_bytes({drp_part("project.xml", xml)});
  // The budget is exactly the source's size. The second check shows that the source fits it, so
  // the failure of the first comes from the longer target folder alone.
  EXPECT_EQ(test::error_text_of(rewrite_drp(bytes, golden_table(), xml.size())),
            "project.xml is too large for a project file");
  EXPECT_EQ(test::error_text_of(rewrite_drp(bytes, RemapTable{}, xml.size())), "");
}

TEST(DrpSelfCheck, RefusesEveryChangeButFoldersInMediaLines) {
  // moved_a differs from clip_a in the folder alone, the one change a record may have; clip_b
  // differs from clip_a in the file name alone.
  const std::string clip_a = drp_clip_hex({"D:\\Footage", "a.mov", false});
  const std::string clip_b = drp_clip_hex({"D:\\Footage", "b.mov", false});
  const std::string moved_a = drp_clip_hex({"E:\\Footage", "a.mov", false});
  // Each argument becomes one line of the project, so a case can change one line and leave the
  // others as they are.
  const auto project = [](const std::string& clips_line, const std::string& mixed_line,
                          const std::string& path_line, const std::string& name_line) {
    return "<?xml version=\"1.0\"?>\n<SM_Project>\n" + clips_line + "\n" + mixed_line + "\n" +
           path_line + "\n" + name_line + "\n</SM_Project>";
  };
  const std::string clips = "<Clip>" + clip_a + "</Clip><Clip>" + clip_b + "</Clip>";
  // A record and a path share this line, so the case that drops the path can keep the record and
  // reach the count of paths.
  const std::string mixed = "<Clip>" + clip_b + "</Clip><MediaFilePath>D:\\x.mov</MediaFilePath>";
  const std::string path = "<MediaFilePath>D:\\y.mov</MediaFilePath>";
  const std::string name = "<Name>Episode</Name>";
  const std::string source_xml = project(clips, mixed, path, name);
  // A second part is there so that cases can drop, rename or swap parts without touching the
  // project's text.
  const std::string source =
      drp_fixture_bytes({drp_part("project.xml", source_xml), drp_part("b.xml", "b")});
  const auto copy = [](std::string xml, std::string second = "b.xml") {
    return drp_fixture_bytes(
        {drp_part("project.xml", std::move(xml)), drp_part(std::move(second), "b")});
  };
  struct Case {
    std::string what;
    std::string copy;
    std::string error;
  };
  // An empty error means that the copy is accepted. The accepted path changes its folder and its
  // file name, so a path's new value isn't compared, whereas a record must keep its file name and
  // its compression: packing the same folder and name with zstd is refused. The "zz" case shows
  // the record decoder's own error coming through without the self-check prefix.
  const std::vector<Case> cases = {
      {"the same texts", source, ""},
      {"a folder moved in a record and a path",
       copy(project("<Clip>" + moved_a + "</Clip><Clip>" + clip_b + "</Clip>", mixed,
                    "<MediaFilePath>E:\\anything.mov</MediaFilePath>", name)),
       ""},
      {"a part missing", drp_fixture_bytes({drp_part("project.xml", source_xml)}),
       "self-check: the parts of the copy differ"},
      {"a part renamed", copy(source_xml, "c.xml"), "self-check: the parts of the copy differ"},
      {"parts swapped",
       drp_fixture_bytes({drp_part("b.xml", "b"), drp_part("project.xml", source_xml)}),
       "self-check: the parts of the copy differ"},
      {"a line more", copy(source_xml + "\n"), "self-check: project.xml changed length"},
      {"a line changed", copy(project(clips, mixed, path, "<Name>Episode 2</Name>")),
       "self-check: an unexpected change in project.xml"},
      {"a carriage return added", copy(project(clips, mixed, path, name + "\r")),
       "self-check: an unexpected change in project.xml"},
      {"a record's file name changed",
       copy(project("<Clip>" + clip_b + "</Clip><Clip>" + clip_b + "</Clip>", mixed, path, name)),
       "self-check: a media record changed beyond its folder"},
      {"a record compressed",
       copy(project("<Clip>" + drp_clip_hex({"D:\\Footage", "a.mov", true}) + "</Clip><Clip>" +
                        clip_b + "</Clip>",
                    mixed, path, name)),
       "self-check: a media record changed beyond its folder"},
      {"a record gone", copy(project("<Clip>" + clip_a + "</Clip>", mixed, path, name)),
       "self-check: media records changed in number"},
      {"a record that isn't hex",
       copy(project("<Clip>" + clip_a + "</Clip><Clip>zz</Clip>", mixed, path, name)),
       "a media record is not hex"},
      {"a path gone", copy(project(clips, "<Clip>" + clip_b + "</Clip>", path, name)),
       "self-check: timeline paths changed in number"},
      {"a copy that isn't a zip", "garbage",
       "not a Resolve project file (not a zip): Not a zip archive"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::error_text_of(self_check_drp(source, c.copy)), c.error) << c.what;
  }
}

}  // namespace
}  // namespace montaro::resolve::drp_rewrite_test
