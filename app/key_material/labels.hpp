#pragma once
// The fixed texts every seal, derivation and proof is bound to. They are part of the stored and
// exchanged formats: changing one makes everything sealed with it unreadable on every PC.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/server/ids.hpp"

namespace montaro::key_material::labels {

inline constexpr std::string_view user_key = "montaro/user-key/v1";
inline constexpr std::string_view workspace_key = "montaro/ws-key/v1";
inline constexpr std::string_view workspace_name = "montaro/ws-name/v1";
inline constexpr std::string_view document = "montaro/doc/v1";
inline constexpr std::string_view blind_name = "montaro/blinded/v1";
// The invite-proof salt and the user-documents salt are deliberately the same text.
inline constexpr std::string_view invite_proof_salt = "montaro";
inline constexpr std::string_view invite_proof_info = "montaro/invites/v1";
inline constexpr std::string_view join_proof = "montaro/join/v1";
inline constexpr std::string_view recovery_salt = "montaro-recovery";
inline constexpr std::string_view recovery_info = "recovery-key-v1";
inline constexpr std::string_view recovery = "montaro/recovery/v1";
inline constexpr std::string_view user_docs_salt = invite_proof_salt;
inline constexpr std::string_view user_docs_info = "montaro/user-docs/v1";
inline constexpr std::string_view user_document = "montaro/user-doc/v1";
inline constexpr std::string_view key_test = "probe";
// A PC's endpoint id signed with its account's user key.
inline constexpr std::string_view endpoint = "montaro/endpoint/v1";

static_assert(user_key.size() == 19 && workspace_key.size() == 17 && workspace_name.size() == 18 &&
              document.size() == 14 && blind_name.size() == 18 && invite_proof_salt.size() == 7 &&
              invite_proof_info.size() == 18 && join_proof.size() == 15 &&
              recovery_salt.size() == 16 && recovery_info.size() == 15 && recovery.size() == 19 &&
              user_docs_info.size() == 20 && user_document.size() == 19 && key_test.size() == 5 &&
              endpoint.size() == 19);

// Label of a workspace key sealed to a member's user public key.
std::string workspace_key_label(server::WorkspaceId workspace, std::int64_t epoch);
// Associated data of a sealed workspace name.
std::string workspace_name_label(server::WorkspaceId workspace);
// Associated data of a sealed workspace document; `scope` is empty when the document has none.
std::string document_label(server::WorkspaceId workspace, std::string_view doc_id,
                           std::string_view scope);
// Associated data of a sealed per-user document.
std::string user_document_label(std::string_view name);

}  // namespace montaro::key_material::labels
