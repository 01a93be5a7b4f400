/*
 * Parses stored JSON text into a list of strings; a null column and unparsable text both give
 * nullopt, so callers can't tell them apart.
 */
#include "app/core/pulls.hpp"

#include "json/records.hpp"

namespace montaro::core {

std::optional<std::vector<std::string>> paths_from_column(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return json_string_list(*text);
}

std::optional<std::vector<std::string>> json_string_list(std::string_view text) {
  auto list = json::read_text<std::vector<std::string>>(text);
  if (!list) return std::nullopt;
  return std::move(*list);
}

}  // namespace montaro::core
