/*
 * Holds the error domain behind UpdateError, built once on first use; its names stand in the same
 * order as the enum's values.
 */
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater {

const base::ErrorDomain& update_domain() {
  static const base::ErrorDomain domain(
      "update", {"bad_key", "bad_signature", "other_key", "mismatch", "bad_comment", "not_newer",
                 "bad_archive", "hostile_entry", "too_large", "digest_mismatch", "file_system",
                 "other_file"});
  return domain;
}

}  // namespace montaro::platform::updater
