/*
 * Turns series and project documents into records and back, and holds the pure rules around them:
 * names, activity texts, the projects of a series and new ids. The JSON rules themselves sit in
 * the json_record descriptions, so both readers and both writers only pass through to them.
 */
#include "app/structure/structure_docs.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::structure {

json::ReadResult<SeriesDoc> parse_series_doc(std::string_view body) {
  return json::read_text<SeriesDoc>(body);
}

json::ReadResult<ProjectDoc> parse_project_doc(std::string_view body) {
  return json::read_text<ProjectDoc>(body);
}

std::string write_series_doc(const SeriesDoc& doc) { return json::to_json(doc); }

std::string write_project_doc(const ProjectDoc& doc) { return json::to_json(doc); }

base::Result<std::string> check_item_name(std::string_view name) {
  const std::string_view trimmed = base::trim_white_space(name);
  if (trimmed.empty()) return base::fail("Give it a name.");
  // Counts code points, not bytes: 80 letters of two UTF-8 bytes each are 160 bytes and still fit.
  if (base::to_utf32(trimmed).size() > 80) {
    return base::fail("That name is too long (80 characters at most).");
  }
  return std::string(trimmed);
}

std::string change_text(std::string_view current_name, const std::optional<std::string>& new_name,
                        std::optional<bool> completed) {
  std::string text(current_name);
  // A new name equal to the current one is no rename, so a completed state given with it is still
  // reported.
  if (new_name && *new_name != current_name) return text + ": renamed to " + *new_name;
  if (completed) return text + (*completed ? ": marked complete" : ": marked not complete");
  return text;
}

std::vector<std::pair<std::string, std::string>> project_docs(const std::vector<server::Doc>& docs,
                                                              std::string_view series) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(k_project_prefix)) continue;
    auto project = parse_project_doc(doc.body);
    // An unreadable body is skipped like a project without a series, so one bad document does not
    // hide the rest.
    if (!project || !project->series || *project->series != series) continue;
    out.emplace_back(doc.id.substr(k_project_prefix.size()), std::move(project->name));
  }
  return out;
}

std::string structure_id(const std::optional<std::string>& device,
                         std::chrono::system_clock::time_point now) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Clamped before the cast, since a negative count would wrap to a huge unsigned number.
  const std::uint64_t nanos = since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
  return device.value_or("0") + "-" + std::to_string(nanos);
}

}  // namespace montaro::structure
