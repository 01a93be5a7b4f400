/*
 * Picks a folder number inside one database transaction, then makes the workspace's folder on
 * disk. The immediate transaction takes SQLite's write lock before the records are read, so no
 * other connection can write a claim between the look and the write. If the disk work fails, the
 * number stays recorded, and a retry under the same names starts from it.
 */
#include "app/checkout/library_folder_claim.hpp"

#include <algorithm>
#include <system_error>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/resolve/resolve_library.hpp"
#include "base/beneath.hpp"
#include "base/try.hpp"
#include "sqlite/db.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

// Far more projects of one name than anyone makes; past it the claim fails rather than loops.
constexpr std::uint64_t k_numbers_tried = 10'000;

}  // namespace

base::Result<fs::path> claim_library_folder(core::AppState& state, const fs::path& root,
                                            std::int64_t workspace, std::string_view project,
                                            std::string_view ws_name, std::string_view name) {
  std::uint64_t number = 1;
  {
    auto connection = state.lock_database();
    MONTARO_TRY(auto transaction,
                sqlite::Transaction::begin(connection->db, sqlite::Transaction::Lock::immediate));
    Local mine = read_local_state(*connection, workspace, project);
    std::vector<fs::path> taken;
    for (const LocalEntry& entry : all_local_states(*connection)) {
      if (entry.workspace == workspace && entry.project == project) continue;
      taken.push_back(library_project_folder(root, entry.local));
    }
    // Kept while the names are the ones it was given for: the copy lives there.
    if (mine.ws_name == ws_name && mine.name == name) number = mine.folder_number.value_or(1);
    // When other records hold "Ep 12" and "Ep 12 (2)", a new project of that name passes 1 and 2
    // and takes 3. A project that already has a number starts there, so it doesn't slide back when
    // a lower one becomes free.
    for (;; ++number) {
      if (number > k_numbers_tried)
        return base::fail("no free library folder for " + std::string(name));
      // Compared as a finished path, because different names can clean to the same folder. A
      // project called "Read-only" ends up in "Read-only (2)".
      const fs::path candidate = library_project_folder(root, ws_name, name, number);
      // The folder of the workspace's read-only copies is no project's.
      if (candidate.filename() == "Read-only") continue;
      if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) break;
    }
    mine.ws_name = std::string(ws_name);
    mine.name = std::string(name);
    // Number 1 is stored as none, which readers turn back with value_or(1).
    mine.folder_number = number > 1 ? std::optional<std::uint64_t>(number) : std::nullopt;
    MONTARO_TRY_VOID(write_local_state(*connection, workspace, project, mine));
    MONTARO_TRY_VOID(transaction.commit());
  }

  const fs::path projects = resolve::library_projects_folder(root);
  std::error_code ec;
  fs::create_directories(projects, ec);
  if (ec) return base::fail("can't create " + projects.string() + ": " + ec.message());
  auto projects_fd = base::open_folder(projects);
  if (!projects_fd) return base::fail("can't open " + projects.string());
  const std::string ws_folder = core::safe_file_name(ws_name);
  // Opened relative to the projects folder's descriptor; `true` asks for the folder to be made
  // when it is missing.
  if (auto made = base::open_folder_beneath(projects_fd->get(), ws_folder, true); !made) {
    return base::fail("can't create " + (projects / ws_folder).string() + ": " +
                      std::generic_category().message(made.error().err));
  }
  return library_project_folder(root, ws_name, name, number);
}

}  // namespace montaro::checkout
