#pragma once
// The folder links this program made, remembered in `links`, and re-pointing them when the
// folder they lead into is found at another place; the places of downloaded folders following a
// folder that moved.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::places {

// Inserts or updates the row of the link with its target and now (unix seconds); an existing
// row keeps its `temporary` value. The caller holds the database lock.
base::Status upsert_link(sqlite::Db& db, std::string_view link, std::string_view target,
                         const base::Clock& clock = base::system_clock());

// Marks the link as one left at the old place of a moved folder, which is removed later.
base::Status mark_link_temporary(sqlite::Db& db, std::string_view link);

// (link, target) of every folder link marked temporary.
base::Result<std::vector<std::pair<std::string, std::string>>> temporary_links(sqlite::Db& db);

// When `old_folder` no longer exists: every recorded link, and every path of `further` that is a
// link, that leads to `old_folder` or into it is pointed at the same place under `new_folder`,
// when that place is a folder, and its row updated. Answers how many were re-made; a link that
// can't be is left as it was. Takes the database lock itself, never during file-system work.
std::uint64_t restore_links(core::AppState& state, std::string_view old_folder,
                            std::string_view new_folder, const std::vector<std::string>& further);

// Every recorded place that is `old_folder` or lies in it gets the same place under `new_folder`
// (how "moved"), and the downloads of that shared folder whose destination text is exactly the
// old place follow. Paths of this PC compare exactly after lexical normalisation, Windows-form
// ones ignoring case. No transaction: what was moved before a failure stays moved. Errors are
// the user's text. The caller holds the database lock.
base::Status repoint_pulls(sqlite::Db& db, std::string_view old_folder, std::string_view new_folder,
                           const base::Clock& clock = base::system_clock());

}  // namespace montaro::places
