#pragma once
// What ticking or unticking one place for one person changes in that person's grant entries.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/access/perm_model.hpp"

namespace montaro::access {

// One entry to add (allowed) or to take away (not allowed).
struct GrantChange {
  std::string entry;  // a scope key, or "deny:" and a scope key
  bool allowed = false;
  bool operator==(const GrantChange&) const = default;
};

// The changes, in the order they are to be sent, that make `scope` reached (`allowed`) or not
// reached by the person whose entries are `grants`; `keys` are the workspace's scope keys in
// order. A tick lifts the denials of the scope and of its children and grants the scope unless
// an ancestor already reaches it; an untick takes the scope and its children's entries away and
// denies the scope only when an ancestor would still reach it. Only the scope's direct children
// are looked at.
std::vector<GrantChange> grant_changes(const GrantSet& grants, const ParentMap& parents,
                                       std::span<const std::string> keys, std::string_view scope,
                                       bool allowed);

}  // namespace montaro::access
