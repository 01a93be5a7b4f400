/*
 * Checks the destination folder and writes the marker text into it through a temporary file,
 * turning a system error into a sentence that names the path.
 */
#include "app/review/markers/marker_save.hpp"

#include <fmt/format.h>
#include <cstring>
#include <span>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "platform/platform.hpp"

namespace montaro::review {
namespace fs = std::filesystem;

base::Result<fs::path> export_folder(std::string_view dest_dir) {
  const fs::path folder{std::string(base::trim_white_space(dest_dir))};
  std::error_code ec;
  // A relative path is refused before the disk is asked. With `ec` a missing folder or a failed
  // lookup gives false instead of throwing, so each ends in the same message.
  if (!folder.is_absolute() || !fs::is_directory(folder, ec))
    return base::fail(std::string(k_choose_folder));
  return folder;
}

base::Status write_marker_file(const fs::path& folder, std::string_view name,
                               std::string_view text) {
  const fs::path target = folder / fs::path(std::string(name));
  // A name nobody else uses, so the writer's clearing of a stale temporary file touches no one's.
  const fs::path temp = folder / (".montaro-markers-" + platform::random_hex(8) + ".part");
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The temporary file sits in the target's own folder, so the rename stays within one file
  // system.
  auto written = base::write_file_atomically(target, temp, bytes);
  if (written) return {};
  return base::fail(
      fmt::format("Couldn't write {}: {}", target.string(), std::strerror(written.error().err)));
}

}  // namespace montaro::review
