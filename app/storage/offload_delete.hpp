#pragma once
// Deleting downloaded copies for good, each only while it is exactly the file whose SHA-256 was
// just computed, and removing the folders that this leaves empty. Blocking file work: run it on
// the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/records.hpp"

namespace montaro::storage {

// One file to delete when its content is still `sha256`.
struct DeleteItem {
  std::filesystem::path local;  // the file on this PC: its folder joined with `path`
  std::string sha256;           // hexadecimal, either case
  std::string path;             // relative, "/"-separated: the name it is reported under
  std::uint64_t size = 0;       // counted when deleted, not measured again
};

struct OffloadCounts {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> changed;  // the items kept, in item order
  bool operator==(const OffloadCounts&) const = default;
};
constexpr auto json_record(const OffloadCounts*) {
  return json::record<OffloadCounts>("OffloadCounts", json::field("files", &OffloadCounts::files),
                                     json::field("bytes", &OffloadCounts::bytes),
                                     json::field("changed", &OffloadCounts::changed));
}

// Each item in turn: the file is reached below its folder (`local` without the parts of `path`)
// without following a link, opened, hashed through that handle and removed only while no
// process holds it open (or that can't be told) and its device, inode, size, modification and
// change times are still those it was hashed at. Anything else keeps it and names it in
// `changed`: a link, a folder, a missing or unreadable file, another content, a failed removal.
OffloadCounts delete_if_unchanged(std::vector<DeleteItem> items);

// Removes the empty folders below `root`, deepest first, then `root` when it is empty, then each
// emptied parent while it lies inside `stop` (never `stop` itself; none without a stop). Links
// are never entered or removed; every failure leaves the folder as it is.
void tidy_offloaded_folders(const std::filesystem::path& root,
                            const std::optional<std::filesystem::path>& stop);

// delete_if_unchanged, then tidy_offloaded_folders for each root once, in path order.
OffloadCounts offload_delete_task(std::vector<DeleteItem> items,
                                  std::vector<std::filesystem::path> roots,
                                  const std::optional<std::filesystem::path>& stop);

}  // namespace montaro::storage
