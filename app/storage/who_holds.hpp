#pragma once
// Who holds the shared files of one place (project, library) of a workspace, as the workspace's
// documents say: the share announcements of the sharing PCs and the holdings documents of every
// PC, with the members' records naming each PC's person and device. Pure: the documents and
// members are fetched by the caller (holders_fetch.hpp), and every body is another PC's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/server/ids.hpp"
#include "app/server/records.hpp"
#include "app/shares/announcement.hpp"
#include "json/records.hpp"

namespace montaro::storage {

struct PcSummary {
  std::string person;  // "" when no member has the PC
  std::string device;  // "PC <id>" when no member has it
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  bool sharer = false;
  std::vector<std::string> shares;  // folder names the PC announced, in document order
  std::uint64_t shared_files = 0;
  bool this_pc = false;
  bool operator==(const PcSummary&) const = default;
};
constexpr auto json_record(const PcSummary*) {
  using P = PcSummary;
  return json::record<P>(
      "PcSummary", json::field("person", &P::person), json::field("device", &P::device),
      json::field("files", &P::files), json::field("bytes", &P::bytes),
      json::field("totalFiles", &P::total_files), json::field("totalBytes", &P::total_bytes),
      json::field("sharer", &P::sharer), json::field("shares", &P::shares),
      json::field("sharedFiles", &P::shared_files), json::field("thisPc", &P::this_pc));
}

struct ShareHolder {
  std::string doc_id;
  std::string person;
  std::string device;
  bool this_pc = false;
  bool sharer = false;
  bool all = false;
  std::vector<std::string> paths;  // of an incomplete copy, as its holdings document lists them
  bool counts_only = false;        // incomplete, and no list of its files is known
  bool operator==(const ShareHolder&) const = default;
};
constexpr auto json_record(const ShareHolder*) {
  using H = ShareHolder;
  return json::record<H>("ShareHolder", json::field("docId", &H::doc_id),
                         json::field("person", &H::person), json::field("device", &H::device),
                         json::field("thisPc", &H::this_pc), json::field("sharer", &H::sharer),
                         json::field("all", &H::all), json::field("paths", &H::paths),
                         json::field("countsOnly", &H::counts_only));
}

struct AnnouncedShare {
  const server::Doc* doc;
  shares::ShareAnnouncement announcement;
  server::DeviceId sharer;  // the PC the document's id names, whoever the service says wrote it
};
// The readable announcements of the place (none: the library), in document order; one whose id
// names no PC is left out.
std::vector<AnnouncedShare> share_announcements(const std::vector<server::Doc>& docs,
                                                const std::optional<std::string>& project);

// What both answers are made from. `me`: this PC's device id, none when it isn't known; `scope`:
// the place's scope key (core::scope_key of `project`), which its holdings documents carry.
struct HoldersInput {
  const std::vector<server::Doc>& docs;
  const std::vector<server::Member>& members;
  std::optional<server::DeviceId> me;
  const std::optional<std::string>& project;
  const std::string& scope;
};
// One summary per PC, by device id.
std::vector<PcSummary> who_has_rows(const HoldersInput& input);
// The sharer rows in document order, then the holder rows by holdings document and announcement.
std::vector<ShareHolder> file_holder_rows(const HoldersInput& input);

}  // namespace montaro::storage
