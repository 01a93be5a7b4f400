/*
 * Turns the stored text into a SavedAppearance, and that into the answer for the page. Bad input
 * ends in the first step, which checks the JSON, the colour scheme and the glass; the second step
 * takes its values as they come and only has to settle `reduce`.
 */
#include "app/appearance/saved_appearance.hpp"

#include <algorithm>
#include <array>

namespace montaro::appearance {
namespace {

constexpr std::array<std::string_view, 7> k_colourways = {"teal",  "dusk",   "slate",   "ember",
                                                          "frost", "forest", "graphite"};
constexpr std::uint8_t k_most_glass = 100;

// What is stored: the same three fields, none of them defaulted, so one missing is unreadable.
struct Saved {
  std::string colourway;
  std::uint8_t glass = 0;
  std::optional<bool> reduce;
};
constexpr auto json_record(const Saved*) {
  return json::record<Saved>("Saved", json::field("colourway", &Saved::colourway),
                             json::field("glass", &Saved::glass),
                             json::field("reduce", &Saved::reduce))
      .objects_only();
}

}  // namespace

SavedAppearance read_saved_appearance(std::optional<std::string_view> text) {
  if (!text) return {};
  auto read = json::read_text<Saved>(*text);
  if (!read) return {};
  const bool known =
      std::find(k_colourways.begin(), k_colourways.end(), read->colourway) != k_colourways.end();
  // The field's eight bits already keep out 256 and -1 while reading, but 101 to 255 fit and have
  // to be caught here.
  if (!known || read->glass > k_most_glass) return {};
  return {std::move(read->colourway), read->glass, read->reduce};
}

Appearance appearance_answer(const SavedAppearance& saved,
                             std::optional<bool> desktop_transparency) {
  Appearance answer;
  answer.colourway = saved.colourway;
  answer.glass = saved.glass;
  answer.follows_windows = !saved.reduce.has_value();
  // With the desktop unknown, comparing an empty optional with false gives false, so nothing is
  // reduced; only a known false gives true.
  answer.reduce = saved.reduce.value_or(desktop_transparency == false);
  answer.windows_transparency = desktop_transparency;
  return answer;
}

}  // namespace montaro::appearance
