#pragma once
// The older, unblinded id of a shared transcript: "transcript:" and the content key itself.
// Read and moved to the blinded id, never written.

#include <string>
#include <string_view>

namespace montaro::transcripts {

// 75 characters: the prefix and 64 hexadecimal digits of either case.
bool is_legacy_transcript_doc_id(std::string_view id);
// The id is the older one of exactly this key, which must be 64 characters long.
bool legacy_id_names(std::string_view id, std::string_view key);
// The key written in an older id, as written.
std::string_view legacy_id_key(std::string_view id);
std::string legacy_transcript_doc_id(std::string_view key);

}  // namespace montaro::transcripts
