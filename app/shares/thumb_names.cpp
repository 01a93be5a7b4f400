/*
 * Checks or rewrites outside text before it becomes part of a path. Hashes are either accepted as
 * they stand or refused, with upper case folded for URL paths. Document ids are not refused but
 * turned into a usable folder name.
 */
#include "app/shares/thumb_names.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "base/hex.hpp"

namespace montaro::shares {

namespace {

constexpr std::size_t k_id_kept = 100;

bool plain_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// FNV-1a, 64 bits: tells apart long ids that share their first bytes.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : text) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

bool is_thumb_hash(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::string> thumb_hash_of_path(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.size() != 64) return std::nullopt;
  std::string hash;
  hash.reserve(64);
  for (char c : path) {
    // Digits of either case pass here; the next line folds "A" to "a" to match the cache's names.
    if (base::hex_digit_value(c) < 0) return std::nullopt;
    hash.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return hash;
}

std::string thumbs_work_name(std::string_view doc_id) {
  std::string plain(doc_id);
  std::ranges::replace(plain, ':', '_');
  if (!plain.empty() && plain.size() <= k_id_kept && std::ranges::all_of(plain, plain_name_char)) {
    // "share:1:2" becomes "thumbs-share_1_2".
    return "thumbs-" + plain;
  }
  // An empty id also lands here and gives "thumbs.". The longest name is 7 + 200 + 1 + 16 = 224
  // characters, within the usual 255 byte limit for a file name.
  const std::string_view kept = doc_id.substr(0, k_id_kept);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kept.data());
  std::string name = "thumbs." + base::hex_lower(std::span(bytes, kept.size()));
  if (doc_id.size() > k_id_kept) {
    std::uint8_t digest[8];
    const std::uint64_t h = fnv1a(doc_id);
    // Highest byte first: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; ++i) digest[i] = static_cast<std::uint8_t>(h >> (56 - 8 * i));
    name += "." + base::hex_lower(digest);
  }
  return name;
}

}  // namespace montaro::shares
