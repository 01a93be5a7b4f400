/*
 * Runs the set-aside step on real files in a temporary folder, with a manual clock so the name of
 * the set-aside folder is known beforehand. A shared fixture lays out a destination and a sibling
 * folder outside it, computes the hashes of small contents and passes them in as arriving and
 * known versions. The tests then compare what was reported with what is on disk: which files
 * moved, which stayed, and that links never led a move outside. Two pure helpers, the time stamp
 * and the path check, are tested from tables.
 */
#include "app/pulls/older_copies.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/blobs/sha256_file.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::pulls {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-07 09:15:02 UTC.
constexpr std::chrono::system_clock::time_point run_time{std::chrono::seconds(1741338902)};
// Written out by hand instead of taken from set_aside_stamp, so a mistake in that function can't
// hide in the expected paths.
constexpr std::string_view stamp_name = "2025-03-07 091502 UTC";

// The order of the first three members matters: dest and outside are built from dir, which must
// exist before them. The two are siblings, so a link from one to the other really leaves the
// destination.
struct SettingAside : ::testing::Test {
  test::TempDir dir;
  fs::path dest = dir / "dest";
  fs::path outside = dir / "outside";
  base::ManualClock clock;
  std::string a, b, c_sha;  // SHA-256 of the versions "A", "B", "C"

  void SetUp() override {
    clock.set_system(run_time);
    fs::create_directories(dest);
    fs::create_directories(outside);
    a = sha("A");
    b = sha("B");
    c_sha = sha("C");
  }
  // Hashes the content through a scratch file beside dest, removed again at once, so it doesn't
  // show up in a listing of the destination. A failed hash ends the test at value().
  std::string sha(std::string_view content) {
    test::write_file(dir / "scratch", content);
    auto hex = engine::blobs::sha256_file_hex(dir / "scratch");
    fs::remove(dir / "scratch");
    return hex.value();
  }
  // Holds only while the clock is within the second of run_time; a run in a later second uses
  // another folder.
  fs::path stamp_folder() const { return dest / ".montaro-previous" / stamp_name; }
  base::Result<std::optional<SetAside>> run(std::map<std::string, std::string> arriving,
                                            std::map<std::string, std::set<std::string>> known) {
    // The clock must be passed: the default is the system clock, and the folder name would then
    // change with each run.
    return set_older_copies_aside(dest, std::move(arriving), std::move(known), clock);
  }
};

TEST(SetAsideNames, StampAndPlainPaths) {
  using std::chrono::system_clock;
  // Part seconds are cut off, not rounded: 999 ms past 09:15:02 still gives 091502. The last entry
  // is one second before 2026, which shows the month counted from 0 (11 becomes 12) and the year
  // counted from 1900 put right.
  struct Stamp {
    system_clock::time_point at;
    std::string text;
  } stamps[] = {
      {run_time, "2025-03-07 091502 UTC"},
      {run_time + 999ms, "2025-03-07 091502 UTC"},
      {system_clock::time_point{}, "1970-01-01 000000 UTC"},
      {system_clock::time_point{std::chrono::seconds(1767225599)}, "2025-12-31 235959 UTC"},
  };
  for (const auto& s : stamps) EXPECT_EQ(set_aside_stamp(s.at), s.text);

  // A path is judged part by part: "a..b" passes because only a whole part ".." is refused, while
  // "a//b" and "a/" fail on an empty part. A colon or backslash is refused wherever it stands.
  struct Path {
    std::string path;
    bool plain;
  } paths[] = {
      {"a.txt", true},     {"a/b/c.txt", true},    {".hidden", true},         {"a..b", true},
      {"", false},         {"/etc/passwd", false}, {"a//b", false},           {"a/", false},
      {".", false},        {"./a", false},         {"a/../b", false},         {"..", false},
      {"C:/x", false},     {"C:x", false},         {"a\\b", false},           {"\\\\server\\share\\x", false},
      {"//server/share", false},                   {"a/b:stream", false},
  };
  for (const auto& p : paths) EXPECT_EQ(plain_relative_path(p.path), p.plain) << p.path;
}

