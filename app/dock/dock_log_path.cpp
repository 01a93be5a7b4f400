/*
 * Cuts the secret out of a request target for the log: "/t/abc/state?x" becomes "/t/…/state?x" in
 * quotes, and a target without "/t/" is quoted whole.
 */
#include "app/dock/dock_log_path.hpp"

#include "base/debug_quote.hpp"

namespace montaro::dock {

std::string logged_dock_path(std::string_view target) {
  constexpr std::string_view k_secret_start = "/t/";
  const std::size_t at = target.find(k_secret_start);
  if (at == std::string_view::npos) return base::debug_quoted(target);
  const std::size_t from = at + k_secret_start.size();
  // None found means the secret runs to the end, so "/t/abc" gives "/t/…".
  const std::size_t to = target.find_first_of("/?", from);
  std::string shown(target.substr(0, from));
  shown += "…";
  if (to != std::string_view::npos) shown += target.substr(to);
  return base::debug_quoted(shown);
}

}  // namespace montaro::dock
