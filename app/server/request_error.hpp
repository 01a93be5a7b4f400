#pragma once
// How a service request failed, as callers test it: set by the HTTP client and the reply reader
// where the status, the error body or the transport failure is known. The texts stay separate.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::server {

enum class RequestError {
  unreachable = 1,  // no reply at all: connect, name lookup or TLS failed, or the time ran out
  signed_out,       // the service ended this PC's session
  totp_required,    // the service wants a two-factor code
  totp_setup,       // the account must set up two-factor sign-in first
  not_found,        // the service's own "not_found": what was asked for does not exist
  no_endpoint,      // a 404 without the service's error body: it lacks the endpoint
  server_error,     // a 5xx without the service's error body
  bad_reply,        // a successful reply did not read as the expected record
  not_signed_in,    // this PC holds no session, so nothing was sent
  code_wrong,       // the e-mailed sign-in code is wrong, expired or used up
  too_many_tries,   // too many wrong sign-in codes: the address must wait
  held_by_other,    // a write over a document another member's PC holds (a project's lock)
};

const base::ErrorDomain& request_domain();
inline std::error_code make_error_code(RequestError e) { return {static_cast<int>(e), request_domain()}; }

// "You were signed out. Please sign in again." (signed_out).
base::Error signed_out_error();
// "totp_required" (totp_required): the sign-in views ask for the second code.
base::Error totp_required_error();

}  // namespace montaro::server

template <>
struct std::is_error_code_enum<montaro::server::RequestError> : std::true_type {};
