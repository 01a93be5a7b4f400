/*
 * Keeps every list order in one map, stored as a single JSON text under one setting. A change
 * reads the whole map, edits the list of one key and writes the whole map back, so a stored text
 * that doesn't read is replaced by the next change instead of being reported.
 */
#include "app/workspace/ui_order.hpp"

#include <algorithm>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "json/records.hpp"

namespace montaro::workspace {

namespace {

constexpr std::string_view k_setting = "ui_order";

// Sizes count bytes, and a value equal to its limit passes: a key of 200 bytes is accepted, one of
// 201 is not.
bool too_long(std::string_view key, const std::vector<std::string>& ids) {
  return key.size() > k_max_order_key_bytes || ids.size() > k_max_order_ids ||
         std::any_of(ids.begin(), ids.end(),
                     [](const std::string& id) { return id.size() > k_max_order_id_bytes; });
}

}  // namespace

UiOrder read_ui_order(core::AppState& state) {
  auto stored = core::get_setting(state, k_setting);
  if (!stored) return {};
  auto orders = json::read_text<UiOrder>(*stored);
  if (!orders) return {};
  return std::move(*orders);
}

base::Status set_ui_order(core::AppState& state, std::string_view key,
                          const std::vector<std::string>& ids) {
  if (too_long(key, ids)) return base::fail("That order is too long.");
  UiOrder orders = read_ui_order(state);
  if (ids.empty()) {
    // Erasing an absent key changes nothing, but the map is still written, as "{}" when it holds
    // no list.
    orders.erase(std::string(key));
  } else {
    orders.insert_or_assign(std::string(key), ids);
  }
  const std::string text = ui_order_json(orders);
  auto connection = state.lock_database();
  return core::write_setting(*connection, k_setting, text);
}

std::string ui_order_json(const UiOrder& orders) { return json::to_json(orders); }

}  // namespace montaro::workspace
