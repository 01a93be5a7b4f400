// The review cache as the settings view sees it: its size, and emptying it.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/media/review_cache.hpp"
#include "app/media/prepare_status_map.hpp"

namespace montaro::commands::detail {
namespace {

base::Result<std::uint64_t> review_cache_info(Call& call, const NoArgs&) {
  return media::folder_size(media::review_cache_root(call.state->data_folder()));
}

base::Result<Done> review_clear_cache(Call& call, const NoArgs&) {
  // Every clip's status, "waiting" ones included, is forgotten with the files; a waiting job
  // still runs later and makes its folder again.
  if (!media::prepare_status_map().clear_unless_working()) {
    return base::fail(std::string(media::k_clip_busy_text));
  }
  MONTARO_TRY_VOID(media::delete_review_cache(media::review_cache_root(call.state->data_folder())));
  return Done{};
}

}  // namespace

void add_review_cache_commands(Dispatcher& dispatcher) {
  dispatcher.add("review_cache_info", typed(review_cache_info, ErrorReply::error_text));
  dispatcher.add("review_clear_cache", typed(review_clear_cache, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
