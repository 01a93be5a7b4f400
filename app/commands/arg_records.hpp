#pragma once
// Argument records many commands share.

#include <cstdint>
#include <string>

#include "app/json/records.hpp"

namespace montaro::commands {

struct NoArgs {};
constexpr auto json_record(const NoArgs*) { return json::record<NoArgs>("NoArgs"); }

// A row named by its id.
struct IdArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const IdArgs*) {
  return json::record<IdArgs>("IdArgs", json::field("id", &IdArgs::id));
}

struct WorkspaceArgs {
  std::int64_t workspace = 0;
};
constexpr auto json_record(const WorkspaceArgs*) {
  return json::record<WorkspaceArgs>("WorkspaceArgs",
                                     json::field("workspace", &WorkspaceArgs::workspace));
}

// A folder or file of this PC.
struct PathArgs {
  std::string path;
};
constexpr auto json_record(const PathArgs*) {
  return json::record<PathArgs>("PathArgs", json::field("path", &PathArgs::path));
}

}  // namespace montaro::commands
