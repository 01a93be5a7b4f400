// The people of the user's workspaces and the user's own name and picture.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/detached.hpp>

#include "app/commands/arg_records.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "json/records.hpp"
#include "app/people/detail/commands.hpp"
#include "app/people/people_commands.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"

namespace montaro::people::detail {

namespace {

// The page sends at most 40,000 characters of base64; this leaves room and bounds the request.
constexpr std::size_t k_max_picture_bytes = 43'699;

// The re-announcement is only prepared here; load_people passes it on, and it runs only if the
// user's own name turns out to have changed.
base::Result<std::vector<Person>> people_command(Call& call, const Services& services,
                                                const commands::NoArgs&) {
  return load_people(*call.state, reannounce_later(call.app, services));
}

// A new name, a new picture, or the picture taken away.
struct ProfileArgs {
  std::optional<std::string> name;
  std::optional<std::string> picture;
  bool clear = false;
};
constexpr auto json_record(const ProfileArgs*) {
  return json::record<ProfileArgs>("ProfileArgs", json::field("name", &ProfileArgs::name),
                                   json::field("picture", &ProfileArgs::picture),
                                   json::field("clear", &ProfileArgs::clear));
}

base::Result<server::User> set_profile(Call& call, const Services& services,
                                       const ProfileArgs& args) {
  // Counts base64 characters, not decoded bytes, and refuses the limit itself: 43,698 characters
  // pass, 43,699 don't.
  if (args.picture && args.picture->size() >= k_max_picture_bytes) {
    return base::fail("That picture is too large.");
  }
  auto user = server::put_profile(server::session_client(*call.state), args.name, args.picture,
                                  args.clear);
  if (!user) {
    // Tells the user to update the server; other errors keep the service's own wording.
    if (user.error().code() == server::RequestError::no_endpoint) {
      return base::fail("The Montaro server needs updating for names and pictures.");
    }
    return base::fail(std::move(user).error());
  }
  // Stores the name from the service's reply, not the one in the arguments, so a change of picture
  // alone doesn't clear the stored name.
  store_user_name(*call.state, user->name, reannounce_later(call.app, services));
  // Emitted after the name is stored, so a page that reloads on it finds the new one.
  emit(*call.state, "people-changed");
  return user;
}

}  // namespace

namespace {

// Keeps the state and the services for as long as the announcing runs.
boost::asio::awaitable<void> announce_all(Services services, std::shared_ptr<core::AppState> state) {
  // The hook gets the state by reference, and this coroutine's own pointer keeps it valid until
  // the hook has finished.
  co_await services->shares.announce_all_shares(*state);
}

}  // namespace

Reannounce reannounce_later(core::App& app, const Services& services) {
  // The empty function is a valid result: store_user_name tests it before calling.
  if (!services->shares.announce_all_shares) return {};
  // Holds the application by reference, so it mustn't be called after the application is gone; the
  // services are copied.
  return [&app, services] {
    // The state is fetched when the function is called, not when it is made. If there is none by
    // then, nothing is announced.
    std::shared_ptr<core::AppState> state = app.state();
    if (!state) return;
    // Returns at once, so the command's reply doesn't wait for the announcing, and the detached
    // job's outcome is dropped.
    boost::asio::co_spawn(boost::asio::make_strand(runtime::io_context(app.runtime())),
                          announce_all(services, std::move(state)), boost::asio::detached);
  };
}

void emit(core::AppState& state, std::string_view event) {
  (void)state.events().emit(event, "null");
}

// Slashes and dots fall away, so an id can't add segments to a request path. Case is kept, and an
// id with no such digit gives the empty text, which is left to the caller.
std::string hex_digits_only(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (hex) out.push_back(c);
  }
  return out;
}

}  // namespace montaro::people::detail

namespace montaro::people {

void add_people_commands(commands::Dispatcher& dispatcher, commands::detail::Services services) {
  using namespace detail;
  // Each handler has its own copy of the services, since it runs long after this function has
  // returned.
  dispatcher.add("people", commands::typed([services](Call& call, const commands::NoArgs& args) {
                   return people_command(call, services, args);
                 }));
  dispatcher.add("set_profile", commands::typed([services](Call& call, const ProfileArgs& args) {
                   return set_profile(call, services, args);
                 }));
  add_email_invite_commands(dispatcher, services);
  add_account_deletion_commands(dispatcher, services);
}

}  // namespace montaro::people
