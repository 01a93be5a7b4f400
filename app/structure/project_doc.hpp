#pragma once
// The document of one workspace project, "project:<id>": its name, its series, whether it is
// complete and when it was made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/json/records.hpp"
#include "base/error.hpp"

namespace montaro::structure {

struct ProjectDoc {
  std::string name;
  std::optional<std::string> series;  // the bare id of its series
  bool completed = false;
  std::int64_t created_at = 0;  // unix seconds
  bool operator==(const ProjectDoc&) const = default;
};

constexpr auto json_record(const ProjectDoc*) {
  return json::record<ProjectDoc>("ProjectDoc", json::field("name", &ProjectDoc::name),
                                  json::field("series", &ProjectDoc::series),
                                  json::field("completed", &ProjectDoc::completed).defaulted(),
                                  json::field("created_at", &ProjectDoc::created_at).defaulted());
}

// One JSON object; "completed" may also be written under its older key "archived", never both.
base::Result<ProjectDoc> parse_project_doc(std::string_view text);

}  // namespace montaro::structure
