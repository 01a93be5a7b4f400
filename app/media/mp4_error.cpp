/*
 * Defines the one domain object behind the `Mp4Error` codes, names in enum order.
 */
#include "app/media/mp4_error.hpp"

namespace montaro::media {

const base::ErrorDomain& mp4_domain() {
  static const base::ErrorDomain domain("mp4", {"refused", "source", "output", "reader_stopped"});
  return domain;
}

}  // namespace montaro::media
