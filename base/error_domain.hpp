#pragma once
// One error category per domain (service requests, transfers, …), declared by the layer that owns
// the domain. A value's stable name, "<domain>.<value>", is what reaches the page beside the text.
//
// A domain declares `enum class XError { first = 1, … }`, a function returning its ErrorDomain,
// `make_error_code(XError)` beside the enum, and `std::is_error_code_enum<XError>`; then
// `error.code() == XError::first` tests it. File failures keep errno in `std::generic_category()`
// (see errno_code), tested against `std::errc`.

#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"

namespace montaro::base {

class ErrorDomain final : public std::error_category {
 public:
  // `values` names the values 1, 2, … in order; 0 is "no code".
  ErrorDomain(std::string_view name, std::initializer_list<std::string_view> values);

  const char* name() const noexcept override { return name_.c_str(); }
  // The value's short name: callers word messages themselves.
  std::string message(int value) const override;

 private:
  std::string name_;
  std::vector<std::string> values_;
};

// "service.unreachable" for a code of one of our domains; empty for no code or another category.
std::string code_name(const std::error_code& code);

// The code of an errno value, tested as `code == std::errc::no_such_file_or_directory`.
inline std::error_code errno_code(int err) { return {err, std::generic_category()}; }

// A failed file operation: `message`, caused by the system's words for `err`, with its errno code.
Error errno_error(std::string message, int err);

// The system's words for `err` followed by its number, "Permission denied (os error 13)", as
// the user is shown a failure of the operating system.
std::string os_error_text(int err);

}  // namespace montaro::base
