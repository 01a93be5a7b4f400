// Paths OBS reports and shared folders: only a clean absolute path passes, and a folder holds a
// file only at a component boundary, the rest of the file being its path below the folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/obs/share_paths.hpp"
#include "fuzz/check.hpp"

// The input is the folder, a newline, then the file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto newline = input.find('\n');
  const std::string_view folder = input.substr(0, newline);
  const std::string_view file =
      newline == std::string_view::npos ? input : input.substr(newline + 1);

  if (montaro::obs::is_clean_absolute_path(file)) {
    const std::string wrapped = std::string(file) + "/";
    FUZZ_CHECK(file.front() == '/' && file.back() != '/');
    FUZZ_CHECK(wrapped.find("//") == std::string::npos);
    FUZZ_CHECK(wrapped.find("/./") == std::string::npos);
    FUZZ_CHECK(wrapped.find("/../") == std::string::npos);
    FUZZ_CHECK(file.find('\0') == std::string_view::npos);
  }

  const auto below = montaro::obs::path_in_folder(file, folder);
  if (below) {
    std::string_view bare = folder;
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    FUZZ_CHECK(!below->empty());
    FUZZ_CHECK(std::string(bare) + "/" + std::string(*below) == file);
  }
  return 0;
}
