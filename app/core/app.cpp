/*
 * Builds the timers, downloads and share table from the runtime, which must outlive the handle.
 */
#include "app/core/app.hpp"

#include "app/core/downloads.hpp"
#include "app/core/share_table.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::core {

App::App(WindowShell& shell, montaro::runtime::Runtime& runtime) : App(runtime) { shell_ = &shell; }

App::App(montaro::runtime::Runtime& runtime)
    : runtime_(runtime),
      timers_(montaro::runtime::runtime_timers(runtime)),
      downloads_(
          std::make_unique<Downloads>(montaro::runtime::io_context(runtime).get_executor())),
      share_table_(std::make_unique<ShareTable>(montaro::runtime::blocking_pool(runtime))) {}

// Defined here because the unique_ptr members need the full Downloads and ShareTable types to
// delete them.
App::~App() = default;

}  // namespace montaro::core
