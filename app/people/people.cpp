/*
 * Lists the people the service knows for this account and adds their pictures, from the cache
 * where possible. The user's own entry goes through store_user_name, which writes and re-announces
 * only on a change. A service without the endpoint gives an empty list; other failures keep their
 * error.
 */
#include "app/people/people.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/server/calls.hpp"
#include "app/server/request_error.hpp"
#include "base/ascii.hpp"

namespace montaro::people {

void store_user_name(core::AppState& state, const std::optional<std::string>& name,
                     const Reannounce& reannounce) {
  const std::string wanted = name.value_or("");
  const std::optional<std::string> stored = core::get_setting(state, "user_name");
  // With nothing stored, an empty name counts as unchanged.
  if (stored ? *stored == wanted : wanted.empty()) return;
  {
    // The block gives up the database before the re-announcement starts.
    auto connection = state.lock_database();
    (void)core::write_setting(*connection, "user_name", wanted);
  }
  if (reannounce) reannounce();
}

base::Result<std::vector<Person>> load_people(core::AppState& state, const Reannounce& reannounce) {
  const server::ApiClient client = server::session_client(state);
  auto listed = server::get_people(client);
  if (!listed) {
    if (listed.error().code() == server::RequestError::no_endpoint) {
      return std::vector<Person>{};
    }
    return base::fail(std::move(listed).error());
  }
  // Has to come before the loop below, which moves addresses and names out of the list.
  for (const server::User& user : *listed) {
    const std::optional<std::string> email = core::get_setting(state, "user_email");
    if (email && base::same_ignoring_ascii_case(*email, user.email)) {
      store_user_name(state, user.name, reannounce);
      break;
    }
  }
  PictureCache& cache = state.services().pictures;
  std::vector<Person> people;
  people.reserve(listed->size());
  for (server::User& user : *listed) {
    Person person{user.id, std::move(user.email), std::move(user.name), std::nullopt};
    if (user.avatar) {
      // Looked up by user and avatar value, so a new avatar value isn't answered with the old
      // picture.
      person.picture = cache.find(user.id, *user.avatar);
      if (!person.picture) {
        // A failed or unusable picture costs only this picture; the next call asks again.
        if (auto avatar = server::get_avatar(client, user.id)) {
          person.picture = picture_data_url(*avatar);
          if (person.picture) cache.insert(user.id, *user.avatar, *person.picture);
        }
      }
    }
    people.push_back(std::move(person));
  }
  return people;
}

}  // namespace montaro::people
