#pragma once
// How failures of the peer-to-peer layer read: a refusal by the sharing PC becomes "refused by
// the sender", everything else keeps its full text behind a short context. Download failures
// carry a kind (base::ErrorKind) that survives added context.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::engine {

// "<context>: refused by the sender" (kind not_allowed) when the sharing PC refused, else
// "<context>: <full text>" (kind interrupted).
base::Error describe_transfer_error(std::string_view context, const base::Error& error);

// "connect: refused by the sender" (not_allowed) or "connect failed: <full text>" (unreachable).
base::Error describe_connect_error(const base::Error& error);
template <class T>
base::Result<T> describe_connect_error(base::Result<T> result) {
  if (result) return result;
  return base::fail(describe_connect_error(result.error()));
}

// "that is not a valid ticket", the parser's reason as its cause.
base::Error invalid_ticket_error(std::string reason);
// "device id <id>: <reason>".
base::Error device_id_error(std::string_view id, std::string_view reason);
// "pull cancelled".
base::Error cancelled_error();
base::Error verify_failed_error(std::string text);

}  // namespace montaro::engine
