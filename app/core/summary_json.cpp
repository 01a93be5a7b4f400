#include "app/core/helpers.hpp"
#include "json/records.hpp"

namespace montaro::core {
namespace {

struct ResolveCounts {
  std::uint64_t projects = 0;
  std::vector<std::string> stuck;
};
constexpr auto json_record(const ResolveCounts*) {
  return json::record<ResolveCounts>("ResolveCounts",
                                     json::field("projects", &ResolveCounts::projects),
                                     json::field("stuck", &ResolveCounts::stuck));
}

struct MoveSummaryView {
  std::uint64_t folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  ResolveCounts resolve;
};
constexpr auto json_record(const MoveSummaryView*) {
  using V = MoveSummaryView;
  return json::record<V>("MoveSummaryView", json::field("folders", &V::folders),
                         json::field("files", &V::files), json::field("bytes", &V::bytes),
                         json::field("resolve", &V::resolve));
}

ResolveCounts resolve_counts(const MoveSummary& summary) {
  return {summary.projects, summary.stuck};
}

}  // namespace

constexpr auto json_record(const VerifyReport*) {
  return json::record<VerifyReport>("VerifyReport",
                                    json::field("matched", &VerifyReport::matched),
                                    json::field("mismatched", &VerifyReport::mismatched),
                                    json::field("missing", &VerifyReport::missing));
}

std::string move_summary_json(const MoveSummary& summary) {
  return json::to_json(
      MoveSummaryView{summary.folders, summary.files, summary.bytes, resolve_counts(summary)});
}

void write_resolve_counts(json::Writer& out, const MoveSummary& summary) {
  out.key("resolve");
  json::write(out, resolve_counts(summary));
}

void write_verify_report(json::Writer& out, std::string_view member, const VerifyReport& report) {
  out.key(member);
  json::write(out, report);
}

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
