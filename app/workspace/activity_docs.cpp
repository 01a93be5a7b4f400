/*
 * Builds the ids and scope keys of activity documents and converts their entries to and from JSON.
 * The scoped id extends the older form, so both share one prefix.
 */
#include "app/workspace/activity_docs.hpp"

#include "app/core/helpers.hpp"

namespace montaro::workspace {

std::string activity_scope_key(const std::optional<std::string>& project) {
  // The colon is part of the test: a project named just "series" goes on to core::scope_key.
  if (project && project->starts_with("series:")) return *project;
  return core::scope_key(project);
}

std::string activity_doc_id(std::string_view device, std::string_view scope_key) {
  std::string id = legacy_activity_doc_id(device);
  id += ':';
  id += scope_key;
  return id;
}

std::string legacy_activity_doc_id(std::string_view device) {
  std::string id(k_activity_prefix);
  id += device;
  return id;
}

std::string write_activity_doc(const std::vector<ActivityDocEntry>& entries) {
  return json::to_json(entries);
}

base::Result<std::vector<ActivityDocEntry>> parse_activity_doc(std::string_view body) {
  auto entries = json::read_text<std::vector<ActivityDocEntry>>(body);
  // Only the reader's text is passed on; no entries read before the fault are returned.
  if (!entries) return base::fail(entries.error().text());
  return std::move(*entries);
}

}  // namespace montaro::workspace
