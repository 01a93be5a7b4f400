// Publishing speed beside the standard tools, on the same data in the same run:
//   one large file: publish (BLAKE3 + SHA-256) against `openssl dgst -sha256`;
//   many small files: publish against `xargs -P <cores> sha256sum`;
//   an unchanged re-publish of the small files; and the peak memory of this process.
// Sizes: MONTARO_BENCH_LARGE_MIB (2048), MONTARO_BENCH_SMALL_FILES (20000),
// MONTARO_BENCH_SMALL_KIB (4). Data goes to a temporary folder (MONTARO_BENCH_DIR or the system's)
// and is removed at the end.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.hpp"
#include "engine/engine.hpp"
#include "platform/platform.hpp"

namespace fs = std::filesystem;
using namespace montaro;
using Clock = std::chrono::steady_clock;
using bench::BenchDir;
using bench::env_number;

namespace {

// Bytes that no compressor or deduplicating file system shortcuts.
void fill(std::vector<char>& buf, std::uint64_t& state) {
  // The state is passed by reference and carries on from call to call, so successive buffers hold
  // different bytes. Only whole 8-byte words are written, which covers both callers because their
  // buffers are multiples of 1 KiB.
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(buf.data() + i, &state, 8);
  }
}

void write_random_file(const fs::path& path, std::uint64_t size, std::uint64_t seed) {
  // At most 1 MiB is held at a time, so a multi-gigabyte file doesn't raise the peak memory
  // reported at the end.
  std::vector<char> buf(std::min<std::uint64_t>(size, 1 << 20));
  std::ofstream out(path, std::ios::binary);
  // A zero state would stay zero through every shift and xor and give a file of zeros; setting the
  // low bit rules that out.
  std::uint64_t state = seed | 1;
  for (std::uint64_t left = size; left > 0;) {
    fill(buf, state);
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buf.size()));
    out.write(buf.data(), n);
    left -= static_cast<std::uint64_t>(n);
  }
}

// Wall time, including the start of the shell. A non-zero status ends the benchmark, so a tool
// that failed early can't pass for a fast one.
double run_command(const std::string& command) {
  auto start = Clock::now();
  int rc = std::system(command.c_str());
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return secs;
}

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The snapshot is kept with the time so that a later publish can be given it as the previous
// state.
struct Published {
  engine::blobs::Snapshot snapshot;
  double secs = 0;
};

// An empty `prev` means a first publish; a snapshot makes it a re-publish. The clock stops before
// the result is checked or moved.
Published publish(engine::TransferEngine& eng, const fs::path& folder,
                  const std::optional<engine::blobs::Snapshot>& prev) {
  auto start = Clock::now();
  auto snap = engine::publish_collection(std::chrono::nanoseconds(0), std::nullopt, eng, "bench", folder,
                                         std::nullopt, prev);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (!snap) {
    std::fprintf(stderr, "publish failed: %s\n", snap.error().full_text().c_str());
    std::exit(1);
  }
  return {std::move(*snap), secs};
}

// Callers do this outside the timed part, so opening the store and generating the key don't count.
// The engine takes the store over.
std::unique_ptr<engine::TransferEngine> make_engine(const fs::path& store) {
  auto opened = engine::blobs::BlobStore::open(store);
  if (!opened) {
    std::fprintf(stderr, "store: %s\n", opened.error().full_text().c_str());
    std::exit(1);
  }
  return std::make_unique<engine::TransferEngine>(engine::blobs::NodeKey::generate(),
                                                  std::move(*opened));
}

// Both figures must be rates, where higher is better: 950 against 1000 gives 0.95 and meets a
// target of 0.90. Passing seconds would turn the verdict round.
void line(const char* what, double ours, double theirs, const char* unit, double target) {
  double ratio = ours / theirs;
  std::printf("%-34s %10.1f %-7s tool %10.1f %-7s ratio %5.2f  target >= %.2f  %s\n", what, ours, unit, theirs,
              unit, ratio, target, ratio >= target ? "met" : "MISSED");
}

}  // namespace

