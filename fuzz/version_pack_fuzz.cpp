// A version pack from another PC: any bytes, read as the pack file into a fresh destination. The
// read may refuse them but never crash, hang or grow without bound; a refused pack leaves no
// destination, an accepted one a destination holding exactly its "Project.db", no larger than the
// pack allows, and an accepted manifest reads back the same from the text this program would write
// for it.


#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/checkout/versions/version_pack.hpp"
#include "fuzz/check.hpp"
#include "fuzz/work_folder.hpp"
#include "json/records.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& work_folder() {
  static const fs::path folder = montaro::fuzz::make_work_folder("montaro-fuzz-pack-");
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::checkout;
  const fs::path& work = work_folder();
  const fs::path pack = work / "given.montaro-resolve";
  const fs::path destination = work / "unpacked" / "in";
  {
    std::ofstream out(pack, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  // A database limit far below the real one: a small input can inflate a thousandfold.
  const auto read =
      read_version_pack(pack, destination, {.manifest_bytes = 1 << 20, .database_bytes = 16 << 20});
  FUZZ_CHECK(fs::exists(fs::symlink_status(work / "unpacked")) == read.ok());
  if (read) {
    FUZZ_CHECK(read->format == k_pack_format);
    const auto again = montaro::json::read_text<Manifest>(manifest_text(*read));
    FUZZ_CHECK(again && *again == *read);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(destination)) {
      FUZZ_CHECK(entry.path().filename() == "Project.db");
      FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(entry.path())));
      ++files;
    }
    FUZZ_CHECK(files == 1);
    // What a pack can make is bounded by its own size.
    FUZZ_CHECK(fs::file_size(destination / "Project.db") <=
               std::max<std::uint64_t>(1 << 20, std::uint64_t{200} * size));
    fs::remove_all(work / "unpacked");
  }
  // Nothing is left beside the pack.
  for (const auto& entry : fs::directory_iterator(work)) FUZZ_CHECK(entry.path() == pack);
  return 0;
}
