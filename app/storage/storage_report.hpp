#pragma once
// The storage report: for every file system of this PC that is a drive, or that holds one of
// Montaro's folders or the downloads root, its size, its free space, how much of the used space
// Montaro's shared and downloaded folders take and how much everything else, and whether
// downloads go there. Worked out afresh on every call; nothing is kept or written.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/drive_system.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::storage {

struct DriveUse {
  std::string root;   // the mount point
  std::string label;  // the file system's label, else its mount point
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t montaro = 0;  // never more than the used space
  std::uint64_t other = 0;    // montaro + other = total - free, or 0 when free exceeds total
  bool downloads_here = false;
  bool operator==(const DriveUse&) const = default;
};
constexpr auto json_record(const DriveUse*) {
  return json::record<DriveUse>(
      "DriveUse", json::field("root", &DriveUse::root), json::field("label", &DriveUse::label),
      json::field("total", &DriveUse::total), json::field("free", &DriveUse::free),
      json::field("montaro", &DriveUse::montaro), json::field("other", &DriveUse::other),
      json::field("downloadsHere", &DriveUse::downloads_here));
}

// The folders of shares (by id) followed by the download places (by workspace and document id);
// a list that can't be read counts as empty. Takes the database lock itself, once per list.
std::vector<std::string> storage_candidates(core::AppState& state);

// The candidates to measure, in the order measured: shortest first (a folder before the folders
// inside it), a candidate equal to or inside one kept already dropped, then one that is not an
// existing folder of this PC (links at the path followed) dropped without hiding the folders
// inside it. Paths of this PC are case-sensitive, compared after lexical normalisation; a text
// written the Windows way or a relative one names no folder here. Reads the disk.
std::vector<std::string> measured_folders(const std::vector<std::string>& candidates);

// Blocking: walks the folders, adds their bytes to the file systems that hold them and answers
// one row per drive and per other file system holding a measured folder or the downloads root,
// ordered by mount point. The downloads root is not measured.
std::vector<DriveUse> storage_scan_task(const std::vector<std::string>& folders,
                                        const std::optional<std::filesystem::path>& downloads_root,
                                        const DriveSystem& drives);

// The size and free space of the file system that really holds a path of this PC (links on the
// way resolved, the longest mount point that holds it); none for a path that is not one of this
// PC's absolute paths or whose sizes can't be read. Blocking: reads the mount table.
std::optional<SpaceInfo> space_holding(const std::filesystem::path& path, const DriveSystem& drives);

// The `storage` command: reads the folders and the downloads root and runs the scan on the
// blocking pool. Fails only when the scan job itself fails, with its description.
boost::asio::awaitable<base::Result<std::vector<DriveUse>>> storage_report(core::App& app,
                                                                           core::AppState& state,
                                                                           DriveSystem drives);

}  // namespace montaro::storage
