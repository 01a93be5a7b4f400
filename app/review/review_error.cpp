/*
 * Holds the single error domain that the codes of ReviewError belong to.
 */
#include "app/review/review_error.hpp"

namespace montaro::review {

const base::ErrorDomain& review_domain() {
  static const base::ErrorDomain domain("review", {"clip_not_open"});
  return domain;
}

}  // namespace montaro::review
