/*
 * Decides whether a download is a release that may replace the running one, with libsodium doing
 * the cryptography. `verify_release` first ties the signature to the key and the bytes, then the
 * trusted comment to that signature, and only then parses the comment and compares its version and
 * file name. Nothing in the comment is used before its own signature has matched, so that order
 * must stay. The comment's writer and parser share the same two markers and therefore agree on the
 * form.
 */
#include "platform/updater/release_signature.hpp"

#include <sodium.h>

#include <stdexcept>
#include <vector>

#include "platform/updater/detail/plain_name.hpp"
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater {

namespace {

constexpr std::string_view k_version = "version:";
// The leading space is part of the marker: it ends the version text.
constexpr std::string_view k_file = " file:";

// The static runs sodium_init once, even with several threads calling. It gives 0 the first time,
// 1 if the library was already started and -1 on failure; a failure is kept, so later calls throw
// as well.
void need_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not start");
}

// The headline is the same for each refusal; the code and the cause tell them apart.
base::Error refused(UpdateError code, std::string why) {
  return base::Error("The update's signature check failed", code).caused_by(std::move(why));
}

}  // namespace

std::string release_comment_text(const ReleaseComment& comment) {
  return std::string(k_version) + comment.version.text() + std::string(k_file) + comment.file_name;
}

std::optional<ReleaseComment> parse_release_comment(std::string_view text) {
  if (!text.starts_with(k_version)) return std::nullopt;
  text.remove_prefix(k_version.size());
  // In "0.4.9 file:a" the marker is at 5 and the name starts at 5 + 6 = 11. With two spaces it is
  // found at 6, which leaves "0.4.9 " as the version, and that is refused.
  const std::size_t space = text.find(k_file);
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view version_text = text.substr(0, space);
  auto version = parse_release_version(version_text);
  std::string_view name = text.substr(space + k_file.size());
  // One text per release: build metadata, which the order ignores, is not taken here.
  if (!version || version->text() != version_text || !detail::is_plain_name(name)) {
    return std::nullopt;
  }
  return ReleaseComment{*version, std::string(name)};
}

base::Result<ReleaseComment> verify_release(std::span<const std::uint8_t> bytes,
                                            const SignatureFile& signature, const SignatureKey& key,
                                            const ReleaseVersion& running,
                                            std::string_view file_name) {
  need_sodium();
  // The id only names a key and proves nothing. Comparing it first gives a clearer error; a
  // foreign key that carries the same id gets past here and fails at the signature below.
  if (signature.key_id != key.id) {
    return base::fail(refused(UpdateError::other_key, "it was made with another key"));
  }
  // The signature is over this 64-byte unkeyed hash, not over the file. BLAKE2b mixes the output
  // length into the result, so a shorter buffer would give another hash and not a prefix of this
  // one.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.public_key.data()) != 0) {
    return base::fail(refused(UpdateError::mismatch, "it does not match the download"));
  }
  // The second signature covers the first signature's bytes followed by the comment, in that
  // order. A comment signed along with some other release therefore doesn't fit here.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.public_key.data()) != 0) {
    return base::fail(refused(UpdateError::bad_comment, "its trusted comment was changed"));
  }
  auto comment = parse_release_comment(signature.trusted_comment);
  if (!comment) {
    return base::fail(refused(UpdateError::bad_comment, "its trusted comment names no release"));
  }
  // An equal version is refused too: 0.4.8 is no update for a running 0.4.8.
  if (comment->version <= running) {
    return base::fail(refused(UpdateError::not_newer, "it is version " + comment->version.text() +
                                                          ", not newer than " + running.text()));
  }
  if (comment->file_name != file_name) {
    return base::fail(refused(UpdateError::other_file,
                              "it is for " + comment->file_name + ", not for the file downloaded"));
  }
  return *comment;
}

}  // namespace montaro::platform::updater
