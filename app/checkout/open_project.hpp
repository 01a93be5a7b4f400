#pragma once
// Opening a workspace project's Resolve project from this PC's library: for editing (the
// project's lock held or taken, its library folder) or read-only (its read-only folder, no lock,
// no record). The library copy is first made the newest version the project's shared folders
// hold, the notes go on its clips, Resolve is started, and the reply says where in Resolve's
// Project Manager the project is. When the newest pack or its media isn't on this PC yet, nothing
// changes and the reply says what to download.
//
// Takes `library_lock` for the whole opening: its caller must not hold it.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/checkout/versions/version_files.hpp"
#include "app/resolve_files/share_places.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
}

namespace montaro::checkout {

// What must be downloaded before the project can be opened.
struct OpenNeeds {
  std::optional<VersionRow> version;  // the newest pack, while its file isn't on this PC
  std::vector<resolve_files::MissingFolder> clips;  // shared folders of its media not here yet
};
constexpr auto json_record(const OpenNeeds*) {
  return json::record<OpenNeeds>("OpenNeeds", json::field("version", &OpenNeeds::version),
                                 json::field("clips", &OpenNeeds::clips));
}

struct OpenReply {
  std::optional<std::string> launch;  // resolve::launch_word; none when nothing was started
  std::string folder;                 // the Project Manager folder
  std::string project_name;           // the project's name in Resolve
  std::optional<std::string> kept;    // where a copy with this PC's changes was set aside
  std::optional<OpenNeeds> needs;
  std::vector<std::string> offline;  // media the brought-in version uses that Resolve won't find
};
constexpr auto json_record(const OpenReply*) {
  using R = OpenReply;
  return json::record<R>(
      "OpenReply", json::field("launch", &R::launch), json::field("folder", &R::folder),
      json::field("projectName", &R::project_name), json::field("kept", &R::kept),
      json::field("needs", &R::needs), json::field("offline", &R::offline));
}

// Of the media paths in no shared folder, those Resolve will show offline: all but the absolute
// paths of this PC that name an existing file (a folder, a missing file, a network path or a
// path written on another PC stays).
std::vector<std::string> offline_media_paths(const std::vector<std::string>& outside);

// "Put 1 note on the clips in Resolve", "Put 3 notes …"; none for no note.
std::optional<std::string> placed_notes_text(std::uint64_t placed);

// Fails with the sentence the page shows.
boost::asio::awaitable<base::Result<OpenReply>> open_library_project(core::App& app,
                                                                     std::int64_t workspace,
                                                                     std::string project,
                                                                     bool read_only);

}  // namespace montaro::checkout
