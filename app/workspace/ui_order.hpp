#pragma once
// The page's own orders of its lists, kept on this PC only in the settings key `ui_order`: one
// list of ids per list key. The core knows nothing of what the keys or ids mean.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

// List key to ids, each list in the page's order, repeats included.
using UiOrder = std::map<std::string, std::vector<std::string>>;

inline constexpr std::size_t k_max_order_key_bytes = 200;
inline constexpr std::size_t k_max_order_ids = 5000;
inline constexpr std::size_t k_max_order_id_bytes = 200;

// The stored orders; empty when none are stored or the stored text is not such a map. A key
// stored twice keeps its later list.
UiOrder read_ui_order(core::AppState& state);

// Replaces the list of `key`, or removes it when `ids` is empty, and stores the whole map anew.
// Fails with "That order is too long." before anything is read, or with the database's error.
base::Status set_ui_order(core::AppState& state, std::string_view key,
                          const std::vector<std::string>& ids);

// The map as the page reads it: a compact JSON object of lists of texts.
std::string ui_order_json(const UiOrder& orders);

}  // namespace montaro::workspace
