#pragma once
// The one activity entry a successful publish writes, decided from the snapshot before and the
// one just published: "shared" the first time a folder is complete, "changed" when files were
// hashed or went, nothing for a publish that changed nothing or left files for later.

#include <optional>
#include <string>

#include "engine/blobs/snapshot.hpp"

namespace montaro::shares {

struct PublishEntry {
  std::string kind;  // "shared" or "changed"
  std::string text;
  bool operator==(const PublishEntry&) const = default;
};

// `previous` is the entry's snapshot before this publish (none: an empty file list), `published`
// whether a publish succeeded earlier in this run. An automatic share's entry names what was
// added, changed or removed by path; any other share's names `folder` by its own name.
std::optional<PublishEntry> publish_entry(bool auto_share,
                                          const std::optional<engine::blobs::Snapshot>& previous,
                                          bool published, const engine::blobs::Snapshot& fresh,
                                          const std::string& folder);

}  // namespace montaro::shares
