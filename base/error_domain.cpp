/*
 * Turns numeric codes into names and errno values into errors; a domain's values count from 1
 * while its names are stored from index 0.
 */
#include "base/error_domain.hpp"

#include <cstring>

namespace montaro::base {

ErrorDomain::ErrorDomain(std::string_view name, std::initializer_list<std::string_view> values)
    : name_(name), values_(values.begin(), values.end()) {}

std::string ErrorDomain::message(int value) const {
  if (value < 1 || static_cast<std::size_t>(value) > values_.size()) return "unknown";
  return values_[static_cast<std::size_t>(value) - 1];
}

std::string code_name(const std::error_code& code) {
  if (!code) return {};
  // Codes of other categories, errno ones among them, fail this cast and get no name.
  const auto* domain = dynamic_cast<const ErrorDomain*>(&code.category());
  if (domain == nullptr) return {};
  std::string value = domain->message(code.value());
  // "unknown" doubles as the mark for a value out of range, so a domain value with that very name
  // would get no code name.
  if (value == "unknown") return {};
  return std::string(domain->name()) + "." + value;
}

Error errno_error(std::string message, int err) {
  return Error(std::move(message), errno_code(err)).caused_by(std::strerror(err));
}

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

}  // namespace montaro::base
