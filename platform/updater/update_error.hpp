#pragma once
// How checking or unpacking a release failed, as callers test it. Set where the fact is known;
// the texts beside the codes are for people and never decide.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::platform::updater {

enum class UpdateError {
  bad_key = 1,      // the configured public key does not read as a key
  bad_signature,    // the signature does not read: not base64, wrong shape, not the prehashed form
  other_key,        // the signature was made with another key than the configured one
  mismatch,         // the signature does not match the file's bytes
  bad_comment,      // the trusted comment is not signed with the key or does not name a release
  not_newer,        // the signed version is not above the running one
  bad_archive,      // the release archive does not read as a gzip-compressed tar
  hostile_entry,    // an entry would land outside the folder, is a link or a device, or repeats
  too_large,        // more entries or more unpacked bytes than allowed
  digest_mismatch,  // a file is missing from the list of digests, differs from it, or is absent
  file_system,      // writing, syncing, linking or removing on this PC failed
  other_file,       // the trusted comment names another file than the one downloaded
};

const base::ErrorDomain& update_domain();
inline std::error_code make_error_code(UpdateError e) {
  return {static_cast<int>(e), update_domain()};
}

}  // namespace montaro::platform::updater

template <>
struct std::is_error_code_enum<montaro::platform::updater::UpdateError> : std::true_type {};
