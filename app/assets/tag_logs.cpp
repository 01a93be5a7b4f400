/*
 * Picks tag logs out of a document list by taking each id apart and comparing its device part with
 * the writer recorded on the document. Finding the own log and collecting the others both go
 * through that one comparison, so a matching id alone is not enough.
 */
#include "app/assets/tag_logs.hpp"

#include <string>

namespace montaro::assets {

namespace {

// The device part and the scope part of a "tags:" id; false for any other id.
bool split_tags_id(std::string_view id, std::string_view& device, std::string_view& scope) {
  if (!id.starts_with(k_tags_prefix)) return false;
  const std::string_view rest = id.substr(k_tags_prefix.size());
  // "tags:9:project:p1" gives the device "9" and the scope "project:p1".
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  device = rest.substr(0, colon);
  scope = rest.substr(colon + 1);
  return true;
}

}  // namespace

bool written_by_named_device(const server::Doc& doc) {
  std::string_view device, scope;
  if (!split_tags_id(doc.id, device, scope)) return false;
  // Compared as text with the plain decimal form, so "014" doesn't match device 14.
  return device == std::to_string(doc.device_id.value);
}

const server::Doc* own_tags_doc(const std::vector<server::Doc>& docs, std::string_view own_id) {
  for (const server::Doc& doc : docs) {
    // The result points into `docs`, so it lasts only while that vector is left unchanged.
    if (doc.id == own_id && written_by_named_device(doc)) return &doc;
  }
  return nullptr;
}

std::vector<TagsDoc> other_tags_docs(const std::vector<server::Doc>& docs, std::string_view own_id,
                                     std::string_view scope_key) {
  std::vector<TagsDoc> out;
  for (const server::Doc& doc : docs) {
    std::string_view device, scope;
    if (doc.id == own_id || !split_tags_id(doc.id, device, scope) || scope != scope_key) continue;
    if (!written_by_named_device(doc)) continue;
    if (auto read = parse_tags_doc(doc.body)) out.push_back(std::move(*read));
  }
  return out;
}

}  // namespace montaro::assets
