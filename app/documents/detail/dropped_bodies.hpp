#pragma once
// The documents whose bodies were dropped for coming unsealed where they had to be sealed, each
// logged once per run of the program rather than at every refresh of a list.

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace montaro::core {
struct AppServices;
}

namespace montaro::documents::detail {

// Kept per application in `AppServices::layer_state`.
class DroppedBodies {
 public:
  // True the first time `where` and `id` come.
  bool first(std::string_view where, std::string_view id);

 private:
  std::mutex mutex_;
  std::set<std::string> seen_;
};

// One line in the log the first time the body of `id` in `where` (a workspace or the account)
// is dropped. Names only, never a body.
void log_dropped_body(core::AppServices& app, std::string_view where, std::string_view id);

}  // namespace montaro::documents::detail
