// The program's timers: Asio steady timers on the runtime's task context.

#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/timers.hpp"
#include "base/asio_timers.hpp"

namespace montaro::runtime {

std::unique_ptr<Timers> runtime_timers(Runtime& runtime) {
  return base::asio_timers(io_context(runtime).get_executor());
}

}  // namespace montaro::runtime
