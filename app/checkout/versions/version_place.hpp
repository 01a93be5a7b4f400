#pragma once
// Placing a new version file of a project: into this user's versions folder of it, under the
// next version name, checked on disk before it takes that name, and with the folder shared with
// the project so the share service publishes it to the other PCs.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/checkout/versions/project_lock.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

inline constexpr std::string_view k_versions_need_a_project = "Versions belong to a project.";
inline constexpr std::string_view k_copy_did_not_match =
    "The copy on disk didn't match what Montaro wrote, so nothing was sent. Check the drive and "
    "try again.";

// The folder of this user's version files of the project, inside the project's folder on this
// PC: "Project versions (<name from the e-mail address>)" when that is a folder (a link is not),
// else "Project versions (<display name>)". Nothing is made. Reads settings and the disk.
base::Result<std::filesystem::path> versions_folder(core::AppState& state,
                                                    const WorkspaceView& view,
                                                    std::string_view project);

struct PlacedVersion {
  std::string name;  // the placed file's name
  std::filesystem::path path;
  std::uint64_t number = 0;  // the version number in the name
};

// Named points of a placement where tests step in.
enum class PlacePoint {
  written,  // the content is in the temporary file and flushed; it is read back next
};
struct PlaceHooks {
  std::function<void(PlacePoint point, const std::filesystem::path& temporary)> at;
};

// Copies `content_file` (which stays as it is) into the versions folder as the project's next
// version, `sha256` being its content's digest (64 lower-case hex digits) and `extension`
// "montaro-resolve" or "drp". Content that is already a version is refused before anything is
// written. The error is the user's sentence; one after the file is in place (sharing the folder)
// is reported too. The file work runs on the blocking pool; `view` and `content_file` must
// outlive the call.
boost::asio::awaitable<base::Result<PlacedVersion>> place_version_file(
    core::App& app, core::AppState& state, std::int64_t workspace, const WorkspaceView& view,
    std::string project, const std::filesystem::path& content_file, std::string sha256,
    std::string extension, PlaceHooks hooks = {});

}  // namespace montaro::checkout
