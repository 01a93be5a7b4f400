#pragma once
// Sealing and opening with the workspace keys the key cache holds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/key_material/key_cache.hpp"
#include "app/server/ids.hpp"

namespace montaro::server {
struct Doc;
}

namespace montaro::key_material {

struct SealOutcome {
  enum class Kind {
    sealed,             // `text` is the sealed text
    unsealed,           // the workspace does not seal: store the plaintext as it is
    unknown_workspace,  // no current epoch known yet: import the workspace's keys first
    key_missing,        // the current epoch's key isn't on this PC
  };
  Kind kind = Kind::unknown_workspace;
  std::string text;
};

// Seals with the workspace's current key; never fails, the outcome says what to do.
SealOutcome seal_ws_text(KeyCache& cache, server::WorkspaceId workspace,
                         std::string_view plaintext, std::span<const std::uint8_t> associated);
// A plain name unchanged; a sealed one opened, or "Locked workspace" when it can't be.
std::string open_ws_name(KeyCache& cache, server::WorkspaceId workspace, std::string_view name);
// Whether the workspace has had a key as far as this PC knows: a current epoch of 1 or more, or
// a key of any epoch held. Only a workspace that never had one keeps plain bodies.
bool ws_seals(KeyCache& cache, server::WorkspaceId workspace);

// What became of a document's body on opening.
enum class DocOpening {
  opened,      // a sealed body, now its plain text
  unopenable,  // a sealed body this PC can't open (no key, wrong key, changed): now empty
  unsealed,    // a plain body in a workspace that has had a key: dropped, now empty
  plain,       // a plain body (or none) in a workspace that never had a key: left as it is
};
// Replaces a sealed `body` by its plain text, or by the empty text when it can't be opened or
// wasn't sealed where it had to be.
DocOpening open_ws_doc(KeyCache& cache, server::WorkspaceId workspace, server::Doc& doc);
// A name derived from the workspace's lowest-epoch key, stable when later epochs come; none
// without a key.
std::optional<std::string> blind_name(KeyCache& cache, server::WorkspaceId workspace,
                                      std::string_view label, std::string_view value);

}  // namespace montaro::key_material
