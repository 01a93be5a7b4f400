#pragma once
// The people of the user's workspaces as the service lists them, each with a picture the page
// can show as it is, and the user's own name kept in line with the service's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/picture_cache.hpp"
#include "app/people/picture.hpp"
#include "app/server/ids.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::people {

struct Person {
  server::UserId id;
  std::string email;
  std::optional<std::string> name;     // the service's, unchanged
  std::optional<std::string> picture;  // a data URL
};

// The page reads "id", "email", "name" (or null), "picture" (or null).
constexpr auto json_record(const Person*) {
  return json::record<Person>("Person", json::field("id", &Person::id),
                              json::field("email", &Person::email),
                              json::field("name", &Person::name),
                              json::field("picture", &Person::picture));
}

// Writes every share's announcement again; runs detached, nobody waits for it.
using Reannounce = std::function<void()>;

// The service's list in its order, with pictures from the picture cache or fetched one by one;
// the user's own entry brings `user_name` in line. A failed request keeps its error, for the
// command's reply to word.
base::Result<std::vector<Person>> load_people(core::AppState& state, const Reannounce& reannounce);

// Writes `user_name` when it changed (an absent name is the empty text) and then starts the
// re-announcement; a failed write is silent.
void store_user_name(core::AppState& state, const std::optional<std::string>& name,
                     const Reannounce& reannounce);

// The pictures are cached by the application (its services' `pictures`).
using core::PictureCache;

}  // namespace montaro::people
