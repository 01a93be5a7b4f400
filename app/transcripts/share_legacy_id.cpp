/*
 * Tells the older ids from all others by shape alone, and converts between such an id and its key.
 * Letter case is accepted either way but kept, so keys that differ in case are different keys.
 */
#include "app/transcripts/share_legacy_id.hpp"

#include <algorithm>

#include "app/transcripts/transcript_doc_key.hpp"

namespace montaro::transcripts {
namespace {

constexpr std::size_t k_content_key_size = 64;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_legacy_transcript_doc_id(std::string_view id) {
  if (id.size() != k_legacy_transcript_doc_prefix.size() + k_content_key_size) return false;
  if (!id.starts_with(k_legacy_transcript_doc_prefix)) return false;
  const std::string_view digits = id.substr(k_legacy_transcript_doc_prefix.size());
  return std::all_of(digits.begin(), digits.end(), is_hex_digit);
}

bool legacy_id_names(std::string_view id, std::string_view key) {
  return key.size() == k_content_key_size && is_legacy_transcript_doc_id(id) &&
         legacy_id_key(id) == key;
}

// Check the shape first: an id shorter than the prefix makes substr throw. The result points into
// the characters of `id`.
std::string_view legacy_id_key(std::string_view id) {
  return id.substr(k_legacy_transcript_doc_prefix.size());
}

std::string legacy_transcript_doc_id(std::string_view key) {
  return std::string(k_legacy_transcript_doc_prefix) + std::string(key);
}

}  // namespace montaro::transcripts
