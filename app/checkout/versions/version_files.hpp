#pragma once
// A project's versions: the version files its shared folders list, of every PC and person,
// newest first. Nobody keeps a list of versions; the share announcements' catalogs are the list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_names.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

// One version file as a share's catalog lists it.
struct VersionRow {
  std::string doc_id;       // the share document that lists it ("share:…")
  std::string path;         // inside that shared folder, "/" between folders
  std::string name;         // the last part of `path`
  std::string sha256;       // as listed; empty when the sharing PC listed none
  std::string by_email;     // of the member whose PC shares the folder; empty when unknown
  std::string device_name;  // that PC's name; empty when unknown
  std::string kind;         // "folder" for a version pack, "drp" for a Resolve project file
  std::uint64_t size = 0;
  std::int64_t modified_ms = 0;
  bool mine = false;    // shared by this PC
  bool here = false;    // this PC has the file
  bool latest = false;  // the first row of the list
  bool operator==(const VersionRow&) const = default;
};
constexpr auto json_record(const VersionRow*) {
  using R = VersionRow;
  // The page's order of keys.
  return json::record<R>("VersionRow", json::field("kind", &R::kind),
                         json::field("docId", &R::doc_id), json::field("path", &R::path),
                         json::field("name", &R::name), json::field("size", &R::size),
                         json::field("sha256", &R::sha256),
                         json::field("modifiedMs", &R::modified_ms),
                         json::field("byEmail", &R::by_email),
                         json::field("deviceName", &R::device_name), json::field("mine", &R::mine),
                         json::field("here", &R::here), json::field("latest", &R::latest));
}

// The kind a catalog path gives its file: its full Unicode lower-case form ending in
// ".montaro-resolve" or ".drp"; none otherwise.
VersionFileKind catalog_version_kind(std::string_view path);

// The project's version files in the view's share announcements (a project folder's own share
// never counts), sorted by modified time, newest first, ties in listing order. Looks on this
// PC's disk for copies of other PCs' files, so it blocks; announcements that don't read are
// skipped.
std::vector<VersionRow> project_drp_files(core::AppState& state, std::int64_t workspace,
                                          const WorkspaceView& view, std::string_view project);

}  // namespace montaro::checkout
