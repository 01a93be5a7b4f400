/*
 * Builds the JSON text of a folder move's summary and writes the route member of larger objects.
 * The summary is first copied into a view whose record fixes the member names and their order,
 * with the Resolve counts nested inside it.
 */
#include "app/core/summary_json.hpp"

namespace montaro::core {
namespace {

struct MoveSummaryView {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  ResolveCounts resolve;
};
// The pointer parameter is unnamed and serves only to select the overload by type.
constexpr auto json_record(const MoveSummaryView*) {
  using V = MoveSummaryView;
  return json::record<V>("MoveSummaryView", json::field("folders", &V::folders),
                         json::field("files", &V::files), json::field("bytes", &V::bytes),
                         json::field("resolve", &V::resolve));
}

}  // namespace

ResolveCounts resolve_counts(const MoveSummary& summary) {
  return {summary.projects, summary.stuck};
}

std::string move_summary_json(const MoveSummary& summary) {
  return json::to_json(
      MoveSummaryView{summary.folders, summary.files, summary.bytes, resolve_counts(summary)});
}

// Writes a key and its value without braces, so the caller must have an object open.
void write_route(json::Writer& out, Route route) {
  out.key("route");
  switch (route) {
    case Route::direct:
      out.string("direct");
      return;
    case Route::relay:
      out.string("relay");
      return;
    case Route::unknown:
      break;
  }
  out.string("unknown");  // also any value outside the enumeration
}

}  // namespace montaro::core
