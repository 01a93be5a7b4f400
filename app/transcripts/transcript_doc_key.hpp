#pragma once
// The workspace document a transcript is shared under: "transcript:k" and the blind name of its
// media key, so the service learns neither the key nor the file.

#include <optional>
#include <string>
#include <string_view>

#include "app/key_material/key_cache.hpp"
#include "app/server/ids.hpp"

namespace montaro::transcripts {

inline constexpr std::string_view k_transcript_doc_prefix = "transcript:k";
// The older form, "transcript:" and a content key: read and moved, never written.
inline constexpr std::string_view k_legacy_transcript_doc_prefix = "transcript:";

// None while this PC holds no key of the workspace.
std::optional<std::string> transcript_doc_key(key_material::KeyCache& keys,
                                              server::WorkspaceId workspace, std::string_view key);

}  // namespace montaro::transcripts
