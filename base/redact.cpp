#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::base {
namespace {

// Every rule looks only at ASCII characters, and no byte of a multi-byte UTF-8 character is
// ASCII, so scanning bytes gives the same result as scanning characters. It also copies bytes
// that are not valid UTF-8 through unchanged instead of having to decide what they mean.

constexpr std::string_view k_replacement = "[address]";
constexpr std::string_view k_localhost = "localhost:";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class Redactor {
 public:
  explicit Redactor(std::string_view text) : s_(text), n_(text.size()) {}

  std::string run() {
    std::string out;
    out.reserve(n_);
    std::size_t i = 0;
    while (i < n_) {
      std::size_t end = 0;
      if (ipv4(i, end) || bracketed_ipv6(i, end) || bare_ipv6(i, end) || localhost(i, end)) {
        out += k_replacement;
        i = end;
      } else {
        out += s_[i];
        ++i;
      }
    }
    return out;
  }

 private:
  char at(std::size_t i) const { return i < n_ ? s_[i] : '\0'; }
  std::size_t skip_digits(std::size_t i) const {
    while (i < n_ && is_digit(s_[i])) ++i;
    return i;
  }

  // Four groups of one to three digits joined by exactly three dots, with an optional port.
  bool ipv4(std::size_t i, std::size_t& end) const {
    if (!is_digit(s_[i]) || (i > 0 && is_alnum(s_[i - 1]))) return false;
    std::size_t j = i;
    int dots = 0;
    std::size_t group = 0;
    bool groups_ok = true;
    for (; j < n_ && (is_digit(s_[j]) || s_[j] == '.'); ++j) {
      if (s_[j] == '.') {
        ++dots;
        groups_ok = groups_ok && group >= 1 && group <= 3;
        group = 0;
      } else {
        ++group;
      }
    }
    groups_ok = groups_ok && group >= 1 && group <= 3;
    if (dots != 3 || !groups_ok) return false;
    end = (at(j) == ':' && is_digit(at(j + 1))) ? skip_digits(j + 1) : j;
    return true;
  }

  // "[" hex digits, ":", "." and "%" with at least one ":", "]", and an optional ":" port.
  bool bracketed_ipv6(std::size_t i, std::size_t& end) {
    if (s_[i] != '[') return false;
    // The next "]" is remembered, so a text full of "[" without "]" is searched once.
    if (close_ == std::string_view::npos || close_ <= i) {
      if (no_close_) return false;
      close_ = s_.find(']', i + 1);
      if (close_ == std::string_view::npos) {
        no_close_ = true;
        return false;
      }
    }
    if (close_ == i + 1) return false;
    bool colon = false;
    for (std::size_t j = i + 1; j < close_; ++j) {
      const char c = s_[j];
      if (c == ':') {
        colon = true;
      } else if (!is_hex(c) && c != '.' && c != '%') {
        return false;
      }
    }
    if (!colon) return false;
    end = at(close_ + 1) == ':' ? skip_digits(close_ + 2) : close_ + 1;
    return true;
  }

  // Hex digits and ":" with three ":" or a "::", no ":::", and no part longer than four.
  bool bare_ipv6(std::size_t i, std::size_t& end) const {
    if (!is_hex(s_[i]) || (i > 0 && (is_alnum(s_[i - 1]) || s_[i - 1] == ':'))) return false;
    int colons = 0;
    bool double_colon = false;
    bool triple_colon = false;
    std::size_t part = 0;
    std::size_t longest_part = 0;
    std::size_t run_of_colons = 0;
    std::size_t j = i;
    for (; j < n_ && (is_hex(s_[j]) || s_[j] == ':'); ++j) {
      if (s_[j] == ':') {
        ++colons;
        ++run_of_colons;
        double_colon = double_colon || run_of_colons >= 2;
        triple_colon = triple_colon || run_of_colons >= 3;
        part = 0;
      } else {
        run_of_colons = 0;
        ++part;
        if (part > longest_part) longest_part = part;
      }
    }
    if ((colons < 3 && !double_colon) || triple_colon || longest_part > 4) return false;
    end = j;
    return true;
  }

  // "localhost:" and the digits after it, wherever it stands.
  bool localhost(std::size_t i, std::size_t& end) const {
    if (s_.compare(i, k_localhost.size(), k_localhost) != 0) return false;
    end = skip_digits(i + k_localhost.size());
    return true;
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t close_ = std::string_view::npos;  // the "]" found for the last "["
  bool no_close_ = false;                       // no "]" follows the last "[" searched from
};

}  // namespace

std::string redact_addresses(std::string_view text) { return Redactor(text).run(); }

}  // namespace montaro::base
