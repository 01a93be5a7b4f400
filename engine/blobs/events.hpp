#pragma once
// What a fetch reports while it runs, and what it reports at the end, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace montaro::json {
class Writer;
}

namespace montaro::engine::blobs {

enum class Route { direct, relay, unknown };
std::string_view route_text(Route route);

struct VerifyReport {
  std::uint64_t matched = 0;
  std::vector<std::string> mismatched;
  std::vector<std::string> missing;
  bool operator==(const VerifyReport&) const = default;
};

struct FetchReport {
  std::uint64_t files = 0;
  std::uint64_t bytes_requested = 0;
  std::uint64_t already_local = 0;
  std::uint64_t payload_bytes = 0;
  double secs = 0;
  double mbytes_per_sec = 0;
  Route route = Route::unknown;
  std::optional<double> direct_after_secs;
  VerifyReport verify;
  std::vector<std::string> skipped;  // never written to JSON
  // One sentence for each skipped path that a link (or a file where a folder belongs) kept out of
  // the destination, in the order of `skipped`; such a path counts as missing. Never written to
  // JSON.
  std::vector<std::string> refusals;
};
using FetchSummary = FetchReport;

// payload / 1e6 / secs, secs taken as no less than 1e-9.
double mbytes_per_sec(std::uint64_t payload_bytes, double secs);

namespace event {
struct Connected {
  double ms = 0;
  Route route = Route::unknown;
};
struct Checking {
  std::uint64_t bytes = 0;
};
struct Planned {
  std::uint64_t files = 0, bytes = 0, already_local = 0;
};
struct Progress {
  std::uint64_t received = 0, have = 0, total = 0;
  double mbytes_per_sec = 0;
  Route route = Route::unknown;
  std::uint64_t files_done = 0;
};
struct Exported {
  std::uint64_t files = 0, skipped = 0;
};
struct Verified {
  VerifyReport report;
};
struct Done {
  FetchReport summary;
};
}  // namespace event

using TransferEvent = std::variant<event::Connected, event::Checking, event::Planned,
                                   event::Progress, event::Exported, event::Verified, event::Done>;
using FetchEvent = TransferEvent;

void write_json(json::Writer& w, const VerifyReport& report);
void write_json(json::Writer& w, const FetchReport& report);
void write_json(json::Writer& w, const TransferEvent& event);
std::string to_json(const TransferEvent& event);
std::string to_json(const FetchReport& report);

}  // namespace montaro::engine::blobs
