/*
 * Turns holdings into JSON and back, taking care that bytes from another PC can't yield a
 * misleading or oversized record. Reading goes in stages: bounds on the raw text, parsing, a
 * search for repeated share ids, the typed record, then limits on entries and a filter on paths.
 * The order matters, since repeats can be seen in the parsed tree but no longer in the record's
 * maps.
 */
#include "app/storage/holdings_doc.hpp"

#include <algorithm>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"
#include "base/try.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::storage {
namespace {

// One shared empty map stands in for none, so none and an empty map compare equal and a reference
// can be returned.
const HeldPaths& paths_or_none(const std::optional<HeldPaths>& partial) {
  static const HeldPaths none;
  return partial ? *partial : none;
}

base::Error unreadable_holdings(std::string cause) {
  return std::move(base::Error("unreadable holdings document", StorageDocError::unreadable)
                       .caused_by(std::move(cause)));
}

// The map reader keeps the last of two equal keys; a PC writes each share once, so a body that
// says two things about one folder is refused instead.
bool keys_unique(const json::Value& map) {
  if (!map.is_object()) return true;  // the record reader refuses it
  std::vector<std::string_view> keys;
  keys.reserve(map.members().size());
  // The keys are views into `map`. Sorting puts equal ones side by side: b, a, b becomes a, b, b.
  for (const auto& m : map.members()) keys.push_back(m.key);
  std::sort(keys.begin(), keys.end());
  return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

bool holdings_maps_unique(const json::Value& body) {
  if (body.is_object()) {
    for (const auto& m : body.members()) {
      if ((m.key == "folders" || m.key == "partial") && !keys_unique(m.value)) return false;
    }
    return true;
  }
  // In the array form the maps are known by position: index 2 is folders, index 3 partial. Bodies
  // of another shape pass here and are left to the record reader.
  if (body.is_array()) {
    const auto& items = body.items();
    for (std::size_t i = 2; i < items.size() && i < 4; ++i) {
      if (!keys_unique(items[i])) return false;
    }
  }
  return true;
}

}  // namespace

std::string write_holdings(const Holdings& holdings) {
  // The field is skipped when none, not when empty, so an empty map is reset on a copy first.
  if (holdings.partial && holdings.partial->empty()) {
    Holdings plain = holdings;
    plain.partial.reset();
    return json::to_json(plain);
  }
  return json::to_json(holdings);
}

base::Result<Holdings> holdings_from_json(std::string_view body) {
  MONTARO_TRY_VOID(check_doc_bounds(body));
  auto parsed = json::parse(body);
  if (!parsed) return base::fail(unreadable_holdings(parsed.error().text()));
  if (!holdings_maps_unique(*parsed))
    return base::fail(unreadable_holdings("a folder listed twice"));
  auto read = json::read_value<Holdings>(*parsed);
  if (!read) return base::fail(unreadable_holdings(read.error().text()));
  Holdings holdings = std::move(*read);

  const auto too_large = [] {
    return base::fail(base::Error("holdings document too large", StorageDocError::too_large));
  };
  if (holdings.folders.size() > k_max_holdings_folders) return too_large();
  if (holdings.partial) {
    if (holdings.partial->size() > k_max_holdings_folders) return too_large();
    // The total runs over the lists of all folders together and counts unsafe paths too, as it is
    // checked before they are erased.
    std::size_t paths = 0;
    for (auto& [doc_id, held] : *holdings.partial) {
      paths += held.size();
      if (paths > k_max_holdings_paths) return too_large();
      std::erase_if(
          held, [](const std::string& path) { return !engine::blobs::safe_relative_path(path); });
    }
    // A folder whose paths were all erased keeps its entry with an empty list, so this resets just
    // a map that came without entries.
    if (holdings.partial->empty()) holdings.partial.reset();
  }
  return holdings;
}

bool same_holdings(const Holdings& a, const Holdings& b) {
  return a.device_name == b.device_name && a.folders == b.folders &&
         paths_or_none(a.partial) == paths_or_none(b.partial);
}

}  // namespace montaro::storage
