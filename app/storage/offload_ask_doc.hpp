#pragma once
// The body of an offload ask, "offload-ask:<device id>:<nonce>": the downloaded copies a PC would
// delete, with the SHA-256 and size their shared folder's catalog gives, so that the PCs sharing
// those folders can say whether they still hold the same files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::storage {

struct AskItem {
  std::string doc_id;  // the share document that announced the file
  std::string path;    // the file's relative path as the announcement's catalog gives it
  std::string sha256;
  std::uint64_t size = 0;
  bool operator==(const AskItem&) const = default;
};
constexpr auto json_record(const AskItem*) {
  return json::record<AskItem>(
      "AskItem", json::field("doc_id", &AskItem::doc_id), json::field("path", &AskItem::path),
      json::field("sha256", &AskItem::sha256), json::field("size", &AskItem::size));
}

struct Ask {
  std::string nonce;
  std::int64_t at = 0;  // whole seconds since 1970 when the ask was made
  std::vector<AskItem> items;
  bool operator==(const Ask&) const = default;
};
constexpr auto json_record(const Ask*) {
  return json::record<Ask>("Ask", json::field("nonce", &Ask::nonce), json::field("at", &Ask::at),
                           json::field("items", &Ask::items));
}

// How far an ask's time may lie behind this PC's clock and still be answered, and how far ahead
// (clocks of two PCs differ; an ask dated further ahead would stay answerable indefinitely).
inline constexpr std::int64_t k_max_ask_age_seconds = 300;
inline constexpr std::int64_t k_max_ask_ahead_seconds = 300;

// Compact JSON, keys in the order nonce, at, items; each item doc_id, path, sha256, size.
std::string write_ask(const Ask& ask);

// The format only: one object (or [nonce, at, items], items also as [doc_id, path, sha256, size])
// and then only white space; every key required, a key given twice refused, other keys ignored;
// at most k_max_ask_items items. Errors carry StorageDocError codes.
base::Result<Ask> ask_from_json(std::string_view body);

// An ask this PC may answer, from another PC's document: the id is an ask's id whose nonce is the
// body's; the body reads; its time is at most k_max_ask_age_seconds before `now_seconds` (seconds
// since 1970) and at most k_max_ask_ahead_seconds after. Items whose path is not a safe relative
// path ("..", empty parts, a drive, a root) are left out, so they never reach the disk.
base::Result<Ask> answerable_ask(std::string_view doc_id, std::string_view body,
                                 std::int64_t now_seconds);

}  // namespace montaro::storage