int main() {
  const std::uint64_t large_mib = env_number("MONTARO_BENCH_LARGE_MIB", 2048);
  const std::uint64_t small_files = env_number("MONTARO_BENCH_SMALL_FILES", 20000);
  const std::uint64_t small_kib = env_number("MONTARO_BENCH_SMALL_KIB", 4);
  // hardware_concurrency may return 0 when the count is unknown, and `xargs -P 0` would start as
  // many processes as it can.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  BenchDir dir("publish-bench");
  std::printf("publish benchmark in %s (%u cores)\n", dir.path().c_str(), cores);

  // One large file. Both sides read it from the page cache; the best of two runs counts.
  fs::create_directories(dir.path() / "large");
  fs::path large = dir.path() / "large" / "clip.mov";
  write_random_file(large, large_mib << 20, 0x9E3779B97F4A7C15ull);
  // Larger than any real run, so the first round's time always replaces it in std::min.
  double openssl_secs = 1e9;
  double ours_large_secs = 1e9;
  for (int round = 0; round < 2; ++round) {
    openssl_secs = std::min(openssl_secs, run_command("openssl dgst -sha256 " + quote(large) + " > /dev/null"));
    // A new store for each round, so the second publish doesn't meet the content stored by the
    // first.
    auto eng = make_engine(dir.path() / ("store-large-" + std::to_string(round)));
    ours_large_secs = std::min(ours_large_secs, publish(*eng, dir.path() / "large", std::nullopt).secs);
  }
  double mib = static_cast<double>(large_mib);
  fs::remove(large);

  // Many small files in folders of 200.
  fs::path small = dir.path() / "small";
  std::vector<char> buf(small_kib << 10);
  // One state runs through all the files, so their contents differ from one another.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  for (std::uint64_t i = 0; i < small_files; ++i) {
    fs::path sub = small / ("d" + std::to_string(i / 200));
    // The first file of each group makes its folder: 399 still goes into d1, 400 creates d2.
    if (i % 200 == 0) fs::create_directories(sub);
    fill(buf, state);
    std::ofstream(sub / ("f" + std::to_string(i) + ".bin"), std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  // Batches of 500 give xargs something to spread over the cores: 20000 files make 40 batches.
  const std::string sha256sum_cmd = "cd " + quote(small) + " && find . -type f -print0 | xargs -0 -n 500 -P " +
                                    std::to_string(cores) + " sha256sum > /dev/null";
  double sha256sum_secs = 1e9;
  double ours_small_secs = 1e9;
  double republish_secs = 1e9;
  std::uint64_t reused = 0;
  for (int round = 0; round < 2; ++round) {
    sha256sum_secs = std::min(sha256sum_secs, run_command(sha256sum_cmd));
    auto eng = make_engine(dir.path() / ("store-small-" + std::to_string(round)));
    auto first = publish(*eng, small, std::nullopt);
    ours_small_secs = std::min(ours_small_secs, first.secs);
    // Same engine, same store and untouched files, with the first snapshot as the previous state,
    // so this times the unchanged case.
    auto again = publish(*eng, small, first.snapshot);
    republish_secs = std::min(republish_secs, again.secs);
    // Overwritten each round, so the count printed is the last round's, not a sum.
    reused = again.snapshot.stats.reused_files;
  }
  double n = static_cast<double>(small_files);

  double peak_mib = static_cast<double>(bench::peak_kib()) / 1024.0;

  std::printf("\n");
  line("large file (MiB/s) vs openssl", mib / ours_large_secs, mib / openssl_secs, "MiB/s", 0.9);
  line("small files (files/s) vs sha256sum", n / ours_small_secs, n / sha256sum_secs, "files/s", 0.7);
  // There is no tool to compare with, so the target is an absolute rate: 20000 files have to
  // finish within 0.2 s.
  std::printf("%-34s %10.0f files/s (reused %llu of %llu)  target >= 100000  %s\n", "unchanged re-publish",
              n / republish_secs, static_cast<unsigned long long>(reused), static_cast<unsigned long long>(small_files),
              n / republish_secs >= 100000 ? "met" : "MISSED");
  // Here lower is better, so the comparison runs the other way from the rates above.
  std::printf("%-34s %10.1f MiB  target <= 64  %s\n", "peak memory (this process)", peak_mib,
              peak_mib <= 64 ? "met" : "MISSED");
  std::printf("sizes: %llu MiB; %llu files of %llu KiB\n", static_cast<unsigned long long>(large_mib),
              static_cast<unsigned long long>(small_files), static_cast<unsigned long long>(small_kib));
  // A missed target is only printed; it doesn't change the exit status.
  return 0;
}
