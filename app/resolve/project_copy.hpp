#pragma once
// A Resolve project copied for this PC, the one way a project's database is ever changed: the
// project folder is copied whole into a fresh folder beside the target, the copy's Project.db is
// edited in one transaction (media paths moved to this PC's shared folders; its name, working
// folders and clips' markers when asked), compared with its source by the self-check, and only
// then renamed onto the target, which must not exist. The source is only read.
//
// Blocking, for the whole copy and check; each call has its own connections.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/clip_marker_writer.hpp"
#include "app/resolve/remap_table.hpp"
#include "base/error.hpp"
#include "sqlite/db.hpp"

namespace montaro::resolve {

struct CopyEdits {
  RemapTable remap;  // may be empty: then nothing is remapped
  // New texts for the settings' working-folder fields (37, 39, 40, 124); absent: the settings
  // record is neither read nor written.
  std::optional<std::map<std::uint64_t, std::string>> working_folders;
  // Clips by Sm2MpMedia_id; absent: the marker rows are not touched.
  std::optional<std::map<std::string, std::vector<ClipMarker>>> markers;
  std::optional<std::string> new_name;
  // The database came from another PC: the copy keeps its tables, indexes and rows but none of
  // its triggers and views, which would run that PC's SQL in this PC's Resolve.
  bool drop_triggers_and_views = false;
};

struct CopyReport {
  std::size_t paths_rewritten = 0;  // Sm2TiItem rows
  std::size_t clips_rewritten = 0;  // BtVideoInfo and BtAudioInfo rows together
  // Every MediaFilePath left as it was, and every media record folder left as it was.
  std::set<std::string> kept;
  std::size_t folders_rewritten = 0;
  std::size_t markers_written = 0;  // clips whose marker row was inserted, updated or deleted
};

// A named point inside the copy's transaction, for tests that change the copy there (as a
// trigger or a fault would) or make it fail there.
struct CopyHooks {
  // On the copy's connection once the transaction has begun, before the first edit.
  std::function<base::Status(sqlite::Db& copy)> begun;
};

// Fails with "{} already exists; nothing was replaced" (code std::errc::file_exists) when
// anything stands at `target`, before or at the moment the finished copy is moved there: what
// stands there is not this call's, and the caller leaves it alone. After any other failure
// nothing of the copy remains, and no target was made.
base::Result<CopyReport> make_project_copy(const std::filesystem::path& source,
                                           const std::filesystem::path& target,
                                           const CopyEdits& edits, const CopyHooks& hooks = {});

// Every SM_Project row gets the name (the layout check has made sure there is one).
base::Status set_project_name(sqlite::Db& db, std::string_view name);

}  // namespace montaro::resolve
