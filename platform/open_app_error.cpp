/*
 * Defines the one shared error domain behind OpenAppError codes, built on first use.
 */
#include "platform/open_with_app.hpp"

namespace montaro::platform {

const base::ErrorDomain& open_app_domain() {
  static const base::ErrorDomain domain("open_app", {"no_app", "not_started"});
  return domain;
}

}  // namespace montaro::platform
