/*
 * Joins share announcements with holdings documents to tell which PC has how much of a place's
 * shared files. Both answers first read the same two lists from the input, then match a holdings
 * document's folders to announcements by the announcement's document id. One answer adds
 * everything up into a row per PC, the other keeps a row per PC and share. Nothing is stored
 * between calls.
 */
#include "app/storage/who_holds.hpp"

#include <map>

#include "app/storage/holdings_doc.hpp"
#include "app/storage/storage_doc_ids.hpp"

namespace montaro::storage {

namespace {

struct PersonAndPc {
  std::string person;
  std::string device;
};

// The first member listing the device wins. An unknown device still gets a name made from its id,
// so its row isn't lost.
PersonAndPc person_and_pc(const std::vector<server::Member>& members, server::DeviceId device) {
  for (const server::Member& member : members) {
    for (const server::Device& d : member.devices) {
      if (d.id == device) return {member.user.email, d.name};
    }
  }
  return {"", "PC " + device_id_text(device)};
}

struct ReadHoldings {
  Holdings holdings;
  server::DeviceId holder;  // the PC the document's id names
};

// The holdings documents of the place's scope that read, in document order.
std::vector<ReadHoldings> scope_holdings(const std::vector<server::Doc>& docs,
                                         const std::string& scope) {
  std::vector<ReadHoldings> found;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(k_holdings_prefix) || doc.scope != scope) continue;
    // A document whose id or body doesn't parse is passed over, and the others still count.
    const auto id = parse_holdings_doc_id(doc.id);
    if (!id) continue;
    auto read = holdings_from_json(doc.body);
    if (read) found.push_back({std::move(read).value(), id->device});
  }
  return found;
}

struct Place {
  explicit Place(const HoldersInput& input)
      : shares(share_announcements(input.docs, input.project)),
        holdings(scope_holdings(input.docs, input.scope)) {}
  std::vector<AnnouncedShare> shares;
  std::vector<ReadHoldings> holdings;
};

}  // namespace

// The results point into `docs`, so that vector must outlive them and stay unchanged.
std::vector<AnnouncedShare> share_announcements(const std::vector<server::Doc>& docs,
                                                const std::optional<std::string>& project) {
  std::vector<AnnouncedShare> found;
  for (const server::Doc& doc : docs) {
    const auto sharer = share_doc_device(doc.id);
    if (!sharer) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    // Two empty optionals compare equal, so with no project given just the announcements without
    // one pass.
    if (!announcement || announcement->project != project) continue;
    found.push_back({&doc, std::move(announcement).value(), *sharer});
  }
  return found;
}

std::vector<PcSummary> who_has_rows(const HoldersInput& input) {
  const Place place(input);
  if (place.shares.empty()) return {};
  std::uint64_t total_files = 0, total_bytes = 0;
  for (const AnnouncedShare& share : place.shares) {
    total_files += share.announcement.files;
    total_bytes += share.announcement.bytes;
  }
  // Keyed by device id, which merges a PC's shares and copies into one row and sets the order of
  // the result.
  std::map<server::DeviceId, PcSummary> by_pc;
  auto entry = [&](server::DeviceId device, bool sharer) -> PcSummary& {
    auto [found, fresh] = by_pc.try_emplace(device);
    // Later calls for the same PC leave its row as it is, so the first one decides `sharer`. The
    // sharers must therefore be entered before the holders.
    if (fresh) {
      auto [person, name] = person_and_pc(input.members, device);
      found->second = {std::move(person), std::move(name), 0, 0, total_files, total_bytes,
                       sharer, {}, 0, input.me == device};
    }
    return found->second;
  };
  for (const AnnouncedShare& share : place.shares) {
    PcSummary& pc = entry(share.sharer, true);
    pc.files += share.announcement.files;
    pc.shared_files += share.announcement.files;
    pc.bytes += share.announcement.bytes;
    pc.shares.push_back(share.announcement.folder_name);
  }
  for (const ReadHoldings& held : place.holdings) {
    const server::DeviceId holder = held.holder;
    std::uint64_t files = 0, bytes = 0;
    for (const AnnouncedShare& share : place.shares) {
      // A sharer's own folders were counted in full above; counting them again would double them.
      // Say PC 1 shares 10 files, PC 2 shares 4, and PC 1 holds 3 of those: PC 1 ends with 13 of
      // 14 files, 10 of them shared.
      if (share.sharer == holder) continue;
      const auto found = held.holdings.folders.find(share.doc->id);
      if (found == held.holdings.folders.end()) continue;
      files += found->second.files;
      bytes += found->second.bytes;
    }
    // A PC that holds none of the files announced now gets no row of its own.
    if (files == 0) continue;
    PcSummary& pc = entry(holder, false);
    pc.files += files;
    pc.bytes += bytes;
  }
  std::vector<PcSummary> rows;
  rows.reserve(by_pc.size());
  for (auto& [device, pc] : by_pc) rows.push_back(std::move(pc));
  return rows;
}

std::vector<ShareHolder> file_holder_rows(const HoldersInput& input) {
  const Place place(input);
  std::vector<ShareHolder> rows;
  for (const AnnouncedShare& share : place.shares) {
    auto [person, device] = person_and_pc(input.members, share.sharer);
    rows.push_back({share.doc->id, std::move(person), std::move(device), input.me == share.sharer,
                    true, true, {}, false});
  }
  for (const ReadHoldings& held : place.holdings) {
    const server::DeviceId holder = held.holder;
    for (const AnnouncedShare& share : place.shares) {
      if (share.sharer == holder) continue;
      const auto found = held.holdings.folders.find(share.doc->id);
      if (found == held.holdings.folders.end() || found->second.files == 0) continue;
      auto [person, device] = person_and_pc(input.members, holder);
      // Complete is judged by count alone: with 10 files announced, 10 or more held is all, 7 is
      // not.
      ShareHolder row{share.doc->id, std::move(person), std::move(device), input.me == holder,
                      false, found->second.files >= share.announcement.files, {}, false};
      if (!row.all) {
        if (held.holdings.partial) {
          const auto listed = held.holdings.partial->find(share.doc->id);
          if (listed != held.holdings.partial->end()) row.paths = listed->second;
        }
        // A missing list and an empty one end the same way: the row says that files are lacking,
        // but not which ones are there.
        row.counts_only = row.paths.empty();
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace montaro::storage
