// Peak memory of the .drp readers and the rewrite on an archive whose texts reach the 1 GiB a
// project file may hold, against `unzip -p` and `cp` of the same file. Each measurement runs in a
// process of its own, forked once the file's bytes are in memory, so every figure includes those
// bytes (the caller holds them) and nothing an earlier measurement left behind.
//
// DRP_BENCH_MIB (1023) MiB of text: a project.xml of a quarter of it and timelines of 64 MiB, a
// timeline item and a media pool clip in every block of about a KiB.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

using resolve::testing::drp_clip_hex;
using resolve::testing::drp_part;

constexpr std::uint64_t k_mib = 1 << 20;

// An entry's text of at most `size` bytes, in blocks numbered from `first`.
std::string drp_bench_text(std::uint64_t size, std::uint64_t& first) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SM_Project>\n";
  const std::string filler =
      "    <Sm2TiVideoClip><Start>86400</Start><Duration>240</Duration><Track>1</Track>"
      "<Enabled>true</Enabled><Speed>1.0</Speed></Sm2TiVideoClip>\n";
  const std::string end = "</SM_Project>\n";
  while (true) {
    const std::uint64_t i = first++;
    const std::string folder = "D:\\Footage\\Day" + std::to_string(i % 20);
    const std::string name = "A" + std::to_string(i) + "_C001_0412AB.mov";
    std::string block = "    <Sm2TiVideoClip><MediaFilePath>" + folder + "\\" + name +
                        "</MediaFilePath></Sm2TiVideoClip>\n    <SM_MediaPoolClip><Clip>" +
                        drp_clip_hex({folder, name, i % 50 == 0}) + "</Clip></SM_MediaPoolClip>\n";
    while (block.size() < 1024) block += filler;
    if (text.size() + block.size() + end.size() > size) break;
    text += block;
  }
  return text + end;
}

// Writes the archive from a process of its own, so its texts never count here.
void drp_bench_write(const fs::path& file, std::uint64_t text_bytes) {
  const pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    std::vector<resolve::testing::DrpFixtureEntry> entries;
    std::uint64_t block = 0;
    entries.push_back(drp_part("project.xml", drp_bench_text(text_bytes / 4, block)));
    std::uint64_t left = text_bytes - entries[0].text.size();
    for (int n = 1; left >= 4096; ++n) {
      const std::uint64_t size = std::min<std::uint64_t>(left, 64 * k_mib);
      entries.push_back(drp_part("SeqContainer/timeline " + std::to_string(n) + ".xml",
                                 drp_bench_text(size, block)));
      left -= entries.back().text.size();
    }
    const std::string bytes = resolve::testing::drp_fixture_bytes(entries);
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("writing the archive");
  }
}

// A program's own peak memory, as /usr/bin/time measures it, its output thrown away.
long drp_bench_program_kib(const std::string& command, const fs::path& report) {
  const std::string line =
      "/usr/bin/time -f %M -o '" + report.string() + "' " + command + " >/dev/null";
  if (std::system(line.c_str()) != 0) die(command + " failed");
  std::ifstream in(report);
  long kib = 0;
  if (!(in >> kib)) die("no peak memory from /usr/bin/time");
  return kib;
}

// One measurement in a forked process: its time and its peak, printed by itself.
template <class Work>
void drp_bench_measure(const char* what, Work work) {
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) die("fork");
  if (child == 0) {
    const auto start = Clock::now();
    const std::string result = work();
    std::printf("%-34s %7.1f s, peak %6ld MiB  (%s)\n", what, seconds_since(start),
                peak_kib() / 1024, result.c_str());
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die(std::string(what) + " failed");
  }
}

int run() {
  const std::uint64_t text_bytes = env_number("DRP_BENCH_MIB", 1023) * k_mib;
  BenchDir dir("drp");
  const fs::path file = dir.path() / "Episode.drp";
  drp_bench_write(file, text_bytes);
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("archive: %llu MiB of text in %zu MiB\n",
              static_cast<unsigned long long>(text_bytes / k_mib), bytes.size() / k_mib);
  std::printf("this process with the archive's bytes: peak %ld MiB\n", peak_kib() / 1024);

  const fs::path report = dir.path() / "peak.txt";
  std::printf("%-34s         peak %6ld MiB\n", "unzip -p (reference)",
              drp_bench_program_kib("unzip -p '" + file.string() + "'", report) / 1024);
  std::printf("%-34s         peak %6ld MiB\n", "cp to /dev/null (reference)",
              drp_bench_program_kib("cp '" + file.string() + "' /dev/null", report) / 1024);

  drp_bench_measure("read_drp (every text at once)", [&] {
    const auto entries = must(resolve::read_drp(bytes), "read_drp");
    return std::to_string(entries.size()) + " entries";
  });
  drp_bench_measure("drp_media_paths", [&] {
    const auto paths = must(resolve::drp_media_paths(bytes), "drp_media_paths");
    return std::to_string(paths.timeline_paths.size() + paths.media_pool_paths.size()) + " paths";
  });
  drp_bench_measure("rewrite_drp with its self-check", [&] {
    const auto table = resolve::trim_folder_list({{"D:\\Footage", "E:\\Shared"}});
    const auto rewrite = must(resolve::rewrite_drp(bytes, table), "rewrite_drp");
    return std::to_string(rewrite.paths_rewritten) + " paths, " +
           std::to_string(rewrite.clips_rewritten) + " clips, " +
           std::to_string(rewrite.bytes.size() / k_mib) + " MiB out";
  });
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
