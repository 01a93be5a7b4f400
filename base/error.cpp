/*
 * Builds one chain from both ends, context going in at the front and causes at the back, so
 * joining it front to back reads from the outermost message to the deepest cause.
 */
#include "base/error.hpp"

namespace montaro::base {

Error& Error::context(std::string message) & {
  chain_.insert(chain_.begin(), std::move(message));
  return *this;
}

Error&& Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

Error&& Error::caused_by(std::string message) && {
  chain_.push_back(std::move(message));
  return std::move(*this);
}

Error&& Error::about(std::vector<std::string> names) && {
  names_ = std::move(names);
  return std::move(*this);
}

std::string Error::full_text() const {
  // front() needs at least one entry, which each constructor provides, even the default one.
  std::string text = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    text += ": ";
    text += chain_[i];
  }
  return text;
}

std::string error_text(const Error& error) { return redact_addresses(error.full_text()); }

}  // namespace montaro::base
