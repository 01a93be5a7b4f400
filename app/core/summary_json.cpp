#include "app/core/helpers.hpp"
#include "app/json/writer.hpp"

namespace montaro::core {
namespace {

void write_strings(json::Writer& out, std::string_view member,
                   const std::vector<std::string>& texts) {
  out.key(member);
  out.begin_array();
  for (const auto& text : texts) out.string(text);
  out.end_array();
}

}  // namespace

std::string move_summary_json(const MoveSummary& summary) {
  json::Writer out;
  out.begin_object();
  out.key("folders");
  out.unsigned_integer(summary.folders);
  out.key("files");
  out.unsigned_integer(summary.files);
  out.key("bytes");
  out.unsigned_integer(summary.bytes);
  write_resolve_counts(out, summary);
  out.end_object();
  return out.take();
}

void write_resolve_counts(json::Writer& out, const MoveSummary& summary) {
  out.key("resolve");
  out.begin_object();
  out.key("projects");
  out.unsigned_integer(summary.projects);
  write_strings(out, "stuck", summary.stuck);
  out.end_object();
}

void write_verify_report(json::Writer& out, std::string_view member, const VerifyReport& report) {
  out.key(member);
  out.begin_object();
  out.key("matched");
  out.unsigned_integer(report.matched);
  write_strings(out, "mismatched", report.mismatched);
  write_strings(out, "missing", report.missing);
  out.end_object();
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
