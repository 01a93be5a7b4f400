#pragma once
// Why another PC's holdings, ask or answer document was not taken, as callers test it: each of
// these makes the document count as absent, and nothing is deleted because of it.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::storage {

enum class StorageDocError {
  unreadable = 1,  // not JSON, or not the document's shape (a type, a missing or doubled key)
  too_large,       // longer, or with more values or entries, than any PC writes
  other_kind,      // the id is not one of this kind of document
  wrong_nonce,     // the nonce is malformed, or not the one of the id or of the check
  too_old,         // an ask made longer ago than answers are given for
  ahead_of_now,    // an ask dated further ahead of this PC's clock than clocks drift apart
};

const base::ErrorDomain& storage_doc_domain();
inline std::error_code make_error_code(StorageDocError e) {
  return {static_cast<int>(e), storage_doc_domain()};
}

}  // namespace montaro::storage

template <>
struct std::is_error_code_enum<montaro::storage::StorageDocError> : std::true_type {};
