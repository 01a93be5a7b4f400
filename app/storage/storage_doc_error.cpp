/*
 * Holds the one shared error domain of StorageDocError, its names listed in the order of the
 * enum's values.
 */
#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {

const base::ErrorDomain& storage_doc_domain() {
  static const base::ErrorDomain domain("storage_doc", {"unreadable", "too_large", "other_kind",
                                                        "wrong_nonce", "too_old", "ahead_of_now"});
  return domain;
}

}  // namespace montaro::storage
