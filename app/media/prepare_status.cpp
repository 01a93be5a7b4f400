/*
 * Turns a status entry into JSON, refusing one whose ready record fails the path check.
 */
#include "app/media/prepare_status.hpp"

namespace montaro::media {

base::Result<std::string> write_prepare_status(const PrepareStatus& status) {
  if (status.ready && !ready_paths_valid(*status.ready)) {
    return base::fail(std::string(k_invalid_path_text));
  }
  return json::to_json(status);
}

}  // namespace montaro::media
