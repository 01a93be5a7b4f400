/*
 * Derives one key from the user secret and uses it to seal and open named documents as prefixed
 * base64url text. Opening undoes the steps of sealing in reverse order, and the first step that
 * fails ends it.
 */
#include "app/key_material/user_docs.hpp"

#include "app/key_material/detail/text.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "base/try.hpp"

namespace montaro::key_material {

std::optional<Secret> user_docs_key(KeyCache& cache) {
  // Copied out under the lock; the derivation runs after it is released.
  const std::optional<Secret> user = cache.user_secret();
  if (!user) return std::nullopt;
  return hkdf_sha256(as_bytes(labels::user_docs_salt), user->bytes(),
                     as_bytes(labels::user_docs_info));
}

std::string seal_user_text(const Secret& key, std::string_view name, std::string_view body) {
  // The name is authenticated but not carried in the box, so opening under another name fails.
  const Bytes box = aead_seal(key, as_bytes(body), as_bytes(labels::user_document_label(name)));
  return std::string(k_user_text_prefix) + base64url_encode(box);
}

base::Result<std::string> open_user_text(const Secret& key, std::string_view name,
                                         std::string_view sealed) {
  // `std::min` keeps the cut within bounds for a text shorter than the prefix, which becomes
  // empty.
  sealed.remove_prefix(std::min(sealed.size(), k_user_text_prefix.size()));
  MONTARO_TRY(auto box, base64url_decode(sealed));
  MONTARO_TRY(auto plain, aead_open(key, box, as_bytes(labels::user_document_label(name))));
  std::string text(plain.bytes().begin(), plain.bytes().end());
  // Authentication shows that the bytes are unchanged, not that they are valid text.
  MONTARO_TRY_VOID(detail::require_utf8(text));
  return text;
}

}  // namespace montaro::key_material
