/*
 * Makes and checks the second factor: authenticator codes derived from a shared secret and the
 * time, and one-time backup codes. `switch_totp_on` stores the secret with hashed backup codes,
 * and `check_second_factor` later tries a typed code as the first kind, then as the second. Both
 * kinds are spent on success, through the last accepted step or by removing the hash, so callers
 * need the user's current row.
 */
#include "service/detail/two_factor.hpp"

#include "base/base32.hpp"
#include "base/percent.hpp"
#include "service/crypto.hpp"

namespace montaro::service::detail {

namespace {

// No 0/o, 1/l/i: backup codes are read off paper.
constexpr std::string_view k_backup_alphabet = "abcdefghjkmnpqrstuvwxyz23456789";
constexpr int k_backup_codes = 10;

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t') out += c;
  }
  return out;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// 20 bytes are 160 bits, which make 32 base32 characters.
std::string new_totp_secret() { return base::base32_encode(random_bytes(20)); }

std::string totp_uri(const std::string& email, const std::string& secret) {
  return "otpauth://totp/Montaro:" + base::percent_encode(email, "@") + "?secret=" + secret +
         "&issuer=Montaro&algorithm=SHA1&digits=6&period=30";
}

std::string totp_code(const std::string& secret, std::int64_t step) {
  auto key = base32_decode(secret);
  // The empty text equals no typed code, as `match_totp` lets only full-length ones through.
  if (!key) return {};
  return hotp(*key, static_cast<std::uint64_t>(step), k_totp_digits);
}

// At second 59 the current step is 1, so steps 0 to 2 are tried. Steps up to `last_step` never
// match, which stops a code from being replayed.
std::optional<std::int64_t> match_totp(const std::string& secret, std::string_view code,
                                       std::int64_t now, std::int64_t last_step) {
  std::string typed = without_spaces(code);
  if (typed.size() != static_cast<std::size_t>(k_totp_digits) || !all_digits(typed)) {
    return std::nullopt;
  }
  const std::int64_t current = now / k_totp_period;
  std::optional<std::int64_t> match;
  // Every candidate is computed and compared, matched or not.
  for (std::int64_t step = current - 1; step <= current + 1; ++step) {
    // In the first 30 seconds of the clock the previous step would be -1, which the unsigned cast
    // would turn into a huge counter.
    if (step < 0) continue;
    bool equal = constant_time_equal(totp_code(secret, step), typed);
    if (equal && step > last_step && !match) match = step;
  }
  return match;
}

std::vector<std::string> new_backup_codes() {
  std::vector<std::string> codes;
  for (int i = 0; i < k_backup_codes; ++i) {
    std::string raw = random_from(k_backup_alphabet, 8);
    codes.push_back(raw.substr(0, 4) + "-" + raw.substr(4));
  }
  return codes;
}

// Used both for storing and for checking, so "ABCD EFGH" and "abcd-efgh" give the same hash.
// Changing it would invalidate the stored codes.
std::string backup_code_hash(std::string_view typed) {
  std::string plain;
  for (char c : typed) {
    if (c == ' ' || c == '\t' || c == '-') continue;
    plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return sha256_hex("backup:" + plain);
}

std::vector<std::string> switch_totp_on(Store& store, UserId user, const std::string& secret,
                                        std::int64_t step) {
  std::vector<std::string> codes = new_backup_codes();
  std::vector<std::string> hashes;
  for (const std::string& code : codes) hashes.push_back(backup_code_hash(code));
  store.turn_totp_on(user, secret, step, hashes);
  // The only time the readable codes leave here; the store got just their hashes.
  return codes;
}

bool check_second_factor(Store& store, const User& user, std::string_view code, std::int64_t now) {
  if (!user.totp_secret) return false;
  if (auto step = match_totp(*user.totp_secret, code, now, user.totp_last_step)) {
    // Saved before success is reported, so the same code fails next time.
    store.set_totp_last_step(user.id, *step);
    return true;
  }
  std::string typed = without_spaces(code);
  if (all_digits(typed)) return false;
  return store.use_backup_code(user.id, backup_code_hash(code));
}

}  // namespace montaro::service::detail
