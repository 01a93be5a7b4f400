#include "app/server/docs_cache.hpp"

namespace montaro::server {

DocsCache& docs_cache() {
  // Never destroyed, like the client: background tasks may still use it while the process ends.
  static auto* const cache = new DocsCache(base::system_clock());
  return *cache;
}

void docs_cache_invalidate() { docs_cache().invalidate(); }

void docs_cache_confirm() { docs_cache().confirm(); }

DocsLookup<Doc> docs_cache_lookup(const std::optional<std::string>& token, WorkspaceId workspace) {
  return docs_cache().lookup(token, workspace);
}

void docs_cache_store(const std::optional<std::string>& token, WorkspaceId workspace,
                      std::uint64_t generation, const std::vector<Doc>& docs) {
  docs_cache().store(token, workspace, generation, docs);
}

}  // namespace montaro::server
