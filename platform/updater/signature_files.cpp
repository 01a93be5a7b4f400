/*
 * Turns the text of minisign key and signature files into fixed-size arrays, or into an error that
 * says which part didn't read. Both readers work the same way: split into an exact number of
 * lines, check the comment prefixes, decode the base64 lines and their sizes, and only then copy
 * the bytes out. A configured key has one more base64 layer around the whole file, which is
 * removed before the same key reader runs.
 */
#include "platform/updater/signature_files.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.hpp"
#include "platform/updater/update_error.hpp"

namespace montaro::platform::updater {

namespace {

// Files are small; the cap keeps a hostile one from costing more than a glance. Comments are held
// to minisign's own limit.
constexpr std::size_t k_max_file = 4096;
constexpr std::size_t k_max_comment = 1024;
constexpr std::string_view k_untrusted = "untrusted comment: ";
constexpr std::string_view k_trusted = "trusted comment: ";

// The lines of `text`, each ended by "\n" (or "\r\n"); the last one's ending may be missing. None
// when there are not exactly `count` lines or a line holds a NUL or another line break.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text, std::size_t count) {
  if (text.size() > k_max_file) return std::nullopt;
  std::vector<std::string_view> lines;
  // A final "\n" leaves nothing behind it, so it adds no empty line: "a\nb\n" and "a\nb" both give
  // two lines. Empty text gives none.
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Takes off one "\r" at most; a second one stays in the line and is refused below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
      return std::nullopt;
    }
    lines.push_back(line);
  }
  if (lines.size() != count) return std::nullopt;
  return lines;
}

bool comment_line(std::string_view line, std::string_view prefix) {
  // The prefix test comes first, so the subtraction can't go below zero.
  return line.starts_with(prefix) && line.size() - prefix.size() <= k_max_comment;
}

// The bytes after the two-letter algorithm tag `tag`, when the line is canonical base64 of exactly
// the tag and `size` more bytes.
std::optional<base::Bytes> tagged_line(std::string_view line, std::string_view tag,
                                       std::size_t size) {
  auto bytes = base::base64_decode(line);
  if (!bytes || bytes->size() != tag.size() + size) return std::nullopt;
  // The size check above guarantees that there are enough bytes to compare with the tag. Case
  // counts, which is how "Ed" and "ED" are kept apart.
  if (!std::equal(tag.begin(), tag.end(), bytes->begin())) return std::nullopt;
  bytes->erase(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(tag.size()));
  return bytes;
}

// Copies as many bytes as the target array holds, so the caller must already have checked that
// `from` has at least `at` + N of them.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const base::Bytes& from, std::size_t at) {
  std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

base::Error key_error(std::string why) {
  return base::Error("The update key is not a valid public key", UpdateError::bad_key)
      .caused_by(std::move(why));
}

base::Error signature_error(std::string why) {
  return base::Error("The update's signature does not read", UpdateError::bad_signature)
      .caused_by(std::move(why));
}

}  // namespace

base::Result<SignatureKey> read_public_key(std::string_view file) {
  auto lines = lines_of(file, 2);
  if (!lines) return base::fail(key_error("it is not two lines"));
  if (!comment_line((*lines)[0], k_untrusted)) return base::fail(key_error("no comment line"));
  // With the two tag bytes the line has to decode to 42 bytes. The id is then at offset 0 and the
  // key at offset 8, as the tag is already removed.
  auto key = tagged_line((*lines)[1], "Ed", 8 + 32);
  if (!key) return base::fail(key_error("the key line is not an Ed25519 key"));
  SignatureKey out;
  copy_into(out.id, *key, 0);
  copy_into(out.public_key, *key, 8);
  return out;
}

base::Result<SignatureKey> read_configured_key(std::string_view base64_text) {
  // Tested before decoding, so an overlong setting costs no decoding work.
  if (base64_text.size() > k_max_file) return base::fail(key_error("it is too long"));
  auto file = base::base64_decode(base64_text);
  if (!file) return base::fail(key_error("it is not base64"));
  // The view points into `file`, which lives until this call has returned; the result holds
  // copies, not views.
  return read_public_key(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

base::Result<SignatureFile> read_signature(std::string_view file) {
  auto lines = lines_of(file, 4);
  if (!lines) return base::fail(signature_error("it is not four lines"));
  if (!comment_line((*lines)[0], k_untrusted))
    return base::fail(signature_error("no comment line"));
  // 74 bytes with the tag: 2 for "ED", 8 for the key id and 64 for the signature.
  auto signature = tagged_line((*lines)[1], "ED", 8 + 64);
  if (!signature) {
    return base::fail(signature_error("the signature line is not a prehashed Ed25519 signature"));
  }
  if (!comment_line((*lines)[2], k_trusted)) {
    return base::fail(signature_error("no trusted comment line"));
  }
  // This line has neither tag nor key id, so it is decoded directly and only its size is checked.
  auto global = base::base64_decode((*lines)[3]);
  if (!global || global->size() != 64) {
    return base::fail(
        signature_error("the trusted comment's signature is not an Ed25519 signature"));
  }
  SignatureFile out;
  copy_into(out.key_id, *signature, 0);
  copy_into(out.signature, *signature, 8);
  // Copied into a string of its own, because the lines are views into the caller's text. The
  // prefix is left off, as it isn't part of what the global signature covers.
  out.trusted_comment = std::string((*lines)[2].substr(k_trusted.size()));
  copy_into(out.global_signature, *global, 0);
  return out;
}

}  // namespace montaro::platform::updater
