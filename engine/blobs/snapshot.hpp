#pragma once
// What one publish of a folder gives: the root, the ticket, the files with both hashes, the files
// left for later, and the figures of the run.

#include <cstdint>
#include <string>
#include <vector>

#include "json/records.hpp"

namespace montaro::engine::blobs {

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  std::string blake3;
  std::string sha256;
  bool operator==(const FileEntry&) const = default;
};

struct PublishStats {
  std::uint64_t hashed_files = 0;
  std::uint64_t hashed_bytes = 0;
  std::uint64_t reused_files = 0;
  std::uint64_t postponed = 0;
  std::uint64_t millis = 0;
  bool operator==(const PublishStats&) const = default;
};

struct Snapshot {
  std::string root;
  std::string ticket;
  std::vector<FileEntry> files;
  std::vector<std::string> pending;
  PublishStats stats;
};

constexpr auto json_record(const FileEntry*) {
  return json::record<FileEntry>(
      "FileEntry", json::field("path", &FileEntry::path), json::field("size", &FileEntry::size),
      json::field("modified_ms", &FileEntry::modified_ms),
      json::field("blake3", &FileEntry::blake3), json::field("sha256", &FileEntry::sha256));
}
// A snapshot kept from before the postponed count existed reads with 0 for it.
constexpr auto json_record(const PublishStats*) {
  return json::record<PublishStats>("PublishStats",
                                    json::field("hashed_files", &PublishStats::hashed_files),
                                    json::field("hashed_bytes", &PublishStats::hashed_bytes),
                                    json::field("reused_files", &PublishStats::reused_files),
                                    json::field("postponed", &PublishStats::postponed).defaulted(),
                                    json::field("millis", &PublishStats::millis));
}
constexpr auto json_record(const Snapshot*) {
  return json::record<Snapshot>(
      "Snapshot", json::field("root", &Snapshot::root), json::field("ticket", &Snapshot::ticket),
      json::field("files", &Snapshot::files), json::field("pending", &Snapshot::pending),
      json::field("stats", &Snapshot::stats));
}

}  // namespace montaro::engine::blobs
