// A catalog path as another PC announces it, looked up in a folder of this PC: a path the check
// takes has no empty, "." or ".." part, no NUL and no leading "/", and a copy it finds lies in the
// folder at exactly that path, reached through no link (the folder holds links to the outside).

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/pulls/local_copies.hpp"
#include "engine/blobs/catalog_check.hpp"
#include "fuzz/check.hpp"
#include "fuzz/work_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  fs::path outside;
};

void one_byte_file(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << 'x';
}

// The share's folder: a file in it and in a subfolder, and links to a folder and a file outside.
const Tree& tree() {
  static const Tree made = [] {
    const fs::path work = montaro::fuzz::make_work_folder("montaro-catalog-path-");
    Tree t{work / "share", work / "outside"};
    one_byte_file(t.root / "a");
    one_byte_file(t.root / "in/a");
    one_byte_file(t.outside / "a");
    one_byte_file(t.outside / "in/a");
    fs::create_directory_symlink(t.outside, t.root / "link");
    fs::create_symlink(t.outside / "a", t.root / "file");
    fs::create_directory_symlink(t.outside / "in", t.root / "in/up");
    return t;
  }();
  return made;
}

void check_parts(std::string_view path) {
  FUZZ_CHECK(!path.empty() && path.front() != '/');
  FUZZ_CHECK(path.find('\0') == std::string_view::npos);
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const bool safe = engine::blobs::safe_relative_path(path);
  if (safe) check_parts(path);

  const Tree& t = tree();
  shares::CatalogItem item;
  item.path = std::string(path);
  item.size = 1;
  const auto found = pulls::find_local_file({t.root}, item);
  if (!found) return 0;
  FUZZ_CHECK(safe);
  FUZZ_CHECK(*found == t.root / item.path);
  // No link on the way: the real place is the path itself.
  std::error_code ec;
  FUZZ_CHECK(fs::canonical(*found, ec) == fs::canonical(t.root, ec) / item.path);
  struct stat info {};
  FUZZ_CHECK(::lstat(found->c_str(), &info) == 0 && S_ISREG(info.st_mode));
  return 0;
}
