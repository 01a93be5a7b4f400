// A remap table as a workspace's shared folders make it, and the paths a project from another PC
// asks it about. Its answer is a place it holds: one of its single files, or a `to` folder or
// something below one; or none. An answer is never the path asked about.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/resolve/remap_table.hpp"
#include "fuzz/check.hpp"
#include "fuzz/tab_lines.hpp"

namespace {

using namespace montaro::resolve;

bool lies_under(std::string_view answer, std::string_view folder) {
  if (answer == folder) return true;
  if (!answer.starts_with(folder)) return false;
  if (folder.ends_with('/') || folder.ends_with('\\')) return true;
  const char next = answer[folder.size()];
  return next == '\\' || next == '/';
}

}  // namespace

// Lines of the input: "from<TAB>to" makes a folder pair, "=path<TAB>to" a single file, and the
// last line is the path asked about.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines =
      montaro::fuzz::tab_lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<FolderPair> pairs;
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [from, to] : lines.pairs) {
    if (from.starts_with('=')) {
      files.emplace_back(from.substr(1), to);
    } else {
      pairs.push_back({from, to});
    }
  }
  const std::string_view asked = lines.last;
  RemapTable table = trim_folder_list(std::move(pairs));
  for (const auto& [path, to] : files) table.files[path_key(path)] = to;

  const auto answer = remapped_folder(table, asked);
  if (!answer) return 0;
  FUZZ_CHECK(*answer != asked);
  bool held = false;
  for (const auto& [key, to] : table.files) held = held || *answer == to;
  for (const FolderPair& pair : table.folders) held = held || lies_under(*answer, pair.to);
  FUZZ_CHECK(held);
  return 0;
}
