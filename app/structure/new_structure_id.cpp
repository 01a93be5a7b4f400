// Apart from the document readers, which the fuzz targets build without the application state.

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/structure/structure_docs.hpp"
#include "base/clock.hpp"

namespace montaro::structure {

std::string new_structure_id(core::AppState& state) {
  return structure_id(core::get_setting(state, "server_device_id"),
                      state.services().clock.system_now());
}

}  // namespace montaro::structure
