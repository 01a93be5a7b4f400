/*
 * Turns the share announcements of a workspace view into one sorted list of version rows for a
 * project. Documents are filtered first, by id prefix, by whether they parse and by project; then
 * each catalog path is given a kind, and those with one become rows with the sharer's details
 * filled in. The list is built anew on every call.
 */
#include "app/checkout/versions/version_files.hpp"

#include <algorithm>
#include <limits>

#include "app/pulls/local_copies.hpp"
#include "app/shares/announcement.hpp"
#include "base/unicode.hpp"

namespace montaro::checkout {
namespace {

constexpr std::string_view k_share_doc_prefix = "share:";

struct Sharer {
  std::string email;
  std::string device_name;
};

// The first member holding the device wins. When no member has it, both texts come back empty, and
// the caller still lists the file.
Sharer sharer_of(const std::vector<server::Member>& members, server::DeviceId device) {
  for (const server::Member& member : members) {
    for (const server::Device& d : member.devices) {
      if (d.id == device) return {member.user.email, d.name};
    }
  }
  return {};
}

std::string last_part(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Catalog times are unsigned on the wire; one past the signed range is as late as a time gets.
std::int64_t signed_ms(std::uint64_t ms) {
  // Without this bound a time of 2^63 would turn negative in the cast and sort as the oldest row;
  // it becomes 9223372036854775807 instead.
  constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(ms, most));
}

}  // namespace

VersionFileKind catalog_version_kind(std::string_view path) {
  // Only the end of the path is looked at, so a bare ".drp" counts here, while version_file_kind
  // gives it none.
  const std::string lower = base::lower_full(path);
  const std::string_view text(lower);
  if (text.ends_with(".montaro-resolve")) return VersionFileKind::folder;
  if (text.ends_with(".drp")) return VersionFileKind::drp;
  return VersionFileKind::none;
}

std::vector<VersionRow> project_drp_files(core::AppState& state, std::int64_t workspace,
                                          const WorkspaceView& view, std::string_view project) {
  std::vector<VersionRow> rows;
  for (const server::Doc& doc : view.docs) {
    if (!doc.id.starts_with(k_share_doc_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement) continue;
    // A project's own project folder is shared for its media, not its versions.
    if (!announcement->project || *announcement->project != project ||
        announcement->project_folder) {
      continue;
    }
    const Sharer sharer = sharer_of(view.members, doc.device_id);
    // Compares devices, not people: a file shared from the same person's other PC is not mine.
    const bool mine = doc.device_id.value == view.my_device;
    for (const shares::CatalogItem& item : announcement->catalog) {
      const VersionFileKind kind = catalog_version_kind(item.path);
      if (kind == VersionFileKind::none) continue;
      VersionRow row;
      row.doc_id = doc.id;
      row.path = item.path;
      row.name = last_part(item.path);
      row.sha256 = item.sha256;
      row.by_email = sharer.email;
      row.device_name = sharer.device_name;
      row.kind = kind == VersionFileKind::folder ? "folder" : "drp";
      row.size = item.size;
      row.modified_ms = signed_ms(item.modified_ms);
      row.mine = mine;
      // The order matters: for this PC's own shares the disk lookup is not made at all.
      row.here = mine || pulls::file_on_this_pc(state, workspace, doc.id, *announcement, item);
      rows.push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const VersionRow& a, const VersionRow& b) {
    return a.modified_ms > b.modified_ms;
  });
  // Must follow the sort, since only then is the front row the newest. The check is needed because
  // front() of an empty vector is undefined.
  if (!rows.empty()) rows.front().latest = true;
  return rows;
}

}  // namespace montaro::checkout
