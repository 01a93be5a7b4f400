#include "app/core/share_table.hpp"

#include <cassert>

#include "app/runtime/runtime.hpp"

namespace montaro::core {

std::string_view share_status_text(ShareStatus status) {
  switch (status) {
    case ShareStatus::waiting: return "waiting";
    case ShareStatus::indexing: return "indexing";
    case ShareStatus::sharing: return "sharing";
    case ShareStatus::failed: return "failed";
  }
  return "waiting";
}

ShareTable::Lock ShareTable::lock_blocking() {
  assert(!runtime::on_task_worker());
  return Lock(*this, base::lock_blocking(mutex_));
}

}  // namespace montaro::core
