// The SHA-256 passes of offloading and of answering an offload ask beside `sha256sum` on the same
// files in the same run: one large file and many small ones, each read once before (so all find
// them in the page cache), then hashed by `sha256sum`, by answering (confirm_share_items: each
// asked file reached below the share's folder and hashed through its handle, the process's digest
// cache empty at first; a second answer from the cache is shown beside it) and by offloading
// (delete_if_unchanged, which hashes and compares the same way). Offloading's pass is timed with
// digests that don't match, so it keeps every file, as `sha256sum` does; the deletion that follows
// with the right digests is shown beside it. Goal: at least 2x `sha256sum`'s speed on a CPU with
// SHA instructions, 1x without.
// Sizes: MONTARO_BENCH_LARGE_MIB (2048), MONTARO_BENCH_SMALL_FILES (20000),
// MONTARO_BENCH_SMALL_KIB (4). Data goes to a temporary folder (MONTARO_BENCH_DIR or the
// system's) and is removed at the end.

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/storage/answer_asks.hpp"
#include "app/storage/offload_delete.hpp"
#include "bench/bench_support.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using bench::env_number;
using bench::seconds_since;

namespace {

// Runs the command with its output into `out`; dies when it fails.
double run_into(const std::string& command, const fs::path& out) {
  const auto start = bench::Clock::now();
  const int rc = std::system((command + " > '" + out.string() + "'").c_str());
  const double secs = seconds_since(start);
  if (rc != 0) bench::die("command failed: " + command);
  return secs;
}

// "<hex>  <path>" lines of sha256sum, by path.
std::map<std::string, std::string> digests_of(const fs::path& listing) {
  std::map<std::string, std::string> out;
  std::ifstream in(listing);
  for (std::string line; std::getline(in, line);) {
    if (line.size() > 66) out.emplace(line.substr(66), line.substr(0, 64));
  }
  return out;
}

std::vector<storage::DeleteItem> items_below(const fs::path& root,
                                             const std::map<std::string, std::string>& digests) {
  std::vector<storage::DeleteItem> items;
  for (const auto& [path, sha256] : digests) {
    const fs::path local(path);
    items.push_back({local, sha256, local.lexically_relative(root).string(), fs::file_size(local)});
  }
  return items;
}

// The ask of every file, and the share's last publish listing each with its digest, as the
// answering PC has them.
struct AskedShare {
  std::vector<storage::AskItem> items;
  std::vector<engine::blobs::FileEntry> published;
};
AskedShare asked_share(const std::vector<storage::DeleteItem>& files) {
  AskedShare out;
  for (const storage::DeleteItem& file : files) {
    out.items.push_back({"share:1:1", file.path, file.sha256, file.size});
    out.published.push_back({file.path, file.size, 0, "", file.sha256});
  }
  return out;
}

bool has_sha_instructions() {
  std::ifstream cpu("/proc/cpuinfo");
  std::stringstream text;
  text << cpu.rdbuf();
  return text.str().find(" sha_ni") != std::string::npos;
}

struct Pass {
  const char* name;
  fs::path root;
  std::string files;  // the shell's list of the pass's files
};

}  // namespace

int main() {
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  bench::BenchDir dir("offload");
  const bench::Fixture fixture =
      bench::write_fixture(dir.path(), large_mib, small_files, small_kib);
  const bool sha_ni = has_sha_instructions();
  const double goal = sha_ni ? 2.0 : 1.0;
  std::printf("offload bench: %llu MiB file, %llu files of %llu KiB; SHA instructions: %s\n",
              static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files),
              static_cast<unsigned long long>(small_kib), sha_ni ? "yes" : "no");

  const Pass passes[] = {
      {"large file", fixture.large, "'" + (fixture.large / "big.bin").string() + "'"},
      {"small files", fixture.small, "$(find '" + fixture.small.string() + "' -type f | sort)"},
  };
  bool met = true;
  for (const Pass& pass : passes) {
    const fs::path listing = dir.path() / "listing.txt";
    // The warm-up read: both then hash from memory.
    run_into("find '" + pass.root.string() + "' -type f -print0 | xargs -0 cat", "/dev/null");
    const double tool_secs = run_into("sha256sum " + pass.files, listing);
    std::vector<storage::DeleteItem> items = items_below(pass.root, digests_of(listing));
    const std::size_t count = items.size();

    const AskedShare share = asked_share(items);
    auto answer = [&] {
      const auto start_answer = bench::Clock::now();
      const auto confirmed =
          storage::confirm_share_items(share.items, pass.root.string(), &share.published);
      const double secs = seconds_since(start_answer);
      if (confirmed.size() != count)
        bench::die(std::string(pass.name) + ": a file was not confirmed");
      return secs;
    };
    const double answer_secs = answer();
    const double cached_secs = answer();
    const double answer_ratio = tool_secs / answer_secs;
    met = met && answer_ratio >= goal;
    std::printf(
        "%-12s sha256sum %.3f s, answering's pass %.3f s (%zu files): %.2fx, goal %.0fx %s; "
        "again from the digest cache %.3f s\n",
        pass.name, tool_secs, answer_secs, count, answer_ratio, goal,
        answer_ratio >= goal ? "met" : "missed", cached_secs);

    std::vector<storage::DeleteItem> other = items;
    for (storage::DeleteItem& item : other) item.sha256.assign(64, '0');
    auto start = bench::Clock::now();
    const storage::OffloadCounts kept = storage::delete_if_unchanged(std::move(other));
    const double ours_secs = seconds_since(start);
    if (kept.changed.size() != count) bench::die(std::string(pass.name) + ": a file was deleted");
    start = bench::Clock::now();
    const storage::OffloadCounts deleted = storage::delete_if_unchanged(std::move(items));
    const double delete_secs = seconds_since(start);
    if (deleted.files != count) bench::die(std::string(pass.name) + ": a file was kept");
    const double ratio = tool_secs / ours_secs;
    met = met && ratio >= goal;
    std::printf(
        "%-12s sha256sum %.3f s, offloading's pass %.3f s (%zu files): %.2fx, goal %.0fx %s; "
        "with the deletion %.3f s\n",
        pass.name, tool_secs, ours_secs, count, ratio, goal, ratio >= goal ? "met" : "missed",
        delete_secs);
  }
  std::printf("offload bench: goal %s\n", met ? "met" : "missed");
  return 0;
}
