#pragma once
// A PC's tag log in one scope, as the document "tags:<device id>:<scope key>" holds it, and the
// rule that folds every PC's log into the files' current tags. Tags belong to a file's content
// (its BLAKE3 hash), so a log names files by hash alone.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/records.hpp"

namespace montaro::assets {

inline constexpr std::string_view k_tags_prefix = "tags:";

// One change: the tag (already cleaned) put on the file or taken off it at `at` (milliseconds
// since 1970 UTC). A removal stays in the log: it is what overrides another PC's older addition.
struct TagOp {
  std::string asset;
  std::string tag;
  bool on = false;
  std::int64_t at = 0;
  bool operator==(const TagOp&) const = default;
};
constexpr auto json_record(const TagOp*) {
  return json::record<TagOp>("TagOp", json::field("asset", &TagOp::asset),
                             json::field("tag", &TagOp::tag), json::field("on", &TagOp::on),
                             json::field("at", &TagOp::at))
      .objects_only()
      .unique_keys();
}

// Oldest first, at most one entry for each pair of asset and tag.
struct TagsDoc {
  std::vector<TagOp> ops;
  bool operator==(const TagsDoc&) const = default;
};
constexpr auto json_record(const TagsDoc*) {
  return json::record<TagsDoc>("TagsDoc", json::field("ops", &TagsDoc::ops))
      .objects_only()
      .unique_keys();
}

// One JSON object with `ops`, each element an object with all four keys of their types; unknown
// keys are skipped, a key given twice anywhere refuses the whole body.
json::ReadResult<TagsDoc> parse_tags_doc(std::string_view body);
// Compact JSON, keys in the order asset, tag, on, at.
std::string write_tags_doc(const TagsDoc& doc);

// "tags:<device>:<scope key>".
std::string tags_doc_id(std::string_view device, std::string_view scope_key);

// Drops every entry of the same asset and tag (compared byte-wise), then appends the change.
void push_tag_op(std::vector<TagOp>& ops, const std::string& asset, const std::string& tag, bool on,
                 std::int64_t at);

// Each asset's tags that are on after every log's changes: per (asset, tag) the latest change
// wins and an addition wins a tie. The order of logs and of their entries makes no difference;
// assets left with no tag are absent.
using CurrentTags = std::map<std::string, std::set<std::string>>;
CurrentTags current_tags(const std::vector<TagsDoc>& logs);

}  // namespace montaro::assets
