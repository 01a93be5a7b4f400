// Moving a project folder to another file system: every file copied, its copy checked with
// SHA-256, the old files removed and a link left, against `cp -a` of the same folder followed by
// `sha256sum -c` of the copies, in the same run. The goal is to stay within 1.2x of that pair.
//
// PROJECT_MOVE_BENCH_MIB (1024) in all: one large file and PROJECT_MOVE_BENCH_FILES (5000) small
// ones of PROJECT_MOVE_BENCH_SMALL_KIB (20) each. The new place is /dev/shm (a tmpfs) when there
// is one, else MONTARO_BENCH_DIR's file system, which the output then says.

#include <cstdlib>
#include <iostream>

#include "app/places/folder_move.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

void run_shell(const std::string& command, const char* what) {
  if (std::system(command.c_str()) != 0) die(std::string(what) + " failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

int run() {
  const std::uint64_t total_mib = env_number("PROJECT_MOVE_BENCH_MIB", 1024);
  const std::uint64_t small_files = env_number("PROJECT_MOVE_BENCH_FILES", 5000);
  const std::uint64_t small_kib = env_number("PROJECT_MOVE_BENCH_SMALL_KIB", 20);
  const std::uint64_t small_mib = small_files * small_kib / 1024;
  if (small_mib >= total_mib) die("the small files alone exceed PROJECT_MOVE_BENCH_MIB");
  const std::uint64_t large_mib = total_mib - small_mib;

  BenchDir source("project-move-source");
  const fs::path shm = "/dev/shm";
  std::optional<BenchDir> elsewhere;
  fs::path target_base;
  std::error_code ec;
  if (fs::is_directory(shm, ec)) {
    target_base = shm / ("montaro-project-move-" + platform::random_hex(6));
    fs::create_directories(target_base);
  } else {
    std::cout << "no /dev/shm here: the new place is on MONTARO_BENCH_DIR's file system, "
                 "maybe the same one\n";
    elsewhere.emplace("project-move-target");
    target_base = elsewhere->path();
  }
  struct Cleanup {
    fs::path path;
    bool own;
    ~Cleanup() {
      std::error_code ignored;
      if (own) fs::remove_all(path, ignored);
    }
  } cleanup{target_base, !elsewhere};

  const fs::path project = source.path() / "Project";
  write_fixture(project, large_mib, small_files, small_kib);
  std::cout << "project: " << large_mib << " MiB file + " << small_files << " files of "
            << small_kib << " KiB, " << source.path() << " -> " << target_base << "\n";
  // The sums the pair checks against, made before the clock starts.
  const fs::path sums = source.path() / "sums";
  run_shell(
      "cd " + quoted(project) + " && find . -type f -print0 | xargs -0 sha256sum > " + quoted(sums),
      "sha256sum");

  const fs::path copy = target_base / "copy";
  auto start = Clock::now();
  run_shell("cp -a " + quoted(project) + " " + quoted(copy) + " && cd " + quoted(copy) +
                " && sha256sum -c --quiet " + quoted(sums),
            "cp -a and sha256sum -c");
  const double theirs = seconds_since(start);
  fs::remove_all(copy);

  const fs::path moved = target_base / "Project";
  start = Clock::now();
  auto files = must(places::move_folder_with_links(project, moved), "moving the folder");
  const double ours = seconds_since(start);
  if (files.files != small_files + 1)
    die("the move carried " + std::to_string(files.files) + " files");

  std::cout << "cp -a + sha256sum -c: " << theirs << " s\n"
            << "Montaro's move (copy, SHA-256 of source and copy, remove, link): " << ours << " s, "
            << (static_cast<double>(files.bytes) / (1 << 20)) / ours << " MiB/s\n"
            << "ratio: " << ours / theirs << "x (goal: within 1.2x)\n";
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
