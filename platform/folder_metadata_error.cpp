/*
 * Builds the folder metadata error domain once, on first call, and returns that same object
 * afterwards, so error codes can keep referring to it.
 */
#include "platform/folder_metadata.hpp"

namespace montaro::platform {

const base::ErrorDomain& folder_metadata_domain() {
  static const base::ErrorDomain domain("folder_metadata", {"not_supported", "failed"});
  return domain;
}

}  // namespace montaro::platform
