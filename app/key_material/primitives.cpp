/*
 * Seals and opens texts and keys, signs messages and computes keyed proofs, using libsodium and
 * OpenSSL. Every sealed box is nonce, ciphertext and tag, and opens only with the same key and the
 * same associated data. Texts are sealed directly with a workspace or other secret; a key for
 * someone else is sealed under a one-time key derived from an X25519 exchange. Bad input comes
 * back as an error result, while a failing hash or key derivation throws.
 */
#include "app/key_material/primitives.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "app/key_material/detail/sodium.hpp"
#include "app/key_material/detail/text.hpp"
#include "app/key_material/detail/x25519.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/zstd.hpp"
#include "base/hex.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "platform/platform.hpp"

namespace montaro::key_material {
namespace {

// Marks a compressed text. It stands inside the encrypted part, so it shows only after opening.
constexpr std::string_view k_packed_prefix = "z1:";
// One message for both causes, because a tag that does not match can't tell them apart.
constexpr std::string_view k_wrong_key = "wrong key, or changed on the way";

// The buffer sizes and offsets below are worked out from these constants, so a mismatch has to
// stop the build.
static_assert(k_nonce_size == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(k_tag_size == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(Secret::size == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(Secret::size == crypto_scalarmult_curve25519_SCALARBYTES);

// An empty span may carry a null pointer; this gives the C functions a real address to go with the
// length 0.
const std::uint8_t* data_or_empty(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t none = 0;
  return bytes.empty() ? &none : bytes.data();
}

// Encrypts into out[0 .. plaintext + 40).
void seal_into(const Secret& key, std::span<const std::uint8_t> plaintext,
               std::span<const std::uint8_t> associated, std::uint8_t* out) {
  detail::sodium_ready();
  // The nonce must be new for every seal under the same key, because a repeated one would reveal
  // how the two plaintexts differ. At 24 bytes, random choice makes a repeat negligible.
  platform::fill_random({out, k_nonce_size});
  unsigned long long written = 0;
  // The nonce is read from the start of `out`, and the ciphertext with its tag is written behind
  // it: 4 bytes of plaintext fill 24 + 4 + 16 = 44.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + k_nonce_size, &written, plaintext.data(),
                                             plaintext.size(), associated.data(), associated.size(),
                                             nullptr, out, key.bytes().data());
}

// Checks the tag and only then decrypts into out[0 .. box - 40).
base::Status open_into(const Secret& key, std::span<const std::uint8_t> box,
                       std::span<const std::uint8_t> associated, std::uint8_t* out) {
  detail::sodium_ready();
  // Must come before the subtraction below, which would wrap for a box shorter than the nonce.
  // Exactly 40 bytes is valid and holds an empty plaintext.
  if (box.size() < k_box_overhead) return base::fail("too short");
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          out, &written, nullptr, box.data() + k_nonce_size, box.size() - k_nonce_size,
          associated.data(), associated.size(), box.data(), key.bytes().data()) != 0) {
    return base::fail(std::string(k_wrong_key));
  }
  return {};
}

// The key of a sealed copy: HKDF(salt = E ‖ P, ikm = S, info = label).
Secret copy_key(std::span<const std::uint8_t, 32> ephemeral, const PublicKey& recipient,
                const SecretBytes& shared, std::string_view label) {
  // Sealing and opening must fill this in the same order, one-time key first and recipient second,
  // or they derive different keys.
  std::array<std::uint8_t, 64> salt{};
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  return hkdf_sha256(salt, shared.bytes(), as_bytes(label));
}

// The X25519 secret's clamped scalar, reduced mod the group order, as Ed25519 uses it.
SecretBytes signing_scalar(const Secret& secret) {
  // The reduction reads 64 little-endian bytes. The secret goes into the low 32, and the result
  // matches it only while the high 32 are zero.
  SecretBytes wide(64);
  auto bytes = wide.mutable_bytes();
  std::copy(secret.bytes().begin(), secret.bytes().end(), bytes.begin());
  // The same clamping X25519 applies, so the signing point belongs to the same public key. The low
  // three bits are cleared, the top bit is cleared and the one below it is set: a last byte of
  // 0xFF becomes 0x7F, and 0x00 becomes 0x40.
  bytes[0] &= 248;
  bytes[31] &= 127;
  bytes[31] |= 64;
  SecretBytes scalar(32);
  crypto_core_ed25519_scalar_reduce(scalar.mutable_bytes().data(), bytes.data());
  return scalar;
}

// label ‖ 0 ‖ message.
Bytes signed_text(std::string_view label, std::span<const std::uint8_t> message) {
  Bytes text(label.begin(), label.end());
  // The zero byte marks where the label ends, so label "ab" with message "c" differs from label
  // "a" with message "bc".
  text.push_back(0);
  text.insert(text.end(), message.begin(), message.end());
  return text;
}

// Hashes the parts as one run of bytes with SHA-512 and reduces the result to a scalar. No lengths
// are mixed in, so the callers put their fixed 32-byte parts first and the variable text last.
std::array<std::uint8_t, 32> reduced_hash(
    std::initializer_list<std::span<const std::uint8_t>> parts) {
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  for (auto part : parts) crypto_hash_sha512_update(&state, data_or_empty(part), part.size());
  std::array<std::uint8_t, 64> wide{};
  crypto_hash_sha512_final(&state, wide.data());
  std::array<std::uint8_t, 32> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  // For a signing nonce this hash is as secret as the nonce itself.
  sodium_memzero(wide.data(), wide.size());
  return reduced;
}

constexpr std::size_t k_point = crypto_core_ed25519_BYTES;
constexpr std::size_t k_signature = crypto_sign_ed25519_BYTES;

}  // namespace

namespace detail {

std::optional<SecretBytes> x25519(const Secret& secret, std::span<const std::uint8_t, 32> point) {
  detail::sodium_ready();
  SecretBytes shared(32);
  // Points of small order give zero whatever the secret is, so a key derived from that result
  // would protect nothing.
  if (crypto_scalarmult_curve25519(shared.mutable_bytes().data(), secret.bytes().data(),
                                   point.data()) != 0 ||
      sodium_is_zero(shared.bytes().data(), shared.size())) {
    return std::nullopt;
  }
  return shared;
}

}  // namespace detail

// Only a view: the text must outlive the span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The length counts a terminating NUL: 32 bytes need 44 characters here and give 43 in the end.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), data_or_empty(bytes), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

// Written out rather than left to libsodium, whose decoder takes some bytes above 0x7F for
// alphabet characters.
Result<Bytes> base64url_decode(std::string_view text) {
  // Maps each byte to its 6-bit value, or -1 outside the alphabet. The index is cast to unsigned
  // first, because a plain char above 0x7F could be negative.
  static constexpr auto values = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
  }();
  // One character left over after groups of four carries 6 bits, too few for a byte. Two left over
  // give one byte and three give two.
  if (text.size() % 4 == 1) return base::fail("not base64");
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const std::int8_t value = values[static_cast<std::uint8_t>(c)];
    if (value < 0) return base::fail("not base64");
    // Old bits simply shift out at the top, as only the lowest `bits` still matter. "QQ" is 16 and
    // 16, together 1040 in 12 bits: the byte is 1040 >> 4 = 65 and the 4 bits left are zero. "QR"
    // leaves a 1 there and is refused at the end.
    acc = (acc << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  // The last character may carry bits beyond the encoded bytes; they must be zero.
  if ((acc & ((1u << bits) - 1)) != 0) return base::fail("not base64");
  return bytes;
}

std::string_view trim_white_space(std::string_view text) { return base::trim_white_space(text); }

std::string hex32(std::span<const std::uint8_t, 32> bytes) { return base::hex_lower(bytes); }

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> message) {
  std::array<std::uint8_t, 32> out{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), data_or_empty(key), static_cast<int>(key.size()), data_or_empty(message),
           message.size(), out.data(), &size) == nullptr ||
      size != out.size()) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  return out;
}

