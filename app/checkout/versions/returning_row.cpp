/*
 * Turns returning records into settings keys and values and back, without touching the database.
 * Each pair of functions must agree on its separator: the first colon after the prefix in a key,
 * the first bar in a value.
 */
#include "app/checkout/versions/returning_row.hpp"

#include "base/decimal.hpp"

namespace montaro::checkout {

std::string returning_key(std::int64_t workspace, std::string_view project) {
  return std::string(k_returning_prefix) + std::to_string(workspace) + ":" + std::string(project);
}

std::optional<std::pair<std::int64_t, std::string>> parse_returning_key(std::string_view key) {
  if (!key.starts_with(k_returning_prefix)) return std::nullopt;
  const std::string_view rest = key.substr(k_returning_prefix.size());
  // The first colon ends the workspace, so a project may hold colons: returning:7:a:b gives 7 and
  // a:b.
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> workspace = base::parse_decimal(rest.substr(0, colon));
  if (!workspace) return std::nullopt;
  // An empty project is let through: returning:7: gives 7 and an empty string.
  return std::pair{*workspace, std::string(rest.substr(colon + 1))};
}

// The digest must hold no bar, or parse_returning would cut it short.
std::string returning_value(std::string_view digest, std::string_view file_name) {
  std::string value(digest);
  // Digests are hexadecimal: folding A to F is all lower-casing means here.
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  value += '|';
  value += file_name;
  return value;
}

std::optional<ReturningRecord> parse_returning(std::string_view value) {
  const auto bar = value.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return ReturningRecord{std::string(value.substr(0, bar)), std::string(value.substr(bar + 1))};
}

}  // namespace montaro::checkout
