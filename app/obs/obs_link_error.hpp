#pragma once
// What went wrong on the link to OBS, for callers that tell the failures apart; the texts are the
// link's own.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::obs {

enum class ObsLinkError {
  not_running = 1,   // nothing answered at the address, or the upgrade was refused
  unexpected,        // the greeting was not a Hello
  no_challenge,      // the Hello asked for a password without a text challenge
  no_salt,           // ... or without a text salt
  refused_password,  // the connection ended instead of answering the Identify
  refused,           // the Identify was answered with something other than Identified
  closed,            // the connection is over (or closed while a request waited)
  no_answer,         // a request got no response in time
  failed,            // OBS answered a request with a failure
  busy,              // too many requests wait for the writer already
};

const base::ErrorDomain& obs_link_domain();
inline std::error_code make_error_code(ObsLinkError e) {
  return {static_cast<int>(e), obs_link_domain()};
}

}  // namespace montaro::obs

template <>
struct std::is_error_code_enum<montaro::obs::ObsLinkError> : std::true_type {};
