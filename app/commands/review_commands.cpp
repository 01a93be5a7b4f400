// Getting a clip ready for the review window: the page asks again and again and is answered at
// once, from the clip's cache or from where its preparation stands.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/detail/shared_file.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/media/prepare_clip.hpp"

namespace montaro::commands::detail {
namespace {

struct ReviewPrepareArgs {
  std::string path;
  std::optional<std::string> sha256;
  std::optional<bool> again;
  std::optional<bool> copy;
};
constexpr auto json_record(const ReviewPrepareArgs*) {
  using A = ReviewPrepareArgs;
  return json::record<A>("ReviewPrepareArgs", json::field("path", &A::path),
                         json::field("sha256", &A::sha256), json::field("again", &A::again),
                         json::field("copy", &A::copy));
}

boost::asio::awaitable<base::Result<RawJson>> review_prepare(Call& call,
                                                             const ReviewPrepareArgs& args) {
  if (!sound_or_video(args.path)) co_return base::fail(std::string(media::k_not_reviewable_text));
  media::PrepareRequest request{args.path, args.sha256, args.again.value_or(false),
                                args.copy.value_or(false)};
  auto preparing = media::prepare_review_clip(call.app, std::move(request));
  MONTARO_CO_TRY(auto status, co_await std::move(preparing));
  MONTARO_CO_TRY(auto text, media::write_prepare_status(status));
  co_return RawJson{std::move(text)};
}

}  // namespace

void add_review_commands(Dispatcher& dispatcher) {
  dispatcher.add("review_prepare", typed(review_prepare, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