Secret hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                   std::span<const std::uint8_t> info) {
  std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr),
                                                        &EVP_KDF_free);
  // A failed fetch leads to a null context, so one check covers both steps.
  std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(
      kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, &EVP_KDF_CTX_free);
  if (!ctx) throw std::runtime_error("HKDF is not available");
  // An array because OpenSSL's parameter takes a writable pointer; the length 0 passed with it
  // makes OpenSSL measure the string.
  char digest[] = "SHA256";
  auto param = [](const char* name, std::span<const std::uint8_t> bytes) {
    // The cast only fits the parameter type; the derivation reads these bytes and does not write
    // them.
    return OSSL_PARAM_construct_octet_string(name, const_cast<std::uint8_t*>(data_or_empty(bytes)),
                                             bytes.size());
  };
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      param(OSSL_KDF_PARAM_SALT, salt),
      param(OSSL_KDF_PARAM_KEY, ikm),
      param(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, Secret::size> out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    throw std::runtime_error("HKDF-SHA256 failed");
  }
  Secret key = *Secret::from(out);
  // Wipes the plain copy so that the key does not stay behind on the stack.
  sodium_memzero(out.data(), out.size());
  return key;
}

Bytes aead_seal(const Secret& key, std::span<const std::uint8_t> plaintext,
                std::span<const std::uint8_t> associated) {
  Bytes box(plaintext.size() + k_box_overhead);
  seal_into(key, plaintext, associated, box.data());
  return box;
}

