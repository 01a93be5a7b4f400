#pragma once
// Interim, until the share rows land: the few row helpers the share service and the publisher
// need, private to this folder. Each is replaced by the share rows' own of the same name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/database.hpp"
#include "base/error.hpp"

namespace montaro::shares::detail {

// "SELECT link, target FROM links WHERE temporary = 1".
base::Result<std::vector<std::pair<std::string, std::string>>> temporary_links(core::Database& connection);

// True when `path` is `folder` or lies inside it: trailing separators dropped, full lower-casing,
// then equal, or `folder` followed by a separator ("/" on this PC, "\" from Windows texts).
bool same_path(std::string_view path, std::string_view folder);

// Decimal units: "{:.0} KB" below 1,000,000 bytes, "{:.1} MB" below 1,000,000,000, else "{:.2} GB".
std::string size_text(std::uint64_t bytes);

}  // namespace montaro::shares::detail

namespace montaro::shares::detail {

// One stored share as the share service registers it.
struct StoredShare {
  std::int64_t id = 0;
  std::string folder;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};

// "SELECT id, folder, workspace_id, project FROM shares ORDER BY id".
base::Result<std::vector<StoredShare>> all_shares(core::Database& connection);

}  // namespace montaro::shares::detail
