#pragma once
// Error values with a cause chain, and the one way they become user text.

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace montaro::base {

// A text chain for people and, beside it, a code for callers: each domain declares its own error
// enum (see error_domain.hpp) and sets it where the fact is known; the text never decides.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, std::error_code code = {})
      : chain_{std::move(message)}, code_(code) {}

  // Adds context on top: the new text leads, what was there becomes its causes. The code stays.
  Error& context(std::string message) &;
  Error&& context(std::string message) &&;
  // Adds a cause below everything already in the chain.
  Error&& caused_by(std::string message) &&;
  // The names (of files, say) the failure is about, for callers that list them; context and
  // causes added later keep them.
  Error&& about(std::vector<std::string> names) &&;

  const std::string& message() const { return chain_.front(); }
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  const std::vector<std::string>& chain() const { return chain_; }
  // Empty (false) when nothing more than the text is known.
  const std::error_code& code() const { return code_; }
  const std::vector<std::string>& names() const { return names_; }

  // Message and causes joined by ": ", not redacted.
  std::string full_text() const;

 private:
  std::vector<std::string> chain_{std::string()};
  std::error_code code_;
  std::vector<std::string> names_;
};

template <class T>
using Result = Expected<T, Error>;
using Status = Expected<void, Error>;

inline Failure<Error> fail(std::string message) { return {Error(std::move(message))}; }
inline Failure<Error> fail(Error error) { return {std::move(error)}; }

// Network addresses in the text replaced by "[address]".
std::string redact_addresses(std::string_view text);

// The user text of an error: message and causes joined by ": ", addresses redacted.
std::string error_text(const Error& error);

}  // namespace montaro::base
