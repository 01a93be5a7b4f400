/*
 * Finds an item's scope by its exact id.
 */
#include "app/review/workflow/note_place.hpp"

namespace montaro::review {

std::string stored_item_scope(std::span<const server::Doc> docs, std::string_view id) {
  for (const server::Doc& doc : docs) {
    if (doc.id != id) continue;
    if (doc.scope && !doc.scope->empty()) return *doc.scope;
    // A first match without a scope ends the search; a later duplicate can't supply one.
    break;
  }
  return std::string(k_whole_workspace_scope);
}

}  // namespace montaro::review
