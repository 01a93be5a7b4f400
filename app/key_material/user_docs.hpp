#pragma once
// The sealed form of per-user documents: "u1:" and base64url of an XChaCha20-Poly1305 box under a
// key derived from the user secret, bound to the document's name. No epoch, never compressed.

#include <optional>
#include <string>
#include <string_view>

#include "app/key_material/key_cache.hpp"
#include "app/key_material/secret.hpp"
#include "base/error.hpp"

namespace montaro::key_material {

inline constexpr std::string_view k_user_text_prefix = "u1:";

// Derived afresh from the cache's user secret at each use and never stored; none while this PC
// doesn't hold the user secret.
std::optional<Secret> user_docs_key(KeyCache& cache);

// A fresh nonce each time, so two seals of one body differ.
std::string seal_user_text(const Secret& key, std::string_view name, std::string_view body);
// A text that starts with "u1:". "not base64", "too short", "wrong key, or changed on the way" or
// a text about invalid UTF-8.
base::Result<std::string> open_user_text(const Secret& key, std::string_view name,
                                         std::string_view sealed);

}  // namespace montaro::key_material
