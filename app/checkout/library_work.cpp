/*
 * Prepares a change of one library project in a fixed order: id check, library set-up, lock,
 * workspace view. The set-up and the view run on the blocking pool, while the lock is awaited in
 * the coroutine. The result owns the guard, so the lock is held for as long as the caller keeps
 * it.
 */
#include "app/checkout/library_work.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "app/checkout/library_lock.hpp"
#include "app/checkout/versions/lock_error.hpp"
#include "app/core/app.hpp"
#include "app/core/user_error.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::checkout {

base::Error worded(core::AppState& state, base::Error error) {
  // Read first, because the next line moves the error away.
  const std::error_code code = error.code();
  return base::Error(core::user_error(state, std::move(error)), code);
}

boost::asio::awaitable<base::Result<LibraryWork>> begin_library_work(core::App& app,
                                                                     std::int64_t workspace,
                                                                     std::string_view project) {
  if (!is_project_id(project)) co_return base::fail(not_a_project_error());
  std::shared_ptr<core::AppState> state = app.state();
  auto require = [&] { return resolve::require_resolve_library(*state); };
  MONTARO_CO_TRY(std::filesystem::path root,
                 co_await runtime::spawn_blocking(app.runtime(), require));
  base::AsyncMutex& lock = library_lock(*state);
  co_await lock.async_lock(boost::asio::use_awaitable);
  // Takes over the lock acquired above, so a failed view releases it on return.
  base::AsyncMutex::Guard held(lock);
  // Read under the lock, so it can't be outdated by a change that held the lock before.
  auto read_view = [&] { return project_workspace_view(*state, workspace); };
  auto viewed = co_await runtime::spawn_blocking(app.runtime(), read_view);
  if (!viewed) co_return base::fail(worded(*state, std::move(viewed).error()));
  co_return LibraryWork{std::move(state), std::move(root), std::move(held),
                        std::move(viewed).value()};
}

}  // namespace montaro::checkout
