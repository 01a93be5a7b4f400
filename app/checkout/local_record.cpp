/*
 * Converts a record to JSON text and back, and builds and splits its settings key. Whatever can't
 * be read becomes none, without a reason.
 */
#include "app/checkout/local_record.hpp"

#include "base/decimal.hpp"

namespace montaro::checkout {

std::string local_state_key(std::int64_t workspace, std::string_view project) {
  return std::string(k_local_prefix) + std::to_string(workspace) + ":" + std::string(project);
}

std::optional<std::pair<std::int64_t, std::string>> parse_local_state_key(std::string_view key) {
  if (!key.starts_with(k_local_prefix)) return std::nullopt;
  const std::string_view rest = key.substr(k_local_prefix.size());
  // The first colon ends the workspace, as a decimal number holds none; later colons stay in the
  // project: "rlib:4:a:b" gives 4 and "a:b".
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> workspace = base::parse_decimal(rest.substr(0, colon));
  if (!workspace) return std::nullopt;
  return std::pair{*workspace, std::string(rest.substr(colon + 1))};
}

std::optional<Local> parse_local_state(std::string_view text) {
  auto read = json::read_text<Local>(text);
  if (!read) return std::nullopt;
  return std::move(read).value();
}

std::string write_local_text(const Local& local) { return json::to_json(local); }

}  // namespace montaro::checkout