// What one run does with one path, depending on what the destination holds for it.
TEST_F(SettingAside, WhatIsSetAside) {
  struct Case {
    std::string name;
    std::function<void(SettingAside&)> lay_out;  // puts things into dest (and outside)
    std::string path;
    // A null function leaves the path out of the known map, which is not the same as an entry with
    // an empty set.
    std::function<std::set<std::string>(SettingAside&)> known;  // none: no entry at all
    bool moved;
  };
  // The usual setting: this PC once held "A" and "B" is arriving, so the file's content on disk
  // decides.
  const auto known_a = [](SettingAside& t) { return std::set<std::string>{t.a}; };
  const Case cases[] = {
      {"untouched copy of a received version", [](auto& t) { test::write_file(t.dest / "a.txt", "A"); }, "a.txt",
       known_a, true},
      {"edited since", [](auto& t) { test::write_file(t.dest / "a.txt", "C"); }, "a.txt", known_a, false},
      {"already the arriving version", [](auto& t) { test::write_file(t.dest / "a.txt", "B"); }, "a.txt", known_a,
       false},
      // It would be moved if the disk were looked at.
      {"arriving version already known", [](auto& t) { test::write_file(t.dest / "a.txt", "A"); }, "a.txt",
       [](auto& t) { return std::set<std::string>{t.a, t.b}; }, false},
      {"never held here", [](auto& t) { test::write_file(t.dest / "a.txt", "A"); }, "a.txt", nullptr, false},
      {"nothing there", [](auto&) {}, "a.txt", known_a, false},
      {"a folder in its place", [](auto& t) { fs::create_directories(t.dest / "a.txt" / "inner"); }, "a.txt",
       known_a, false},
      {"a link in its place",
       [](auto& t) {
         // The target holds the known version "A", so the file would qualify if the link were
         // followed; it stays because the entry itself is not a regular file.
         test::write_file(t.outside / "a.txt", "A");
         fs::create_symlink(t.outside / "a.txt", t.dest / "a.txt");
       },
       "a.txt", known_a, false},
      {"three parts deep", [](auto& t) { test::put_file(t.dest / "x/y/z.txt", "A"); }, "x/y/z.txt", known_a, true},
      {"a link to a folder outside on the way",
       [](auto& t) {
         // Here the last part is a plain file with the known content, and only the link "x" on the
         // way to it stops the lookup.
         test::put_file(t.outside / "y/z.txt", "A");
         fs::create_symlink(t.outside, t.dest / "x");
       },
       "x/y/z.txt", known_a, false},
      {"a path climbing out", [](auto& t) { test::write_file(t.outside / "z.txt", "A"); }, "../outside/z.txt",
       known_a, false},
      {"an absolute path", [](auto& t) { test::write_file(t.outside / "z.txt", "A"); },
       (dir / "outside" / "z.txt").string(), known_a, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link itself and not what it points to, so the links of earlier cases do
    // no harm here.
    fs::remove_all(dest);
    fs::remove_all(outside);
    fs::create_directories(dest);
    fs::create_directories(outside);
    c.lay_out(*this);
    // Taken after the layout and before the run. For a case that moves nothing, the equal listing
    // also proves that no empty set-aside folder was left behind.
    const auto dest_before = test::folder_tree(dest);
    const auto outside_before = test::folder_tree(outside);
    std::map<std::string, std::set<std::string>> known;
    if (c.known) known[c.path] = c.known(*this);
    auto result = run({{c.path, b}}, known);
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    EXPECT_EQ(test::folder_tree(outside), outside_before);
    if (!c.moved) {
      EXPECT_FALSE(result->has_value());
      EXPECT_EQ(test::folder_tree(dest), dest_before);
      continue;
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_EQ((*result)->moved, std::vector<std::string>{c.path});
    EXPECT_EQ((*result)->folder, stamp_folder().string());
    // symlink_status doesn't follow links, so even a dangling link left at the old path would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dest / c.path)));
    EXPECT_EQ(test::read_file(stamp_folder() / c.path), "A");
  }
}

// With no known versions each path is dropped before the destination is opened, although the file
// there differs from the arriving version.
TEST_F(SettingAside, NothingKnownTouchesNothing) {
  test::write_file(dest / "a.txt", "A");
  auto result = run({{"a.txt", b}, {"b.txt", c_sha}}, {});
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  EXPECT_FALSE(fs::exists(dest / ".montaro-previous"));
  EXPECT_EQ(test::read_file(dest / "a.txt"), "A");
}

// Several candidates in path order, each moved or left by its own facts.
TEST_F(SettingAside, SeveralPathsInPathOrder) {
  test::put_file(dest / "b/two.txt", "A");
  test::write_file(dest / "a.txt", "A");
  test::write_file(dest / "c.txt", "C");
  test::write_file(dest / "d.txt", "C");
  // "c.txt" and "d.txt" both hold "C", but only "d.txt" has that version among its known ones. So
  // "c.txt" counts as edited and stays, while "d.txt" moves.
  auto result = run({{"a.txt", b}, {"b/two.txt", b}, {"c.txt", b}, {"d.txt", b}},
                    {{"a.txt", {a}}, {"b/two.txt", {a}}, {"c.txt", {a}}, {"d.txt", {a, c_sha}}});
  ASSERT_TRUE(result.ok()) << result.error().full_text();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->moved, (std::vector<std::string>{"a.txt", "b/two.txt", "d.txt"}));
  // Only files are moved: the folder "b" stays in the destination although its one file has left
  // it.
  EXPECT_EQ(test::folder_tree(dest), (std::map<std::string, std::string>{
                            {".montaro-previous", "folder"},
                            {".montaro-previous/2025-03-07 091502 UTC", "folder"},
                            {".montaro-previous/2025-03-07 091502 UTC/a.txt", "A"},
                            {".montaro-previous/2025-03-07 091502 UTC/b", "folder"},
                            {".montaro-previous/2025-03-07 091502 UTC/b/two.txt", "A"},
                            {".montaro-previous/2025-03-07 091502 UTC/d.txt", "C"},
                            {"b", "folder"},
                            {"c.txt", "C"},
                        }));
}

// Five candidates; a real failure at the third ends the run there.
TEST_F(SettingAside, AFailureStopsTheRunWhereItHappened) {
  struct Case {
    std::string name;
    std::string third;
    std::function<void(SettingAside&)> block;
    std::string error;
    std::size_t moved_before;  // of the five, in order
  };
  // The three obstacles hit different steps: the rename itself, making a folder for the target,
  // and opening the set-aside folder. The last is needed for the first file already, hence 0 moved
  // before it.
  const Case cases[] = {
      {"a folder where the third one goes", "c.txt",
       [](auto& t) { fs::create_directories(t.stamp_folder() / "c.txt" / "inner"); },
       "c.txt: Is a directory (is it open in another program, such as Resolve?)", 2},
      {"a file where the third one's folder goes", "c/c.txt",
       [](auto& t) { test::put_file(t.stamp_folder() / "c", "x"); }, "Not a directory", 2},
      {"the set-aside folder is a link to elsewhere", "c.txt",
       [](auto& t) { fs::create_symlink(t.outside, t.dest / ".montaro-previous"); },
       "Too many levels of symbolic links", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dest);
    fs::remove_all(outside);
    fs::create_directories(outside);
    const std::vector<std::string> five{"a.txt", "b.txt", c.third, "d.txt", "e.txt"};
    std::map<std::string, std::string> arriving;
    std::map<std::string, std::set<std::string>> known;
    for (const auto& p : five) {
      // Each file's content names its path, so a file that ended up under another's name would
      // show.
      test::put_file(dest / p, "A " + p);
      arriving[p] = b;
      known[p] = {sha("A " + p)};
    }
    // The first two obstacles create the stamp folder before the run, so the run must also accept
    // one that is already there.
    c.block(*this);
    auto result = run(arriving, known);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().full_text(), c.error);
    // With 2, "a.txt" and "b.txt" are in the set-aside folder and the other three are untouched:
    // nothing is moved back, and nothing after the failure is tried.
    for (std::size_t i = 0; i < five.size(); ++i) {
      const bool moved = i < c.moved_before;
      EXPECT_EQ(fs::exists(dest / five[i]), !moved) << five[i];
      if (moved) EXPECT_EQ(test::read_file(stamp_folder() / five[i]), "A " + five[i]);
      else EXPECT_EQ(test::read_file(dest / five[i]), "A " + five[i]);
    }
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(SettingAside, TwoRunsInOneSecondShareTheFolder) {
  // Both contents are known versions, so each run finds a file it may move.
  const std::string a2 = sha("A2");
  test::write_file(dest / "a.txt", "A");
  auto first = run({{"a.txt", b}}, {{"a.txt", {a, a2}}});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());

  // 09:15:02.9 still falls in the same second and gives the same folder name.
  clock.advance(900ms);
  test::write_file(dest / "a.txt", "A2");
  auto second = run({{"a.txt", b}}, {{"a.txt", {a, a2}}});
  ASSERT_TRUE(second.ok()) << second.error().full_text();
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ((*second)->folder, (*first)->folder);
  // The file the first run left there is replaced.
  EXPECT_EQ(test::read_file(stamp_folder() / "a.txt"), "A2");
  EXPECT_FALSE(fs::exists(dest / "a.txt"));

  // The next second is a folder of its own.
  clock.advance(100ms);
  test::write_file(dest / "a.txt", "A");
  auto third = run({{"a.txt", b}}, {{"a.txt", {a}}});
  ASSERT_TRUE(third.ok());
  EXPECT_EQ((*third)->folder, (dest / ".montaro-previous" / "2025-03-07 091503 UTC").string());
}

}  // namespace
}  // namespace montaro::pulls
