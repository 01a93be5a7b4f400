#pragma once
// Whether downloaded bytes are a release signed with the configured key, and which release.
//
// The update host's list of releases is not signed, so what a release is comes only from the
// signed trusted comment, "version:<semantic version> file:<archive name>"; a release is taken
// only when that version is above the running one, so an old signed release can't be offered
// again, and only under the name it was signed for, so a release signed for another platform or
// purpose can't be offered in its place.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/updater/release_version.hpp"
#include "platform/updater/signature_files.hpp"

namespace montaro::platform::updater {

struct ReleaseComment {
  ReleaseVersion version;
  std::string file_name;  // a plain file name, no folder
  bool operator==(const ReleaseComment&) const = default;
};

// "version:0.4.9 file:montaro-0.4.9-linux-x86_64.tar.gz"
std::string release_comment_text(const ReleaseComment& comment);
// None unless `text` is exactly that form with one version text and a file name without "/",
// white space or control characters.
std::optional<ReleaseComment> parse_release_comment(std::string_view text);

// The release the signature vouches for, checked in this order: made with `key` (other_key), the
// signature matches the bytes' BLAKE2b-512 hash (mismatch), the trusted comment's signature
// matches and it names a release (bad_comment), its version is above `running` (not_newer), its
// file is `file_name`, the name the release was downloaded as (other_file).
base::Result<ReleaseComment> verify_release(std::span<const std::uint8_t> bytes,
                                            const SignatureFile& signature, const SignatureKey& key,
                                            const ReleaseVersion& running,
                                            std::string_view file_name);

}  // namespace montaro::platform::updater
