/*
 * Holds the one domain behind the link's error codes; its names keep the order of ObsLinkError, so
 * both change together.
 */
#include "app/obs/obs_link_error.hpp"

namespace montaro::obs {

const base::ErrorDomain& obs_link_domain() {
  static const base::ErrorDomain domain(
      "obs_link", {"not_running", "unexpected", "no_challenge", "no_salt", "refused_password",
                   "refused", "closed", "no_answer", "failed", "busy"});
  return domain;
}

}  // namespace montaro::obs
