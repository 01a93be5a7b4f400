#pragma once
// Error values with a cause chain, and the one way they become user text.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace montaro::base {

// What callers test an error for; the text never decides.
enum class ErrorKind {
  plain,          // an ordinary failure, known only by its text
  signed_out,     // the service ended this PC's session
  totp_required,  // the service wants a two-factor code
  decode,         // a reply or argument did not read as the expected record
  // How a download from another PC ended.
  cancelled,      // its stop flag was set
  unreachable,    // no connection to the sharing PC could be made
  not_allowed,    // the sharing PC refused
  interrupted,    // the transfer failed otherwise
  verify_failed,  // a received file did not match the sender's manifest
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::plain)
      : chain_{std::move(message)}, kind_(kind) {}

  // Adds context on top: the new text leads, what was there becomes its causes.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;
  // Adds a cause below everything already in the chain.
  Error&& caused_by(std::string message) &&;

  const std::string& message() const { return chain_.front(); }
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  const std::vector<std::string>& chain() const { return chain_; }
  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // Message and causes joined by ": ", not redacted.
  std::string full_text() const;

 private:
  std::vector<std::string> chain_{std::string()};
  ErrorKind kind_ = ErrorKind::plain;
};

template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

inline Failure<Error> fail(std::string message) { return {Error(std::move(message))}; }
inline Failure<Error> fail(Error error) { return {std::move(error)}; }

// "You were signed out. Please sign in again." with the signed-out kind.
Error signed_out_error();
Error totp_required_error();

// Network addresses in the text replaced by "[address]".
std::string redact_addresses(std::string_view text);

// The user text of an error: message and causes joined by ": ", addresses redacted.
std::string error_text(const Error& error);

}  // namespace montaro::base
