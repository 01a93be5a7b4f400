/*
 * Turns a recovery key into text and back, seals the user secret under it as a backup, and keeps
 * the key's text in the settings. Sealing and opening both go through recovery_wrapping_key, so
 * they agree on the key. A new key starts in the pending setting, where pending_recovery_key finds
 * it again on later calls. confirm_recovery_key moves it to the lasting setting once a backup is
 * shown to open with it. The text can also be written to a file for the user to keep.
 */
#include "app/keys/recovery.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/core/settings.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/primitives.hpp"
#include "base/base32.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"

namespace montaro::keys {

std::string format_recovery_key(const key_material::RecoveryKey& key) {
  return base::base32_encode(key.bytes(), 4);
}

// Accepts text as a person may type it: case, spaces and dashes don't matter, and look-alike
// digits become letters. "ab-c0 18" is read as "ABCOIB".
std::optional<key_material::RecoveryKey> parse_recovery_key(std::string_view text) {
  std::string kept;
  // Reserving the full length up front keeps the string from reallocating, which would leave
  // pieces of the key in freed memory that the wipe below can't reach.
  kept.reserve(text.size());
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool letter = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) continue;
    // Standard base32 uses the letters and 2 to 7, so 0, 1 and 8 can only be misread letters.
    if (c == '0') c = 'O';
    if (c == '1') c = 'I';
    if (c == '8') c = 'B';
    kept += c;
  }
  key_material::SecretBytes bytes(base::base32_decoded_size(kept.size()));
  const bool decoded = base::base32_decode_into(kept, bytes.mutable_bytes()).ok();
  // Wiped before the result is looked at, so the failure path is covered too.
  sodium_memzero(kept.data(), kept.size());
  if (!decoded) return std::nullopt;
  return key_material::RecoveryKey::from(bytes.bytes());
}

// Existing backups depend on both labels: with either one changed, they would no longer open.
key_material::Secret recovery_wrapping_key(const key_material::RecoveryKey& key) {
  return key_material::hkdf_sha256(key_material::as_bytes(key_material::labels::recovery_salt),
                                   key.bytes(),
                                   key_material::as_bytes(key_material::labels::recovery_info));
}

std::string recovery_backup(const key_material::RecoveryKey& key,
                            const key_material::Secret& user_secret) {
  return key_material::base64url_encode(
      aead_seal(recovery_wrapping_key(key), user_secret.bytes(),
                key_material::as_bytes(key_material::labels::recovery)));
}

// Damaged text, a wrong key and altered contents all give an empty result; the caller can't tell
// them apart.
std::optional<key_material::Secret> open_recovery_backup(const key_material::RecoveryKey& key,
                                                         std::string_view backup) {
  auto box = key_material::base64url_decode(backup);
  if (!box) return std::nullopt;
  auto opened = aead_open(recovery_wrapping_key(key), *box,
                          key_material::as_bytes(key_material::labels::recovery));
  if (!opened) return std::nullopt;
  return key_material::Secret::from(opened->bytes());
}

// The settings layer already stores these keys protected (they are secret settings), so the
// text goes in as it is. A value in the other protected form, base64url of protect_secret's
// bytes, is still read.
base::Result<std::optional<std::string>> read_recovery_setting(core::Database& connection,
                                                               std::string_view key) {
  MONTARO_TRY(auto value, core::read_setting(connection, key));
  if (!value) return std::optional<std::string>();
  std::string& stored = *value;
  // Whether the text parses as a recovery key decides which form it is in, so this test comes
  // before the attempt to unprotect.
  if (parse_recovery_key(stored)) return value;
  std::optional<std::string> text;
  if (auto decoded = key_material::base64url_decode(stored); decoded && connection.secrets) {
    if (auto clear = core::unprotect_secret(*connection.secrets, *decoded)) {
      std::string candidate(clear->begin(), clear->end());
      sodium_memzero(clear->data(), clear->size());
      if (base::valid_utf8(candidate)) text = std::move(candidate);
    }
  }
  // A value readable in neither form comes back empty, just like a missing setting;
  // pending_recovery_key then replaces it with a new key.
  sodium_memzero(stored.data(), stored.size());
  return text;
}

