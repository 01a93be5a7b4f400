/*
 * Builds a shared transcript's document id by blinding its media key under the name "transcript";
 * without a blind name there is no id.
 */
#include "app/transcripts/transcript_doc_key.hpp"

#include "app/key_material/workspace_crypto.hpp"

namespace montaro::transcripts {

std::optional<std::string> transcript_doc_key(key_material::KeyCache& keys,
                                              server::WorkspaceId workspace, std::string_view key) {
  auto blind = key_material::blind_name(keys, workspace, "transcript", key);
  if (!blind) return std::nullopt;
  return std::string(k_transcript_doc_prefix) + *blind;
}

}  // namespace montaro::transcripts
