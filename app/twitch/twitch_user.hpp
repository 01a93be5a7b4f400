#pragma once
// The reader of the API's "/helix/users" reply: the signed-in account's id and shown name.

#include <string>

#include "json/records.hpp"
#include "json/value.hpp"

namespace montaro::twitch {

struct UsersReplyMembers {
  json::Value data;
};

constexpr auto json_record(const UsersReplyMembers*) {
  using M = UsersReplyMembers;
  return json::record<M>("UsersReply", json::field("data", &M::data).defaulted()).objects_only();
}

struct UserRecordMembers {
  json::Value id;
  json::Value login;
  json::Value display_name;
};

constexpr auto json_record(const UserRecordMembers*) {
  using M = UserRecordMembers;
  return json::record<M>("UserRecord", json::field("id", &M::id).defaulted(),
                         json::field("login", &M::login).defaulted(),
                         json::field("display_name", &M::display_name).defaulted())
      .objects_only();
}

struct TwitchUser {
  std::string id;     // empty when the reply names none
  std::string login;  // `display_name`, else `login`, else empty
  bool operator==(const TwitchUser&) const = default;
};

// The first record of `data`; a reply without one gives empty texts.
TwitchUser read_twitch_user(const json::Value& body);

}  // namespace montaro::twitch