base::Status write_recovery_setting(core::Database& connection, std::string_view key,
                                    std::string_view text) {
  return core::write_setting(connection, key, text);
}

// Returns the same key on each call until it is confirmed, so the key shown to the user and the
// one used for the backup stay the same.
base::Result<key_material::RecoveryKey> pending_recovery_key(core::Database& connection) {
  MONTARO_TRY(auto stored, read_recovery_setting(connection, k_pending_recovery_setting));
  if (stored) {
    auto key = parse_recovery_key(*stored);
    sodium_memzero((stored)->data(), (stored)->size());
    if (key) return *key;
  }
  const key_material::RecoveryKey key = key_material::RecoveryKey::random();
  std::string text = format_recovery_key(key);
  // Stored before it is returned: if the write fails, the caller gets the error and no key that
  // would be lost later.
  auto written = write_recovery_setting(connection, k_pending_recovery_setting, text);
  sodium_memzero(text.data(), text.size());
  if (!written) return base::fail(std::move(written).error());
  return key;
}

// Nothing pending, no backup, or a backup that doesn't match is not an error: the pending key just
// stays where it is.
base::Status confirm_recovery_key(core::Database& connection,
                                  const std::optional<std::string>& backup) {
  MONTARO_TRY(auto stored, read_recovery_setting(connection, k_pending_recovery_setting));
  if (!stored) return {};
  std::string& text = *stored;
  const auto key = parse_recovery_key(text);
  if (!backup) return {};
  auto box = key_material::base64url_decode(key_material::trim_white_space(*backup));
  if (!box || !key) return {};
  // Opening the backup proves that it was sealed with the pending key; the opened secret itself
  // isn't needed.
  if (!aead_open(recovery_wrapping_key(*key), *box,
                 key_material::as_bytes(key_material::labels::recovery)))
    return {};
  // Written to the new place before the old one is deleted, so a failure in between leaves the key
  // in both settings, not in neither.
  auto moved = write_recovery_setting(connection, k_recovery_setting, text);
  sodium_memzero(text.data(), text.size());
  if (!moved) return moved;
  return core::delete_setting(connection, k_pending_recovery_setting);
}

std::string recovery_key_file_text(std::string_view key_text) {
  std::string text = "Montaro recovery key\r\n\r\n";
  text += key_text;
  text +=
      "\r\n\r\nKeep this somewhere safe. If you ever lose all your PCs, it's the only way back "
      "into your workspaces. Montaro can't reset it.\r\n";
  return text;
}

base::Status write_recovery_key_file(const std::filesystem::path& file, std::string_view key_text) {
  std::string text = recovery_key_file_text(key_text);
  // The error number is passed by value, so wiping the text can't change it; 0 is reported as a
  // general I/O error.
  const auto failed = [&](int error) {
    sodium_memzero(text.data(), text.size());
    return base::fail("Couldn't save it there: " + std::string(std::strerror(error ? error : EIO)));
  };
  // A new file is readable by this user only: it opens every workspace of the account.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  // From here the stream owns the descriptor and closes it on every return. Only if fdopen fails
  // must it be closed by hand, with errno saved first because close may change it.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::fdopen(fd, "wb"), &std::fclose);
  if (!out) {
    const int error = errno;
    ::close(fd);
    return failed(error);
  }
  if (std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) return failed(errno);
  // fclose flushes what is still buffered, so a full disk may show up only here. Releasing the
  // pointer first prevents a second close.
  if (std::fclose(out.release()) != 0) return failed(errno);
  sodium_memzero(text.data(), text.size());
  return {};
}

}  // namespace montaro::keys