Result<SecretBytes> aead_open(const Secret& key, std::span<const std::uint8_t> box,
                              std::span<const std::uint8_t> associated) {
  // Checked here as well as in `open_into`, because the buffer size on the next line would wrap
  // for a shorter box.
  if (box.size() < k_box_overhead) return base::fail("too short");
  SecretBytes plain(box.size() - k_box_overhead);
  MONTARO_TRY_VOID(open_into(key, box, associated, plain.mutable_bytes().data()));
  return plain;
}

PublicKey public_key_of(const Secret& secret) {
  detail::sodium_ready();
  PublicKey key{};
  crypto_scalarmult_curve25519_base(key.data(), secret.bytes().data());
  return key;
}

std::string public_key_text(const Secret& secret) {
  return base64url_encode(public_key_of(secret));
}

// Checks only the form, 32 bytes in base64url with white space around it allowed. A point that
// can't be used is found later, when `seal_to_key` tries the exchange.
Result<PublicKey> parse_public_key(std::string_view text) {
  MONTARO_TRY(auto bytes, base64url_decode(trim_white_space(text)));
  if (bytes.size() != 32) return base::fail("a key must be 32 bytes");
  PublicKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// The result is the one-time public key, then a sealed box: a 32-byte key takes 32 + 32 + 40 = 104
// bytes, or 139 characters. The label enters both the derived key and the associated data, so
// opening needs the same one.
Result<std::string> seal_to_key(const PublicKey& recipient, std::span<const std::uint8_t> data,
                                std::string_view label) {
  // This secret lives only for the call, so afterwards the copy can be opened only with the
  // recipient's secret.
  const Secret ephemeral = Secret::random();
  const PublicKey ephemeral_public = public_key_of(ephemeral);
  auto shared = detail::x25519(ephemeral, recipient);
  if (!shared) return base::fail("that public key can't be used");
  const Secret key = copy_key(ephemeral_public, recipient, *shared, label);
  Bytes sealed(32 + data.size() + k_box_overhead);
  std::copy(ephemeral_public.begin(), ephemeral_public.end(), sealed.begin());
  seal_into(key, data, as_bytes(label), sealed.data() + 32);
  return base64url_encode(sealed);
}

Result<SecretBytes> open_sealed_key(const Secret& own, std::string_view text,
                                    std::string_view label) {
  MONTARO_TRY(auto sealed, base64url_decode(trim_white_space(text)));
  if (sealed.size() < 32) return base::fail("too short");
  const std::span<const std::uint8_t, 32> ephemeral(sealed.data(), 32);
  // The own secret with the one-time point gives the same shared value as the one-time secret with
  // the own public key, which is what the sealing side computed.
  auto shared = detail::x25519(own, ephemeral);
  if (!shared) return base::fail("not a sealed key");
  const Secret key = copy_key(ephemeral, public_key_of(own), *shared, label);
  return aead_open(key, std::span(sealed).subspan(32), as_bytes(label));
}

// Makes an Ed25519-style signature with an X25519 secret. With scalar a, nonce r and hash h it
// computes s = r + h * a, so the standard check s * B = R + h * A holds. The result is A, R and s,
// 96 bytes or 128 characters; A is included because the X25519 key alone leaves its sign open.
std::string sign_with_key(const Secret& secret, std::string_view label,
                          std::span<const std::uint8_t> message) {
  detail::sodium_ready();
  const SecretBytes a = signing_scalar(secret);
  std::array<std::uint8_t, k_point + k_signature> out{};
  std::uint8_t* point = out.data();
  std::uint8_t* r_point = out.data() + k_point;
  std::uint8_t* s = r_point + k_point;
  // The scalar is already clamped and reduced; clamping it again would give another point.
  crypto_scalarmult_ed25519_base_noclamp(point, a.bytes().data());
  const Bytes text = signed_text(label, message);
  // A hedged nonce: the secret and the message with fresh random bytes.
  std::array<std::uint8_t, 32> fresh{};
  platform::fill_random(fresh);
  // Two messages signed with the same nonce would let the secret scalar be calculated from their
  // signatures. With the text hashed in, r differs between messages even if the random bytes
  // repeat.
  std::array<std::uint8_t, 32> r = reduced_hash({a.bytes(), fresh, text});
  crypto_scalarmult_ed25519_base_noclamp(r_point, r.data());
  // R, then A, then the text, the order Ed25519 verification hashes them in.
  const std::array<std::uint8_t, 32> h =
      reduced_hash({std::span<const std::uint8_t>(r_point, k_point),
                    std::span<const std::uint8_t>(point, k_point), text});
  std::array<std::uint8_t, 32> ha{};
  crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.bytes().data());
  crypto_core_ed25519_scalar_add(s, r.data(), ha.data());
  // Either value together with the published signature would give the secret scalar.
  sodium_memzero(r.data(), r.size());
  sodium_memzero(ha.data(), ha.size());
  return base64url_encode(out);
}

