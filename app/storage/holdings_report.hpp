#pragma once
// This PC's holdings documents: per workspace and place (scope), which shared folders it holds,
// how many of their files and bytes, and for an incomplete copy which files. A file counts as
// held when it stands at its place in the copy as a regular file of the catalog's length; no
// content is read. Documents are written only when their content changed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/ids.hpp"
#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"
#include "app/storage/holdings_doc.hpp"

namespace montaro::core {
class App;
}

namespace montaro::storage {

// What this PC holds of one announced folder, its copy at `copy_folder`.
struct HeldCopy {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> paths;  // the held catalog paths when not all files are held
};
// Blocking: the catalog entries standing below the folder as regular files of their size; links
// are never followed below the folder, and unsafe paths are never held.
HeldCopy held_copy(const shares::ShareAnnouncement& announcement, const std::string& copy_folder);

// Where this PC keeps its copy of the shared folder of a share document id; none when it has no
// copy or the lookup failed.
using CopyFolder = std::function<std::optional<std::string>(std::string_view doc_id)>;

// Blocking: the holdings of every scope with a readable share document, by scope key. Folders
// this PC shares count with their announced figures; others by their copy's files. A scope keeps
// within what readers take: folders past k_max_holdings_folders are left out, and a copy's list
// of paths past k_max_holdings_paths (it then shows by its counts only).
std::map<std::string, Holdings> holdings_by_scope(const std::vector<server::Doc>& docs,
                                                  server::DeviceId me,
                                                  const CopyFolder& copy_folder);

// One write to the service.
struct HoldingsWrite {
  std::string id;
  std::optional<std::string> body;  // none: delete the document
  std::string scope;
  bool operator==(const HoldingsWrite&) const = default;
};
// What brings this PC's documents among `docs` to `wanted`: a document per scope that holds a
// folder, written only when device name, folders or partial copies differ from what stands
// there; one that holds none, or whose scope has no share document left, deleted. `name` and
// `now_seconds` go into the documents written.
std::vector<HoldingsWrite> holdings_writes(const std::vector<server::Doc>& docs,
                                           server::DeviceId me,
                                           std::map<std::string, Holdings> wanted,
                                           const std::string& name, std::int64_t now_seconds);

// Reports this PC's holdings of one workspace; every failure ends it or is skipped silently.
boost::asio::awaitable<void> report_holdings(core::App& app, std::int64_t workspace);

}  // namespace montaro::storage
