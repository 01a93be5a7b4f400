// Showing the program a folder of this PC that already holds another PC's shared folder (copied
// by hand, brought on a drive, or a download moved since): compared by size and SHA-256 and, when
// any file matches, recorded as the shared folder's place. Links and Resolve's projects that led
// into a lost old place follow.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/folder_compare.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/own_folders.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "app/shares/folder_match.hpp"
#include "app/shares/shares_changed.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

namespace {

namespace fs = std::filesystem;

std::vector<engine::blobs::FileEntry> file_list(const std::vector<shares::CatalogItem>& catalog) {
  std::vector<engine::blobs::FileEntry> files;
  files.reserve(catalog.size());
  for (const shares::CatalogItem& item : catalog) {
    files.push_back({item.path, item.size, item.modified_ms, item.blake3, item.sha256});
  }
  return files;
}

bool gone(const std::string& folder) {
  std::error_code ec;
  return !fs::exists(fs::status(folder, ec));
}

// A workspace's shared folder, and the folder of this PC that may hold it.
struct LocateFolderArgs {
  std::int64_t workspace = 0;
  std::string doc_id;
  std::string path;
};
constexpr auto json_record(const LocateFolderArgs*) {
  using A = LocateFolderArgs;
  return json::record<A>("LocateFolderArgs", json::field("workspace", &A::workspace),
                         json::field("docId", &A::doc_id), json::field("path", &A::path));
}

// The folder compared and recorded, and the lost old place whose library projects follow.
struct Located {
  shares::FolderMatch match;
  std::string folder;
  std::optional<std::string> lost_place;
  std::string folder_name;
  std::optional<std::string> project;
};

// On the blocking pool, so hashing holds up no task worker.
base::Result<Located> compare_and_record(core::AppState& state, const LocateFolderArgs& args) {
  const std::optional<fs::path> chosen = places::chosen_folder(args.path);
  if (!chosen) return base::fail("Choose a folder on this PC.");
  // Recorded as the folder's place, later downloads of it would land there.
  if (places::overlaps_own_folders(state, *chosen)) {
    return base::fail(std::string(places::k_own_data_folder));
  }
  const std::string folder = chosen->string();
  MONTARO_TRY(auto loaded, shares::load_announcement(state, args.workspace, args.doc_id));
  const shares::ShareAnnouncement& announcement = loaded.announcement;
  const std::uint64_t total = announcement.catalog.size();

  places::LocalMatch counts;
  try {
    counts = places::compare_local_folder(file_list(announcement.catalog), *chosen);
  } catch (const std::exception& failure) {
    return base::fail(std::string("Comparing the folder stopped: ") + failure.what());
  }
  if (counts.matched == 0) {
    return base::fail("None of the " + std::to_string(total) + " files of " +
                      announcement.folder_name + " are in that folder (checked with SHA-256).");
  }

  std::optional<std::string> old_place;
  {
    auto connection = state.lock_database();
    auto recorded = places::folder_place_dest(connection->db, args.workspace, args.doc_id);
    if (!recorded) return base::fail(base::error_text(recorded.error()));
    old_place = std::move(recorded).value();
    auto written = places::upsert_folder_place(connection->db, args.workspace, args.doc_id, folder,
                                               "located", state.services().clock);
    if (!written) return base::fail(base::error_text(written.error()));
  }

  Located located{{counts.matched, total, counts.differ, 0, {}},
                  folder,
                  std::nullopt,
                  announcement.folder_name,
                  announcement.project};
  if (old_place) {
    located.match.links = places::restore_links(state, *old_place, folder, {});
    if (gone(*old_place)) located.lost_place = std::move(old_place);
  }
  return located;
}

void tell_located(const Services& services, core::AppState& state, const LocateFolderArgs& args,
                  const Located& located) {
  log_activity(*services, state, "structure",
               "Found " + located.folder_name + " on this PC: " +
                   std::to_string(located.match.matched) + " of " +
                   std::to_string(located.match.total) + " files",
               args.workspace, located.project);
  shares::emit_shares_changed(state);
}

boost::asio::awaitable<base::Result<RawJson>> locate_folder(Services services, Call& call,
                                                            LocateFolderArgs args) {
  core::AppState& state = *call.state;
  auto compare = [&] { return compare_and_record(state, args); };
  MONTARO_CO_TRY(auto located, co_await runtime::spawn_blocking(call.app.runtime(), compare));
  // Awaited here, on the task: the relinking takes the library's lock.
  if (located.lost_place && services->shares.relink_library_projects) {
    located.match.resolve = co_await services->shares.relink_library_projects(
        call.app, state, *located.lost_place, located.folder);
  }
  auto tell = [&] { tell_located(services, state, args, located); };
  co_await runtime::spawn_blocking(call.app.runtime(), tell);
  co_return RawJson{shares::write_folder_match(located.match)};
}

}  // namespace

void add_locate_folder_commands(Dispatcher& dispatcher, Services services) {
  // A coroutine task: the folder is compared on the blocking pool, the library relinked after.
  dispatcher.add("locate_folder", typed([services](Call& call, const LocateFolderArgs& args)
                                            -> boost::asio::awaitable<base::Result<RawJson>> {
                   co_return co_await locate_folder(services, call, args);
                 }));
}

}  // namespace montaro::commands::detail