bool signed_with_key(const PublicKey& key, std::string_view label,
                     std::span<const std::uint8_t> message, std::string_view signature) {
  detail::sodium_ready();
  auto bytes = base64url_decode(signature);
  // The fixed offsets read below rely on exactly 96 bytes. The text is not trimmed, so a space
  // around it makes the signature fail.
  if (!bytes || bytes->size() != k_point + k_signature) return false;
  // The signing point must be the Edwards form of exactly this key (either sign maps to it).
  PublicKey montgomery{};
  if (crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), bytes->data()) != 0) return false;
  if (sodium_memcmp(montgomery.data(), key.data(), key.size()) != 0) return false;
  const Bytes text = signed_text(label, message);
  // The first 32 bytes are the signing point, used as the key; the 64 behind them are the
  // signature proper.
  return crypto_sign_ed25519_verify_detached(bytes->data() + k_point, text.data(), text.size(),
                                             bytes->data()) == 0;
}

// Reads the epoch without a key, so a caller can tell which key a text needs: "e1:12:..." gives
// 12. A sign is accepted, and the colon after the number is not required here, though
// `open_sealed_text` insists on it.
std::optional<std::int64_t> sealed_epoch(std::string_view text) {
  if (!text.starts_with(k_sealed_prefix)) return std::nullopt;
  std::string_view field = text.substr(k_sealed_prefix.size());
  field = field.substr(0, field.find(':'));
  bool negative = false;
  if (!field.empty() && (field.front() == '+' || field.front() == '-')) {
    negative = field.front() == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  // Accumulated as a negative number so that the lowest value fits.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Refuses the digit before the multiplication can overflow. After 922337203685477580 an 8
    // still fits, as it reaches exactly the lowest value, while a 9 does not.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // The lowest value has no positive counterpart, so 9223372036854775808 is valid only with a
  // minus sign.
  if (value == lowest) return std::nullopt;
  return -value;
}

std::string seal_text(const Secret& key, std::int64_t epoch, std::string_view plaintext,
                      std::span<const std::uint8_t> associated) {
  // A plaintext that starts with "z1:" would be read back as packed, so it is always packed.
  const bool starts_packed = plaintext.starts_with(k_packed_prefix);
  std::string packed;
  if (plaintext.size() >= k_compress_from || starts_packed) {
    packed = k_packed_prefix;
    if (!key_material::zstd_compress_append(plaintext, k_compress_level, packed)) {
      // Left unpacked, this text would be taken for compressed data when opened, so there is no
      // plain form to fall back to.
      if (starts_packed) throw std::runtime_error("a text can't be compressed");
      // Removes the prefix and whatever was appended, because an empty `packed` is what selects
      // the plaintext below.
      packed.clear();
    }
  }
  const std::string_view inner = packed.empty() ? plaintext : std::string_view(packed);
  Bytes box(inner.size() + k_box_overhead);
  seal_into(key, as_bytes(inner), associated, box.data());
  std::string text(k_sealed_prefix);
  // Written outside the encryption, since the opener must know the epoch before it can choose a
  // key.
  text += std::to_string(epoch);
  text += ':';
  text += base64url_encode(box);
  return text;
}

Result<std::string> open_sealed_text(const Secret& key, std::string_view text,
                                     std::span<const std::uint8_t> associated) {
  if (!text.starts_with(k_sealed_prefix)) return base::fail("not sealed");
  const std::size_t colon = text.find(':', k_sealed_prefix.size());
  if (colon == std::string_view::npos) return base::fail("no epoch");
  MONTARO_TRY(auto box, base64url_decode(trim_white_space(text.substr(colon + 1))));
  if (box.size() < k_box_overhead) return base::fail("too short");
  std::string plain(box.size() - k_box_overhead, '\0');
  MONTARO_TRY_VOID(open_into(key, box, associated, reinterpret_cast<std::uint8_t*>(plain.data())));
  if (plain.starts_with(k_packed_prefix)) {
    // A small box can unpack to a very large text, so the limit bounds the output and not the
    // input.
    MONTARO_TRY(auto unpacked, key_material::zstd_decompress_limited(
                                   as_bytes(std::string_view(plain).substr(k_packed_prefix.size())),
                                   k_unpack_limit));
    plain = std::move(unpacked);
  }
  // Comes after unpacking, so packed and unpacked texts meet the same check.
  MONTARO_TRY_VOID(detail::require_utf8(plain));
  return plain;
}

std::string invite_proof(const Secret& secret, std::int64_t a, std::string_view text,
                         std::int64_t b) {
  const Secret key = hkdf_sha256(as_bytes(labels::invite_proof_salt), secret.bytes(),
                                 as_bytes(labels::invite_proof_info));
  // The text is trimmed and lowercased, so " Ab " and "ab" give the same proof: with 5 and 9 the
  // message is "5\nab\n9".
  const std::string message = std::to_string(a) + '\n' + base::lower_full(trim_white_space(text)) +
                              '\n' + std::to_string(b);
  return hex32(hmac_sha256(key.bytes(), as_bytes(message)));
}

std::string join_proof(std::span<const std::uint8_t> key, std::int64_t a, std::int64_t b,
                       std::string_view text) {
  // The text goes in unchanged and last, so a newline in it can't shift the two numbers: 1, 2 and
  // "x" give "montaro/join/v1\n1\n2\nx".
  std::string message(labels::join_proof);
  message += '\n' + std::to_string(a) + '\n' + std::to_string(b) + '\n';
  message += text;
  return hex32(hmac_sha256(key, as_bytes(message)));
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // Goes through all bytes even after a difference, so the time taken does not tell where two
  // texts of equal length part.
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace montaro::key_material
