/*
 * Judges a scope key by its shape alone: three fixed words, or a known prefix and an id checked
 * character by character.
 */
#include "app/access/scopes.hpp"

namespace montaro::access {
namespace {

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 100) return false;
  for (char c : id)
    if (!is_id_char(c)) return false;
  return true;
}

}  // namespace

bool valid_scope(std::string_view key) {
  if (key == "ws" || key == "library" || key == "artifacts") return true;
  for (std::string_view prefix : {std::string_view("series:"), std::string_view("project:")}) {
    // The first prefix that matches settles the answer: "series:" alone leaves an empty id, which
    // valid_id refuses.
    if (key.starts_with(prefix)) return valid_id(key.substr(prefix.size()));
  }
  return false;
}

}  // namespace montaro::access
