/*
 * Builds the error domain behind RequestError and the ready-made errors for a lost session and a
 * wanted second code, so callers can test a code instead of comparing texts.
 */
#include "app/server/request_error.hpp"

namespace montaro::server {

const base::ErrorDomain& request_domain() {
  // The names follow the enumerators, which start at 1, so a new RequestError needs its name at
  // the same place here. One static object serves all codes, because error codes compare their
  // domains by address.
  static const base::ErrorDomain domain("service", {"unreachable", "signed_out", "totp_required",
                                                    "totp_setup", "not_found", "no_endpoint",
                                                    "server_error", "bad_reply", "not_signed_in",
                                                    "code_wrong", "too_many_tries",
                                                    "held_by_other"});
  return domain;
}

base::Error signed_out_error() {
  return base::Error("You were signed out. Please sign in again.", RequestError::signed_out);
}

base::Error totp_required_error() { return base::Error("totp_required", RequestError::totp_required); }

}  // namespace montaro::server
