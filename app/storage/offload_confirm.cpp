/*
 * Picks the items of an ask that a sharing PC can vouch for. One function groups items by this
 * device's own shares; the other confirms those whose published digest and current content both
 * match.
 */
#include "app/storage/offload_confirm.hpp"

#include <string_view>
#include <unordered_map>

#include "app/storage/storage_doc_ids.hpp"
#include "base/ascii.hpp"
#include "base/decimal.hpp"

namespace montaro::storage {

std::map<std::int64_t, std::vector<AskItem>> own_share_items(
    std::span<const AskItem> items, server::DeviceId me, const std::set<std::int64_t>& own_shares) {
  // The closing colon keeps device 7 from matching "share:70:1".
  const std::string prefix = "share:" + device_id_text(me) + ":";
  std::map<std::int64_t, std::vector<AskItem>> groups;
  for (const AskItem& item : items) {
    if (!item.doc_id.starts_with(prefix)) continue;
    const auto share = base::parse_decimal(std::string_view(item.doc_id).substr(prefix.size()));
    if (!share || !own_shares.contains(*share)) continue;
    groups[*share].push_back(item);
  }
  return groups;
}

std::vector<AskedFile> confirmed_files(std::span<const AskItem> items,
                                       const std::vector<engine::blobs::FileEntry>* published,
                                       const CurrentSha256& current) {
  std::vector<AskedFile> confirmed;
  if (published == nullptr) return confirmed;
  // One lookup per item however long the list: an ask may name many thousand files.
  std::unordered_map<std::string_view, const engine::blobs::FileEntry*> by_path;
  by_path.reserve(published->size());
  // Of entries with the same path the first wins. The keys are views into `published`, which must
  // stay unchanged meanwhile.
  for (const auto& entry : *published) by_path.try_emplace(entry.path, &entry);

  std::unordered_map<std::string_view, std::optional<std::string>> hashed;
  for (const AskItem& item : items) {
    const auto found = by_path.find(item.path);
    if (found == by_path.end()) continue;
    const engine::blobs::FileEntry& entry = *found->second;
    // The asked digest must equal the published one before any hashing is spent on the file.
    if (entry.sha256.empty() || !base::same_ignoring_ascii_case(entry.sha256, item.sha256))
      continue;
    // Each path is hashed at most once per call; a failed attempt is remembered too.
    auto [now, fresh] = hashed.try_emplace(entry.path);
    if (fresh) now->second = current(entry);
    if (!now->second || !base::same_ignoring_ascii_case(*now->second, entry.sha256)) continue;
    confirmed.push_back({item.doc_id, item.path});
  }
  return confirmed;
}

}  // namespace montaro::storage
