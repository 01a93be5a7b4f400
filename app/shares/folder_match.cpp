/*
 * Writes a FolderMatch as JSON through one json_record description per type, the summary under
 * resolve having its own. The pointer parameters only carry the type, so they have no name and are
 * not read.
 */
#include "app/shares/folder_match.hpp"

#include "json/records.hpp"

namespace montaro::shares {

constexpr auto json_record(const RelinkSummary*) {
  return json::record<RelinkSummary>("RelinkSummary",
                                     json::field("projects", &RelinkSummary::projects),
                                     json::field("stuck", &RelinkSummary::stuck));
}
constexpr auto json_record(const FolderMatch*) {
  return json::record<FolderMatch>(
      "FolderMatch", json::field("matched", &FolderMatch::matched),
      json::field("total", &FolderMatch::total), json::field("differ", &FolderMatch::differ),
      json::field("links", &FolderMatch::links), json::field("resolve", &FolderMatch::resolve));
}

std::string write_folder_match(const FolderMatch& match) { return json::to_json(match); }

}  // namespace montaro::shares
