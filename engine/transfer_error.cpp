/*
 * Rewords peer-layer errors into short texts with a kind that callers can decide by. A refusal is
 * known by its kind or by a marker in the full text, and the reworded error folds the old causes
 * into its message instead of keeping them as causes.
 */
#include "engine/transfer_error.hpp"

#include <fmt/format.h>

namespace montaro::engine {

namespace {

// Counts as a refusal during a transfer only; describe_connect_error doesn't look for it.
constexpr std::string_view reset_marker = "reset by peer: error 1";
constexpr std::string_view permission_marker = "permission (code 1)";

}  // namespace

base::Error describe_transfer_error(std::string_view context, const base::Error& error) {
  // The marker may sit in a cause: "stream" caused by "reset by peer: error 1" is searched as
  // "stream: reset by peer: error 1".
  std::string full = error.full_text();
  // The peer layer marks the sender's refusal by kind; its wire texts say so too.
  if (error.is(base::ErrorKind::not_allowed) || full.find(reset_marker) != std::string::npos ||
      full.find(permission_marker) != std::string::npos)
    return base::Error(fmt::format("{}: refused by the sender", context), base::ErrorKind::not_allowed);
  return base::Error(fmt::format("{}: {}", context, full), base::ErrorKind::interrupted);
}

base::Error describe_connect_error(const base::Error& error) {
  std::string full = error.full_text();
  if (error.is(base::ErrorKind::not_allowed) || full.find(permission_marker) != std::string::npos)
    return base::Error("connect: refused by the sender", base::ErrorKind::not_allowed);
  return base::Error("connect failed: " + full, base::ErrorKind::unreachable);
}

base::Error invalid_ticket_error(std::string reason) {
  // The reason stays a cause, so message() is the same for every bad ticket.
  return base::Error("that is not a valid ticket").caused_by(std::move(reason));
}

base::Error device_id_error(std::string_view id, std::string_view reason) {
  return base::Error(fmt::format("device id {}: {}", id, reason));
}

base::Error cancelled_error() { return base::Error("pull cancelled", base::ErrorKind::cancelled); }

base::Error verify_failed_error(std::string text) {
  return base::Error(std::move(text), base::ErrorKind::verify_failed);
}

}  // namespace montaro::engine
