// A Resolve project database from another PC, copied for this PC with every edit asked: media
// paths remapped, a new name, working folders and markers. The copy, its edits and its self-check
// may refuse the file but never crash, hang or grow without bound; the source stays as it was, and
// a refused copy leaves nothing behind.


#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/resolve/project_copy.hpp"
#include "fuzz/check.hpp"
#include "fuzz/work_folder.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& work_folder() {
  static const fs::path folder = [] {
    const fs::path made = montaro::fuzz::make_work_folder("montaro-fuzz-copy-");
    fs::create_directories(made / "source");
    return made;
  }();
  return folder;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const montaro::resolve::CopyEdits& every_edit() {
  static const montaro::resolve::CopyEdits edits = [] {
    montaro::resolve::CopyEdits e;
    e.remap = montaro::resolve::trim_folder_list(
        {{"D:\\Footage", "/srv/share/Footage"}, {"D:\\Sound", "/srv/share/Sound"}});
    e.new_name = "Episode 1 (this PC)";
    e.working_folders = std::map<std::uint64_t, std::string>{{37, "/srv/share/Cache"}};
    e.markers = std::map<std::string, std::vector<montaro::resolve::ClipMarker>>{
        {"clip-a", {{120, "Green", "Note 02", "look again"}}},
        {"clip-b", {}},
        {"clip-c", {{5, "Mint", "Flag 03", ""}}}};
    return e;
  }();
  return edits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& work = work_folder();
  const fs::path source = work / "source";
  const fs::path target = work / "target";
  // Only the database: what a reader of it may leave beside it goes with the last input.
  fs::remove_all(source);
  fs::create_directory(source);
  const std::string input(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(source / "Project.db", std::ios::binary);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }

  auto report = montaro::resolve::make_project_copy(source, target, every_edit());
  FUZZ_CHECK(read_all(source / "Project.db") == input);
  FUZZ_CHECK(fs::exists(fs::symlink_status(target)) == report.ok());
  if (report) {
    FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(target / "Project.db")));
    fs::remove_all(target);
  }
  // Nothing made beside the target is left.
  for (const auto& entry : fs::directory_iterator(work)) FUZZ_CHECK(entry.path() == source);
  return 0;
}
