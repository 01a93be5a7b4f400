#pragma once
// The current announcement of one shared folder of a workspace, as the service lists it, and the
// place a download of the folder gets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

// What a download of one shared folder starts from.
struct LoadedAnnouncement {
  std::string workspace_name;
  std::vector<server::Doc> docs;  // the workspace's documents, opened
  ShareAnnouncement announcement;
};

// The workspace among the user's, its documents and the folder's announcement; fails with a
// sentence for the user (a signed-out answer also ends the session here).
base::Result<LoadedAnnouncement> load_announcement(core::AppState& state, std::int64_t workspace,
                                                   std::string_view doc_id);

// The announcement of the share whose document id is exactly `doc_id`: a failed listing gives the
// user's sentence (a signed-out answer also ends the session), a missing document "That folder is
// no longer shared with you.", a body that does not read the reader's own words.
base::Result<ShareAnnouncement> find_share_announcement(core::AppState& state,
                                                        std::int64_t workspace,
                                                        std::string_view doc_id);

// The announcement of the document, none when it is missing or not one; only the listing's
// failure is an error. The list may be up to a minute old.
base::Result<std::optional<ShareAnnouncement>> fetch_announcement(core::AppState& state,
                                                                  std::int64_t workspace,
                                                                  std::string_view doc_id);

// The recorded place of the shared folder, else the first "<name>[ (n)]" inside its project's
// folder that is nobody's recorded place, the name made safe. Writes nothing, looks at no disk.
base::Result<std::string> download_place_for(core::AppState& state, std::int64_t workspace,
                                             std::string_view doc_id);

}  // namespace montaro::shares
