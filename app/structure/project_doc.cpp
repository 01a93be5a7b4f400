/*
 * Reads a project's JSON in two passes: the text becomes a value whose older key is renamed in
 * place, then the record reader checks the fields.
 */
#include "app/structure/project_doc.hpp"

#include <algorithm>

#include "app/json/parse.hpp"

namespace montaro::structure {

base::Result<ProjectDoc> parse_project_doc(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return base::fail(parsed.error().text());
  json::Value value = std::move(parsed).value();
  if (!value.is_object()) return base::fail("invalid type: expected struct ProjectDoc");
  auto& members = value.members();
  const auto either = [](const json::Member& m) {
    return m.key == "completed" || m.key == "archived";
  };
  // Counts both spellings together, so the rename below cannot leave two "completed" members for
  // the reader.
  if (std::count_if(members.begin(), members.end(), either) > 1) {
    return base::fail("duplicate field `completed`");
  }
  for (json::Member& member : members) {
    if (member.key == "archived") member.key = "completed";
  }
  auto doc = json::read_value<ProjectDoc>(value);
  if (!doc) return base::fail(doc.error().text());
  return std::move(doc).value();
}

}  // namespace montaro::structure
