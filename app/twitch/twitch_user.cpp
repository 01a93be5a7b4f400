/*
 * Picks the account's id and shown name out of a users reply; a part that is missing or not a
 * string ends up as empty text, not as an error.
 */
#include "app/twitch/twitch_user.hpp"

#include <optional>

namespace montaro::twitch {
namespace {

template <class M>
M members_of(const json::Value& v) {
  auto read = json::read_value<M>(v);
  return read ? std::move(read).value() : M{};
}

std::optional<std::string> text_of(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.as_string();
}

}  // namespace

TwitchUser read_twitch_user(const json::Value& body) {
  const json::Value data = members_of<UsersReplyMembers>(body).data;
  if (!data.is_array() || data.items().empty()) return {};
  auto record = members_of<UserRecordMembers>(data.items().front());
  TwitchUser user;
  user.id = text_of(record.id).value_or("");
  // A `display_name` that is an empty string still wins over `login`.
  user.login = text_of(record.display_name).value_or(text_of(record.login).value_or(""));
  return user;
}

}  // namespace montaro::twitch
