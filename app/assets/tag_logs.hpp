#pragma once
// Finding the tag logs of one scope in a workspace's document list. A log counts only when the
// device named in its id is the PC the service recorded as its writer, so no PC can speak for
// another's tags.

#include <string_view>
#include <vector>

#include "app/assets/tags_doc.hpp"
#include "app/server/records.hpp"

namespace montaro::assets {

// The document is a "tags:" one whose device part is its recorded writer's device id.
bool written_by_named_device(const server::Doc& doc);

// The first document with exactly this id that its named device wrote; null when none.
const server::Doc* own_tags_doc(const std::vector<server::Doc>& docs, std::string_view own_id);

// In list order, the logs of the other PCs in this scope: ids "tags:<device>:<scope key>" (split
// at the first ":" after the prefix) other than the own one, written by the named device, with a
// body that reads as a TagsDoc. Anything else is skipped.
std::vector<TagsDoc> other_tags_docs(const std::vector<server::Doc>& docs, std::string_view own_id,
                                     std::string_view scope_key);

}  // namespace montaro::assets
