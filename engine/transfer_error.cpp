#include "engine/transfer_error.hpp"

#include <fmt/format.h>

namespace montaro::engine {

namespace {

constexpr std::string_view reset_marker = "reset by peer: error 1";
constexpr std::string_view permission_marker = "permission (code 1)";

}  // namespace

core::Error describe_transfer_error(std::string_view context, const core::Error& error) {
  std::string full = error.full_text();
  // The peer layer marks the sender's refusal by kind; its wire texts say so too.
  if (error.is(core::ErrorKind::not_allowed) || full.find(reset_marker) != std::string::npos ||
      full.find(permission_marker) != std::string::npos)
    return core::Error(fmt::format("{}: refused by the sender", context), core::ErrorKind::not_allowed);
  return core::Error(fmt::format("{}: {}", context, full), core::ErrorKind::interrupted);
}

core::Error describe_connect_error(const core::Error& error) {
  std::string full = error.full_text();
  if (error.is(core::ErrorKind::not_allowed) || full.find(permission_marker) != std::string::npos)
    return core::Error("connect: refused by the sender", core::ErrorKind::not_allowed);
  return core::Error("connect failed: " + full, core::ErrorKind::unreachable);
}

core::Error invalid_ticket_error(std::string reason) {
  return core::Error("that is not a valid ticket").caused_by(std::move(reason));
}

core::Error device_id_error(std::string_view id, std::string_view reason) {
  return core::Error(fmt::format("device id {}: {}", id, reason));
}

core::Error cancelled_error() { return core::Error("pull cancelled", core::ErrorKind::cancelled); }

core::Error verify_failed_error(std::string text) {
  return core::Error(std::move(text), core::ErrorKind::verify_failed);
}

}  // namespace montaro::engine
