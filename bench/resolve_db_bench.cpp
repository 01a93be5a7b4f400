// Reading a large Resolve project's summary against sqlite3 selecting the same columns of the
// same file: Montaro also checks the layout and decodes every media record, and aims to stay
// within 2x. Then the marker writer's reading side: every clip's marker row found by its owner
// and its markers decoded, against sqlite3 selecting the same blobs, again within 2x.
//
// RESOLVE_BENCH_CLIPS (10000) clips, each with five markers, and as many timeline items.

#include <algorithm>
#include <iostream>
#include <vector>

#include "app/resolve/clip_marker_writer.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/testing/project_fixture.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

using resolve::testing::FixtureClip;
using resolve::testing::FixtureMarker;

constexpr int k_runs = 5;

int run() {
  const std::uint64_t clips = env_number("RESOLVE_BENCH_CLIPS", 10000);
  BenchDir dir("resolve-db");
  const fs::path file = dir.path() / "Project.db";
  resolve::testing::ProjectFixture project;
  project.layout = resolve::testing::FixtureLayout::writers;
  for (std::uint64_t i = 0; i < clips; ++i) {
    const std::string day = "D:\\Footage\\Day" + std::to_string(i % 20);
    const std::string name = "A" + std::to_string(i) + "_C001_0412AB.mov";
    // Resolve keeps most records as they are and compresses the larger ones.
    (i % 4 == 0 ? project.audio : project.video).push_back({day, name, i % 3 == 0});
    project.timeline_paths.push_back(day + "\\" + name);
    std::vector<FixtureMarker> markers;
    for (int m = 0; m < 5; ++m) {
      markers.push_back({static_cast<std::int64_t>(i * 100 + m * 24), "Check the focus here",
                         "Note " + std::to_string(10 + m), static_cast<unsigned>(m)});
    }
    project.media_pool.push_back("clip-" + std::to_string(i));
    project.markers.push_back({project.media_pool.back(), std::move(markers)});
  }
  must(resolve::testing::write_project_db(file, project), "writing the project");
  std::cout << "project: " << clips << " clips, " << clips * 5 << " markers, "
            << fs::file_size(file) / 1024 << " KiB\n";

  const std::string sql =
      "SELECT ProjectName, ProjectVersion, SysId FROM SM_Project;"
      "SELECT Clip FROM BtVideoInfo WHERE Clip IS NOT NULL;"
      "SELECT Clip FROM BtAudioInfo WHERE Clip IS NOT NULL;"
      "SELECT MediaFilePath FROM Sm2TiItem WHERE MediaFilePath IS NOT NULL AND MediaFilePath <> "
      "'';";
  std::vector<double> ours, theirs;
  std::size_t paths = 0;
  for (int i = 0; i < k_runs; ++i) {
    auto start = Clock::now();
    auto summary = must(resolve::project_summary(file), "the summary");
    ours.push_back(seconds_since(start));
    paths = summary.media_pool_paths.size() + summary.timeline_paths.size();

    start = Clock::now();
    auto sqlite = must(platform::start_process({.program = "sqlite3",
                                                .arguments = {"-readonly", file.string(), sql},
                                                .input = platform::Stdio::null,
                                                .output = platform::Stdio::null}),
                       "starting sqlite3");
    const auto status = must(sqlite.wait(), "sqlite3");
    if (!status.success()) die("sqlite3 failed");
    theirs.push_back(seconds_since(start));
  }
  const double a = median_of(ours), b = median_of(theirs);
  std::printf("project_summary: %.1f ms (%zu paths)\nsqlite3 same columns: %.1f ms\n", a * 1000,
              paths, b * 1000);
  std::printf("ratio (Montaro / sqlite3): %.2f; goal: within 2x, %s\n", a / b,
              a / b <= 2.0 ? "met" : "NOT met");

  // The marker writer reads one clip's row after another through one statement, inside the
  // copy's transaction, as it does before writing each clip's markers.
  const std::string marker_sql =
      "SELECT FieldsBlob FROM BtLockableBlob WHERE DbType = 'Sm2MpItemLockableBlob';";
  std::vector<double> marker_ours, marker_theirs;
  std::size_t markers_read = 0;
  for (int i = 0; i < k_runs; ++i) {
    auto start = Clock::now();
    auto db = must(resolve::open_project_db_read_only(file), "opening the project");
    auto transaction = must(sqlite::Transaction::begin(db), "the transaction");
    auto reader = must(resolve::ClipMarkerReader::prepare(db), "the marker reader");
    markers_read = 0;
    for (const std::string& clip : project.media_pool) {
      markers_read += must(reader.read(clip), "a clip's markers").markers.size();
    }
    transaction.rollback();
    marker_ours.push_back(seconds_since(start));

    start = Clock::now();
    auto sqlite =
        must(platform::start_process({.program = "sqlite3",
                                      .arguments = {"-readonly", file.string(), marker_sql},
                                      .input = platform::Stdio::null,
                                      .output = platform::Stdio::null}),
             "starting sqlite3");
    const auto status = must(sqlite.wait(), "sqlite3");
    if (!status.success()) die("sqlite3 failed");
    marker_theirs.push_back(seconds_since(start));
  }
  const double c = median_of(marker_ours), d = median_of(marker_theirs);
  std::printf(
      "clip markers read and decoded: %.1f ms (%zu markers of %zu clips)\n"
      "sqlite3 same blobs: %.1f ms\n",
      c * 1000, markers_read, project.media_pool.size(), d * 1000);
  std::printf("ratio (Montaro / sqlite3): %.2f; goal: within 2x, %s\n", c / d,
              c / d <= 2.0 ? "met" : "NOT met");
  std::printf("peak memory: %ld MiB\n", peak_kib() / 1024);
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
