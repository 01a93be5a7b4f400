/*
 * Reads and writes a tag log as JSON, replaces older entries as changes are added, and folds
 * several logs into the tags now on. The fold goes by times, not positions.
 */
#include "app/assets/tags_doc.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace montaro::assets {

json::ReadResult<TagsDoc> parse_tags_doc(std::string_view body) {
  return json::read_text<TagsDoc>(body);
}

std::string write_tags_doc(const TagsDoc& doc) { return json::to_json(doc); }

std::string tags_doc_id(std::string_view device, std::string_view scope_key) {
  std::string id(k_tags_prefix);
  id.append(device).append(":").append(scope_key);
  return id;
}

void push_tag_op(std::vector<TagOp>& ops, const std::string& asset, const std::string& tag, bool on,
                 std::int64_t at) {
  // `asset` and `tag` must not refer into `ops`, since this erase can move or destroy them before
  // they are copied below.
  std::erase_if(ops, [&](const TagOp& op) { return op.asset == asset && op.tag == tag; });
  ops.push_back(TagOp{asset, tag, on, at});
}

CurrentTags current_tags(const std::vector<TagsDoc>& logs) {
  struct State {
    // The earliest time stands for no change yet; an addition at that very time still counts,
    // through the tie branch.
    std::int64_t at = std::numeric_limits<std::int64_t>::min();
    bool on = false;
  };
  std::map<std::pair<std::string, std::string>, State> states;
  for (const TagsDoc& log : logs) {
    for (const TagOp& op : log.ops) {
      State& state = states[{op.asset, op.tag}];
      // A removal that ties changes nothing, so an addition at 100 survives a removal at 100 in
      // either order.
      if (op.at > state.at) {
        state = State{op.at, op.on};
      } else if (op.at == state.at && op.on) {
        state.on = true;
      }
    }
  }
  CurrentTags out;
  for (const auto& [key, state] : states) {
    if (state.on) out[key.first].insert(key.second);
  }
  return out;
}

}  // namespace montaro::assets
