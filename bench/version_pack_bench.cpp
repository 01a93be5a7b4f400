// Packing a project's database into a version pack and unpacking it again, against `zip -6` and
// `unzip` of the same file in the same run. The goal is to stay within 1.2x of that pair.
//
// VERSION_PACK_BENCH_MIB (2048) sets the database's size. Its pages are like a Resolve project's:
// rows of text, empty pages and pages of noise (compressed media headers and thumbnails), so it
// deflates about as a real one does.

#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "app/checkout/versions/version_pack.hpp"
#include "bench/bench_support.hpp"

namespace montaro::bench {
namespace {

constexpr std::size_t k_page = 4096;

// std::system gives 0 only when the shell ran and the command exited with 0, so a missing tool and
// a failing one both reach die.
void run_shell(const std::string& command, const char* what) {
  if (std::system(command.c_str()) != 0) die(std::string(what) + " failed: " + command);
}

// Keeps the shell from splitting or expanding the path, as long as the path holds no single quote
// itself.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Half the pages rows of text, a quarter empty, a quarter noise.
void write_database(const fs::path& path, std::uint64_t bytes) {
  // Words of a project's rows, joined by the rows' separators.
  static const std::vector<std::string> k_words = {"A001_C002_0915XY",
                                                   "/Volumes/Footage/Day 3/",
                                                   ".mov",
                                                   "Timeline 1",
                                                   "Color",
                                                   "Fusion",
                                                   "MediaPool",
                                                   "ClipAttributes",
                                                   "Resolution",
                                                   "1920x1080",
                                                   "23.976",
                                                   "Rec.709",
                                                   "Audio",
                                                   "Track",
                                                   "Marker",
                                                   "Green",
                                                   "keyframe",
                                                   "ProRes 422 HQ",
                                                   "BmdDatabase",
                                                   "SM_Project"};
  std::ofstream out(path, std::ios::binary);
  std::string page;
  // A fixed seed, so the text pages come out the same in every run.
  std::uint32_t state = 7;
  const auto next = [&state] {
    // Wraps modulo 2^32. The low bits of such a generator repeat after a few steps, so the lowest
    // 8 are dropped before the remainders below are taken. The first call turns 7 into 3429651764
    // and returns 13397077, which picks word 17 of the 20, counting from 0.
    state = state * 1103515245 + 12345;
    return state >> 8;
  };
  for (std::uint64_t at = 0; at < bytes; at += k_page) {
    page.clear();
    // At 12288 the page index is 3 and the page is noise; at 16384 it is 4 and text starts again,
    // so the kinds alternate through the whole file.
    switch ((at / k_page) % 4) {
      case 0:
      case 1:
        while (page.size() < k_page) {
          page += k_words[next() % k_words.size()];
          page += std::to_string(next() % 100000);
          page += '\x1f';
        }
        // The last row may run past the page and is cut here, which keeps the page at exactly 4096
        // bytes.
        page.resize(k_page);
        break;
      case 2:
        page.assign(k_page, '\0');
        break;
      default:
        page.resize(k_page);
        platform::fill_random({reinterpret_cast<std::uint8_t*>(page.data()), k_page});
    }
    // The last page is trimmed when the size isn't a multiple of 4096: of 10000 bytes, the third
    // write puts out 1808.
    out.write(page.data(),
              static_cast<std::streamsize>(std::min<std::uint64_t>(k_page, bytes - at)));
  }
  // A failed open or write leaves the stream in its failed state, so this one test covers the loop
  // above too.
  if (!out.flush()) die("couldn't write the database");
}

int run() {
  const std::uint64_t mib = env_number("VERSION_PACK_BENCH_MIB", 2048);
  BenchDir dir("version-pack");
  const fs::path db = dir.path() / "Project.db";
  write_database(db, mib << 20);
  const checkout::Manifest manifest{.format = 1,
                                    .name = "Bench",
                                    .project_version = 14,
                                    .resolve_version = "19.1.3.7",
                                    .saved_by = "bench@example.com",
                                    .device = "BENCH",
                                    .saved_ms = 0};
  {
    // The block closes the file, and so flushes it, before zip reads it.
    std::ofstream out(dir.path() / "montaro.json", std::ios::binary);
    out << checkout::manifest_text(manifest);
  }
  ::sync();
  std::cout << "database: " << mib << " MiB in " << dir.path() << "\n";

  // The pair first, on the same files.
  const fs::path theirs = dir.path() / "theirs.zip";
  // Synced first, so that writing back the database isn't charged to zip; the later timings are
  // set up the same way.
  auto start = Clock::now();
  // Run from inside the directory so the archive holds bare names; -X leaves out extra file
  // attributes.
  run_shell("cd " + quoted(dir.path()) + " && zip -q -6 -X " + quoted(theirs) +
                " montaro.json Project.db",
            "zip -6");
  const double zip_secs = seconds_since(start);
  ::sync();
  start = Clock::now();
  run_shell("unzip -q " + quoted(theirs) + " -d " + quoted(dir.path() / "theirs"), "unzip");
  const double unzip_secs = seconds_since(start);
  const auto zip_size = fs::file_size(theirs);
  fs::remove_all(dir.path() / "theirs");
  fs::remove(theirs);
  ::sync();

  const fs::path pack = dir.path() / "ours.montaro-resolve";
  start = Clock::now();
  must(checkout::write_version_pack(manifest, db, pack), "packing");
  const double pack_secs = seconds_since(start);
  ::sync();
  start = Clock::now();
  const auto read = must(checkout::read_version_pack(pack, dir.path() / "ours"), "unpacking");
  const double unpack_secs = seconds_since(start);
  if (!(read == manifest)) die("the manifest didn't read back");
  if (fs::file_size(dir.path() / "ours" / "Project.db") != fs::file_size(db)) {
    die("the database didn't unpack whole");
  }
  // A full comparison, outside the timed part: cmp exits with nonzero at a difference, which
  // run_shell treats as a failure.
  run_shell("cmp -s " + quoted(db) + " " + quoted(dir.path() / "ours" / "Project.db"),
            "comparing the unpacked database");
  const auto pack_size = fs::file_size(pack);

  const double mib_d = static_cast<double>(mib);
  // The joint ratio divides the sums, so the longer step weighs more: 12 s and 3 s against 10 s
  // and 2 s give 1.2x and 1.5x, but 15 / 12 = 1.25x together.
  std::cout << "zip -6: " << zip_secs << " s (" << mib_d / zip_secs << " MiB/s), "
            << zip_size / (1 << 20) << " MiB\n"
            << "unzip: " << unzip_secs << " s (" << mib_d / unzip_secs << " MiB/s)\n"
            << "write_version_pack: " << pack_secs << " s (" << mib_d / pack_secs << " MiB/s), "
            << pack_size / (1 << 20) << " MiB\n"
            << "read_version_pack: " << unpack_secs << " s (" << mib_d / unpack_secs << " MiB/s)\n"
            << "ratio: pack " << pack_secs / zip_secs << "x, unpack " << unpack_secs / unzip_secs
            << "x, both " << (pack_secs + unpack_secs) / (zip_secs + unzip_secs)
            << "x (goal: within 1.2x of the pair)\n"
            << "peak memory: " << peak_kib() / 1024 << " MiB\n";
  // The goal is printed, not enforced: a slow run still exits with 0.
  return 0;
}

}  // namespace
}  // namespace montaro::bench

int main() { return montaro::bench::run(); }
