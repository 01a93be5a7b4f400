#pragma once
// Bringing a version into this PC's Resolve library: finding a version file on this PC and
// checking it against the shared catalog, looking into a pack, and putting a copy of the pack's
// project made for this PC (its shared folders, working folders and name) in place of the
// library's copy, which is set aside rather than deleted.
//
// Packs come from other PCs: a pack is used only once its file matches the digest the catalog
// lists, and its database only once it has opened distrusted and passed the layout check; a
// failure leaves the library as it was and no work folder behind. The pack is read from the file
// `verify_version_file` checked, held open, never from a name that might since name another.
//
// All of it is blocking file-system work for the blocking pool. Nothing here takes
// `library_lock`: the callers hold it around verifying and bringing in.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "app/checkout/versions/version_pack.hpp"
#include "app/resolve/project_db.hpp"
#include "app/resolve/remap_table.hpp"
#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

// A version file on this PC whose content was checked.
struct VersionFile {
  std::filesystem::path path;  // where this PC has it
  std::string sha256;          // of the content as read: 64 lower-case hex digits
  base::UniqueFd file;         // open read-only since the check
  // A name of the open file itself, for readers that open by name: a file renamed over `path`
  // since the check is not what they read.
  std::filesystem::path held_path() const;
};

// The row's file on this PC: in this PC's own shared folder when the row's share is this PC's,
// else in one of the folders that hold the share's files here. None when the share, its
// announcement, the row's catalog item or the file is missing (the caller downloads it then).
// Fails with "Montaro can't read {path}: {why}" when the file can't be read, and with "{name} on
// this PC differs from the shared one. Download it again." when the row lists a SHA-256 that the
// content doesn't have (letter case aside). A row without a SHA-256 takes the file as it reads.
base::Result<std::optional<VersionFile>> verify_version_file(core::AppState& state,
                                                             std::int64_t workspace,
                                                             const WorkspaceView& view,
                                                             const VersionRow& row);

struct VersionPeek {
  Manifest manifest;
  resolve::ProjectSummary summary;
  std::map<std::uint64_t, std::string> working_folders;  // empty when they don't read
};

// The pack's manifest, its project's summary and working folders, from a work folder "peek" of
// the library's work area that is gone again when this answers. The error has its causes.
base::Result<VersionPeek> peek_version(const std::filesystem::path& root, const VersionFile& pack);

// A named point of a bring-in where tests step in.
struct BringInHooks {
  // The new copy is ready in the work area and the old one set aside; moving the new one into
  // place follows.
  std::function<void(const std::filesystem::path& ready, const std::filesystem::path& destination)>
      before_move;
};

// Puts the project of `pack` (the file of `row`) into `destination`, a project's library folder
// (`read_only`: its read-only folder). Refused when the pack was saved with another Resolve
// version than this PC's (when both are known), and while Resolve has the destination open. The
// old copy goes to ".montaro/previous" and, when the move into place fails, back again. An
// editable bring-in records in the project's `Local` which pack and database it put in place.
//
// Answers where the old copy went when it held changes made on this PC (its database is not the
// one `Local` says was put in place); else none. Errors are the user's sentences: "Montaro can't
// read {row name}: …" for a pack or database that isn't usable, "Montaro couldn't put {row name}
// in place: …" once the library was to change.
base::Result<std::optional<std::filesystem::path>> bring_version_in(
    core::AppState& state, const std::filesystem::path& root, std::int64_t workspace,
    std::string_view project, const WorkspaceView& view, const VersionFile& pack,
    const VersionRow& row, const std::filesystem::path& destination, bool read_only,
    const resolve::RemapTable& remap, const BringInHooks& hooks = {});

}  // namespace montaro::checkout
