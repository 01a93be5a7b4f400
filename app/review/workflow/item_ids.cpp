#include "app/review/workflow/item_ids.hpp"

#include <atomic>
#include <optional>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "base/clock.hpp"

namespace montaro::review {

namespace {

constexpr std::string_view k_sign_in_first = "Sign in first.";

// Not stored anywhere: a restart begins at 0 again, the time part keeps ids apart across runs.
std::atomic<std::uint64_t> next_item_number{0};

}  // namespace

std::string_view item_kind_text(ItemKind kind) {
  return kind == ItemKind::task ? "task" : "note";
}

std::string item_id(ItemKind kind, std::string_view device, std::chrono::system_clock::time_point now,
                    std::uint64_t number) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  const std::uint64_t nanos = since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
  std::string id(item_kind_text(kind));
  id.append(":").append(device).append("-").append(std::to_string(nanos));
  id.append("-").append(std::to_string(number));
  return id;
}

base::Result<std::string> new_item_id(core::AppState& state, ItemKind kind) {
  const std::optional<std::string> device = core::get_setting(state, "server_device_id");
  // An empty id would make ids that other PCs make too.
  if (!device || device->empty()) return base::fail(std::string(k_sign_in_first));
  const auto now = state.services().clock.system_now();
  return item_id(kind, *device, now, next_item_number.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace montaro::review
