/*
 * Plans a tick or untick by carrying it out on a copy of the person's grants and noting each entry
 * that really changes. The children's entries and the scope's own go first; scope_granted then
 * judges what is left in the copy, which decides whether one more entry is needed.
 */
#include "app/access/grant_changes.hpp"

namespace montaro::access {
namespace {

std::string denial(std::string_view key) { return std::string(k_deny_prefix) + std::string(key); }

// The keys whose parent is `scope`, in the workspace's order; every key but "ws" for "ws".
std::vector<std::string> child_keys(const ParentMap& parents, std::span<const std::string> keys,
                                    std::string_view scope) {
  std::vector<std::string> children;
  for (const std::string& key : keys) {
    if (key == scope || key == "ws") continue;
    if (scope == "ws") {
      children.push_back(key);
      continue;
    }
    auto parent = parents.find(key);
    if (parent != parents.end() && parent->second == scope) children.push_back(key);
  }
  return children;
}

}  // namespace

std::vector<GrantChange> grant_changes(const GrantSet& grants, const ParentMap& parents,
                                       std::span<const std::string> keys, std::string_view scope,
                                       bool allowed) {
  GrantSet working = grants;
  std::vector<GrantChange> changes;
  // A change is recorded only when the working set really changes.
  auto add = [&](std::string entry) {
    if (working.insert(entry).second) changes.push_back({std::move(entry), true});
  };
  auto remove = [&](std::string entry) {
    if (working.erase(entry) > 0) changes.push_back({std::move(entry), false});
  };
  const std::vector<std::string> children = child_keys(parents, keys, scope);
  if (allowed) {
    for (const std::string& child : children) remove(denial(child));
    // The denial must be gone before the check below, since scope_granted stops at it: with
    // "series:s" granted and "deny:project:a" lifted, project:a is reached again and needs no
    // grant.
    remove(denial(scope));
    if (!scope_granted(working, parents, scope)) add(std::string(scope));
  } else {
    for (const std::string& child : children) {
      // A child's own grant is found before its parent is looked at, so it would outlive the
      // untick.
      remove(child);
      remove(denial(child));
    }
    remove(std::string(scope));
    // With "ws" held, unticking project:a adds "deny:project:a"; with project:a alone held,
    // removing it was enough.
    if (scope_granted(working, parents, scope)) add(denial(scope));
  }
  return changes;
}

}  // namespace montaro::access
