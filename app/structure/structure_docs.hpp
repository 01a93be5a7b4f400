#pragma once
// A workspace's series and projects, each one workspace document: "series:<id>" holds a
// `SeriesDoc`, "project:<id>" a `ProjectDoc`, both stored under a scope equal to the document id.
// Bodies are compact JSON; readers are strict, so a body another program mangled is skipped
// rather than half read. Also the name rule the structure and workspace names share, the
// activity text of a change, and new item ids.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::structure {

inline constexpr std::string_view k_series_prefix = "series:";
inline constexpr std::string_view k_project_prefix = "project:";

struct SeriesDoc {
  std::string name;
  bool completed = false;
  std::int64_t created_at = 0;  // unix seconds
  bool operator==(const SeriesDoc&) const = default;
};

constexpr auto json_record(const SeriesDoc*) {
  return json::record<SeriesDoc>(
             "SeriesDoc", json::field("name", &SeriesDoc::name),
             json::field("completed", &SeriesDoc::completed).defaulted().or_key("archived"),
             json::field("created_at", &SeriesDoc::created_at).defaulted())
      .objects_only()
      .unique_keys();
}

struct ProjectDoc {
  std::string name;
  std::optional<std::string> series;  // the bare id of its series; written as null when none
  bool completed = false;
  std::int64_t created_at = 0;  // unix seconds
  bool operator==(const ProjectDoc&) const = default;
};

constexpr auto json_record(const ProjectDoc*) {
  return json::record<ProjectDoc>(
             "ProjectDoc", json::field("name", &ProjectDoc::name),
             json::field("series", &ProjectDoc::series),
             json::field("completed", &ProjectDoc::completed).defaulted().or_key("archived"),
             json::field("created_at", &ProjectDoc::created_at).defaulted())
      .objects_only()
      .unique_keys();
}

// One JSON object and nothing after it but white space; "completed" may come under its older key
// "archived" (not both); no key twice; "created_at" a whole number in the signed 64-bit range.
json::ReadResult<SeriesDoc> parse_series_doc(std::string_view body);
json::ReadResult<ProjectDoc> parse_project_doc(std::string_view body);

// Compact JSON with every key, in the order name, (series,) completed, created_at.
std::string write_series_doc(const SeriesDoc& doc);
std::string write_project_doc(const ProjectDoc& doc);

// The name trimmed of Unicode white space, or the text telling the user what is wrong with it:
// empty after trimming, or longer than 80 code points.
base::Result<std::string> check_item_name(std::string_view name);

// The activity text of a change to a series or project: a rename wins over a change of the
// completed state; with neither, the bare current name.
std::string change_text(std::string_view current_name, const std::optional<std::string>& new_name,
                        std::optional<bool> completed);

// (bare id, name) of every readable project of the series, in the list's order.
std::vector<std::pair<std::string, std::string>> project_docs(const std::vector<server::Doc>& docs,
                                                              std::string_view series);

// A new item id: this PC's service device id ("0" when none is stored), "-", and the time as
// nanoseconds since 1970 (0 before it). Ids are compared whole, never parsed.
std::string new_structure_id(core::AppState& state);
// The same from the parts, for a clock handed in.
std::string structure_id(const std::optional<std::string>& device,
                         std::chrono::system_clock::time_point now);

}  // namespace montaro::structure
