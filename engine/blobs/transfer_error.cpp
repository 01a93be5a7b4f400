/*
 * Builds the errors of the transfer layer and reads system error numbers back out of error texts.
 * The describe functions look at an error's code, never its text, to tell a refusal from other
 * failures, and return a new error with one message and one TransferError code. Numbers found in
 * texts get a category of their own, so they are not mixed up with this system's errno values.
 */
#include "engine/blobs/transfer_error.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace montaro::engine::blobs {

const base::ErrorDomain& transfer_domain() {
  // The names follow the order of TransferError, which starts at 1, so a new enumerator needs its
  // name at the same place. The object is static because error categories are compared by address.
  static const base::ErrorDomain domain(
      "transfer", {"cancelled", "unreachable", "not_allowed", "interrupted", "verify_failed",
                   "no_space", "kept_out", "no_right"});
  return domain;
}

base::Error describe_transfer_error(std::string_view context, const base::Error& error) {
  if (error.code() == TransferError::not_allowed)
    return base::Error(fmt::format("{}: refused by the sender", context),
                       TransferError::not_allowed);
  if (error.code() == TransferError::no_right)
    return base::Error(fmt::format("{}: refused by the sender: no right", context),
                       TransferError::no_right);
  // Any other code, cancelled and no_space included, is replaced by interrupted here, so a caller
  // that needs the old code must look at it first.
  return base::Error(fmt::format("{}: {}", context, error.full_text()), TransferError::interrupted);
}

base::Error describe_connect_error(const base::Error& error) {
  if (error.code() == TransferError::not_allowed)
    return base::Error("connect: refused by the sender", TransferError::not_allowed);
  return base::Error("connect failed: " + error.full_text(), TransferError::unreachable);
}

base::Error invalid_ticket_error(std::string reason) {
  // The reason goes in as a cause, so message() stays the same for every bad ticket.
  return base::Error("that is not a valid ticket").caused_by(std::move(reason));
}

base::Error device_id_error(std::string_view id, std::string_view reason) {
  return base::Error(fmt::format("device id {}: {}", id, reason));
}

base::Error cancelled_error() { return base::Error("pull cancelled", TransferError::cancelled); }

base::Error verify_failed_error(std::string text) {
  return base::Error(std::move(text), TransferError::verify_failed);
}

base::Error verify_failed_error(const std::vector<std::string>& mismatched, std::size_t missing) {
  constexpr std::size_t listed = 5;
  // The min keeps the copy within a list shorter than five; the count in the text is still that of
  // the whole list.
  const std::vector<std::string> names(mismatched.begin(),
                                       mismatched.begin() + std::min(mismatched.size(), listed));
  return verify_failed_error(fmt::format("SHA-256 check failed: {} differ ({}), {} missing",
                                         mismatched.size(), fmt::join(names, ", "), missing))
      .about(names);
}

base::Error no_space_error(std::string what) {
  return base::Error("the destination drive is full", TransferError::no_space)
      .caused_by(std::move(what));
}

namespace {

class ReportedOsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "os error"; }
  std::string message(int value) const override { return "os error " + std::to_string(value); }
};

}  // namespace

const std::error_category& reported_os_category() {
  static const ReportedOsCategory category;
  return category;
}

std::error_code reported_os_code(const base::Error& error) {
  // A code that is already in this category wins over any number in the text.
  if (error.code().category() == reported_os_category()) return error.code();
  const std::string text = error.full_text();
  constexpr std::string_view marker = "os error ";
  // Only the first marker counts: if no number follows it, a later one is not tried.
  const auto at = text.find(marker);
  if (at == std::string::npos) return {};
  const char* begin = text.data() + at + marker.size();
  const char* end = text.data() + text.size();
  std::uint32_t number = 0;
  const auto [stop, ec] = std::from_chars(begin, end, number);
  // The unsigned type makes from_chars refuse "-5", and 99999999999 is out of its range.
  // 2147483648 fits in it but not in the int of an error_code, hence the last check.
  if (ec != std::errc() || stop == begin || number > static_cast<std::uint32_t>(INT32_MAX))
    return {};
  return {static_cast<int>(number), reported_os_category()};
}

bool is_out_of_space(const std::error_code& code) {
  // ENOSPC and EDQUOT mean something only as errno values; the same number in reported_os_category
  // may be a Windows code.
  if (code.category() != std::generic_category() && code.category() != std::system_category())
    return false;
  return code.value() == ENOSPC || code.value() == EDQUOT;
}

}  // namespace montaro::engine::blobs
