#pragma once
// A backup's "backup.json": what was copied and with which digest, what was missing, and when and
// why the backup was made. Written laid out for people; read strictly, since the folder it sits in
// may have been changed by hand.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/records.hpp"

namespace montaro::prefs {

// Unix seconds, written as an unsigned number and read back as a signed one.
struct BackupTime {
  std::int64_t seconds = 0;
  bool operator==(const BackupTime&) const = default;
};

struct BackupManifest {
  BackupTime made_at;
  std::string reason;
  std::string resolve_version;
  std::vector<std::pair<std::string, std::string>> files;  // (file name, SHA-256), table order
  std::vector<std::string> absent;                         // names that were missing, table order
  bool operator==(const BackupManifest&) const = default;
};
constexpr auto json_record(const BackupManifest*) {
  using M = BackupManifest;
  return json::record<M>(
             "BackupManifest", json::field("madeAt", &M::made_at),
             json::field("reason", &M::reason), json::field("resolveVersion", &M::resolve_version),
             json::field("files", &M::files), json::field("absent", &M::absent).defaulted())
      .objects_only()
      .unique_keys();
}

// Two-space indentation, keys in declaration order, no newline at the end.
std::string manifest_text(const BackupManifest& manifest);

// Fails with the reader's message and, where it has one, its place in the text.
json::ReadResult<BackupManifest> read_manifest(std::string_view text);

}  // namespace montaro::prefs

namespace montaro::json {

template <>
struct Codec<prefs::BackupTime> {
  static std::string expected() { return Codec<std::int64_t>::expected(); }
  static ReadStatus read(const Value& v, prefs::BackupTime& out, const Origin& o) {
    return Codec<std::int64_t>::read(v, out.seconds, o);
  }
  static void write(Writer& w, const prefs::BackupTime& v) {
    w.unsigned_integer(v.seconds < 0 ? 0 : static_cast<std::uint64_t>(v.seconds));
  }
};

}  // namespace montaro::json
