#pragma once
// .drp project files: a Resolve project exported as a zip archive of XML texts, "project.xml"
// among them. Their media paths are read, and a copy is written whose paths point to this PC's
// copies of the shared folders, proven by a self-check to differ in nothing else. Everything
// happens on bytes in memory; callers read and write the files.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/remap_table.hpp"
#include "app/resolve/zip_directory.hpp"
#include "base/error.hpp"

namespace montaro::resolve {

// The most that the texts of one archive may hold together, decompressed.
inline constexpr std::uint64_t k_drp_text_budget = std::uint64_t{1} << 30;

struct DrpEntry {
  std::string name;  // the stored name as UTF-8, or decoded as code page 437 when it isn't
  std::string text;  // valid UTF-8
  std::optional<DosDateTime> modified;  // absent when the stored value isn't a real time
};

// The entries in central-directory order. `budget` bounds the texts together (tests lower it).
base::Result<std::vector<DrpEntry>> read_drp(std::string_view bytes,
                                             std::uint64_t budget = k_drp_text_budget);

struct DrpMediaPaths {
  std::set<std::string> timeline_paths;    // the unescaped "<MediaFilePath>" texts
  std::set<std::string> media_pool_paths;  // the "<Clip>" records with folder and file name
};

// Over every entry, one at a time.
base::Result<DrpMediaPaths> drp_media_paths(std::string_view bytes,
                                            std::uint64_t budget = k_drp_text_budget);

struct DrpRewrite {
  std::string bytes;  // the new archive
  std::size_t paths_rewritten = 0;
  std::size_t clips_rewritten = 0;
  // The unescaped timeline paths and the media record folders that stayed as written.
  std::set<std::string> kept;
};

// A copy of the archive with its media paths remapped, every entry compressed again, checked
// against its source before it is returned. Entries are read, rewritten and compared one at a
// time, so beside the two archives only about two copies of the largest text are held.
base::Result<DrpRewrite> rewrite_drp(std::string_view bytes, const RemapTable& table,
                                     std::uint64_t budget = k_drp_text_budget);

// The self-check of a copy that `rewrite_drp` made: both read whole, the same parts in the same
// order, each text changed only in lines with media paths and its records only in their folders.
// Its failures start with "self-check:"; read errors of either archive come as they are.
base::Status self_check_drp(std::string_view source, std::string_view copy,
                            std::uint64_t budget = k_drp_text_budget);

}  // namespace montaro::resolve
