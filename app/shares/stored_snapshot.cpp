#include "app/shares/stored_snapshot.hpp"

#include "app/shares/detail/json_object.hpp"

namespace montaro::shares {

namespace {

// The stored form's reader: the engine's records, except that a snapshot stored before the
// postponed count existed reads with 0 for it.
struct StoredStats {
  std::uint64_t hashed_files = 0;
  std::uint64_t hashed_bytes = 0;
  std::uint64_t reused_files = 0;
  std::uint64_t postponed = 0;
  std::uint64_t millis = 0;
};
constexpr auto json_record(const StoredStats*) {
  return json::record<StoredStats>(
      "PublishStats", json::field("hashed_files", &StoredStats::hashed_files),
      json::field("hashed_bytes", &StoredStats::hashed_bytes),
      json::field("reused_files", &StoredStats::reused_files),
      json::field("postponed", &StoredStats::postponed).defaulted(),
      json::field("millis", &StoredStats::millis));
}

struct StoredSnapshot {
  std::string root;
  std::string ticket;
  std::vector<engine::FileEntry> files;
  std::vector<std::string> pending;
  StoredStats stats;
};
constexpr auto json_record(const StoredSnapshot*) {
  return json::record<StoredSnapshot>("Snapshot", json::field("root", &StoredSnapshot::root),
                                      json::field("ticket", &StoredSnapshot::ticket),
                                      json::field("files", &StoredSnapshot::files),
                                      json::field("pending", &StoredSnapshot::pending),
                                      json::field("stats", &StoredSnapshot::stats));
}

}  // namespace

std::string stored_snapshot_text(const engine::Snapshot& snapshot) {
  return json::to_json(snapshot);
}

std::optional<engine::Snapshot> parse_stored_snapshot(std::string_view text) {
  auto read = detail::read_object<StoredSnapshot>(text);
  if (!read) return std::nullopt;
  StoredSnapshot& s = *read;
  const StoredStats& t = s.stats;
  return engine::Snapshot{std::move(s.root), std::move(s.ticket), std::move(s.files),
                          std::move(s.pending),
                          {t.hashed_files, t.hashed_bytes, t.reused_files, t.postponed, t.millis}};
}

}  // namespace montaro::shares
