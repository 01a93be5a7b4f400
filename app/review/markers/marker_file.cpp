/*
 * Writes the marker file in one pass over the rows: two header lines, then for each row an empty
 * line, an event line and a line with comment, colour and name. Rows are written in the order
 * given, so the caller sorts them first.
 */
#include "app/review/markers/marker_file.hpp"

#include <fmt/format.h>

#include "app/review/markers/edl_text.hpp"
#include "app/review/markers/frames.hpp"

namespace montaro::review {
namespace {

constexpr std::string_view k_line_break = "\r\n";
// Reel, track and cut columns of every event, between its number and its timecodes.
constexpr std::string_view k_event_columns = "  001      V     C        ";

}  // namespace

base::Result<std::string> marker_file_text(std::string_view title, std::span<const MarkerRow> rows,
                                           std::uint64_t timebase) {
  std::string out = fmt::format("TITLE: {}", edl_text(title));
  out += k_line_break;
  out += "FCM: NON-DROP FRAME";
  out += k_line_break;
  std::size_t number = 0;
  for (const MarkerRow& row : rows) {
    const std::string name = edl_text(row.name);
    const std::optional<MarkerSpan> span = marker_span(row.frame, timebase);
    // One row that doesn't fit fails the whole file, and the text built so far is dropped. The
    // message carries the cleaned name.
    if (!span) return base::fail(too_far_for_a_marker(name));
    const std::string in = timecode(span->in, timebase);
    const std::string out_tc = timecode(span->out, timebase);
    out += k_line_break;
    // The same in and out pair is written twice. Numbers are padded to three digits but not cut,
    // so 1000 follows 999.
    out += fmt::format("{:03}{}{} {} {} {}  ", ++number, k_event_columns, in, out_tc, in, out_tc);
    out += k_line_break;
    out += fmt::format("{} |C:ResolveColor{} |M:{} |D:1", edl_text(row.comment),
                       marker_colour(row.color), name);
    out += k_line_break;
  }
  return out;
}

}  // namespace montaro::review
