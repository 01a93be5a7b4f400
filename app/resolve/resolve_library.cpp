/*
 * Picks the root folder of Montaro's Resolve library, finds the projects folder below it, and
 * tells whether the library is set up and whether a project's database is in use.
 * require_resolve_library chains the steps: the root is picked and made, the library is looked for
 * in it and then one level down, and the guest folder decides whether it is ready. It answers the
 * root, so callers get the projects folder from library_projects_folder, which searches the disk
 * again.
 */
#include "app/resolve/resolve_library.hpp"
#include "app/places/path_match.hpp"

#include <optional>
#include <system_error>

#include "app/core/settings.hpp"
#include "app/resolve/resolve_env.hpp"
#include "base/utf8.hpp"
#include "platform/open_files.hpp"
#include "platform/platform.hpp"

namespace montaro::resolve {
namespace {

namespace fs = std::filesystem;

constexpr const char* k_library_variable = "MONTARO_RESOLVE_LIBRARY";
constexpr const char* k_resolve_projects = "Resolve Projects";

fs::path default_root() {
  auto home = platform::profile_folder();
  const fs::path base = home ? *home : platform::temp_folder();
  return base / "Montaro" / "Resolve library";
}

fs::path pick_root(core::AppState& state) {
  if (auto set = env_value(k_library_variable)) return fs::path(*set);
  if (auto stored = core::get_setting(state, k_library_setting);
      stored && !base::trim_white_space(*stored).empty()) {
    return fs::path(*stored);
  }
  return default_root();
}

// The root, or its one sub-folder holding a library; two or more leave the root, where the user
// is asked to make one.
fs::path library_base(const fs::path& root) {
  if (places::is_folder(root / k_resolve_projects)) return root;
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  // A root that can't be listed is answered as it is; the readiness check then finds no library in
  // it.
  if (ec) return root;
  std::optional<fs::path> found;
  // increment(ec) reports a failed read through ec, where ++ in a range-based loop would throw.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path();
    if (!places::is_folder(candidate / k_resolve_projects)) continue;
    // With "A/Resolve Projects" and "B/Resolve Projects" in the root, the second match ends the
    // search, and the path built on the root itself has no guest folder, so the library counts as
    // not ready.
    if (found) return root;
    found = candidate;
  }
  return found.value_or(root);
}

}  // namespace

fs::path resolve_library_root(core::AppState& state) {
  fs::path root = pick_root(state);
  std::error_code ec;
  fs::create_directories(root, ec);
  return root;
}

fs::path library_projects_folder(const fs::path& root) {
  return library_base(root) / k_resolve_projects / "Users" / "guest" / "Projects";
}

bool library_ready(const fs::path& root) {
  return places::is_folder(library_projects_folder(root).parent_path());
}

base::Result<fs::path> require_resolve_library(core::AppState& state) {
  // Makes the folder before the check, so that the place named in the message is normally there
  // for the user to choose.
  fs::path root = resolve_library_root(state);
  if (library_ready(root)) return root;
  return base::fail(
      "Set up Montaro's Resolve library on this PC first: in Resolve's Project Manager, Add "
      "Project Library \u203a Create \u203a Local, at " +
      base::path_text(root.native()) + ".");
}

bool project_db_in_use(const fs::path& project_folder) {
  const fs::path db = project_folder / "Project.db";
  std::error_code ec;
  if (!fs::exists(db, ec)) return false;
  return platform::file_held_open(db, platform::Holders::other_processes).value_or(true);
}

}  // namespace montaro::resolve
