#pragma once
// The flag buttons: each places a flag with its label and marker colour, or takes back the last
// one, and may carry a global key. Stored as compact JSON in the setting `obs_keys`; every reader
// falls back to the four default buttons when that is missing or broken.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

struct Binding {
  std::string key;     // canonical key text, or "" for a button without a key
  std::string action;  // "flag" or "undo"
  std::string label;
  std::string color;  // one of the 16 marker colours; "" for an undo button
  bool operator==(const Binding&) const = default;
};
// Reading: `action` required, the others default to ""; members are strings (null refused); a
// repeated member refused; others ignored. Writing: the four members in this order.
constexpr auto json_record(const Binding*) {
  return json::record<Binding>("Binding", json::field("key", &Binding::key).defaulted(),
                               json::field("action", &Binding::action),
                               json::field("label", &Binding::label).defaulted(),
                               json::field("color", &Binding::color).defaulted());
}

inline constexpr std::size_t k_max_buttons = 16;
// The caption of an undo button given none.
inline constexpr std::string_view k_undo_button_label = "Undo last flag";

Binding flag_binding(std::string_view key, std::string_view label, std::string_view color);
// The saved buttons, or the default four (built fresh, never written back).
std::vector<Binding> load_bindings(core::AppState& state);
// The stored text of `obs_keys` read as a button list and checked; the sentence of the first
// problem otherwise. Pure, for the readers and the fuzz target.
base::Expected<std::vector<Binding>, std::string> read_stored_bindings(std::string_view text);
// The cleaned list (canonical keys, trimmed labels, undo labels filled in), or the sentence of the
// first problem.
base::Expected<std::vector<Binding>, std::string> check_bindings(const std::vector<Binding>& list);
// Compact JSON of the list, as `obs_keys` holds it.
std::string bindings_json(const std::vector<Binding>& list);

}  // namespace montaro::obs
