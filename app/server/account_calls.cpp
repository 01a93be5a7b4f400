// The signed-in account, its PCs, the people of its workspaces and the service's relays.

#include "app/server/calls.hpp"
#include "app/server/detail/call_helpers.hpp"

namespace montaro::server {

namespace {

using detail::send_dropping_reply;

// "totp" is left out, never sent as null, when there is no two-factor code.
struct DeleteMeBody {
  std::string code;
  std::optional<std::string> totp;
};
// The pointer only selects the overload by its type; its value is never used.
constexpr auto json_record(const DeleteMeBody*) {
  return json::record<DeleteMeBody>("DeleteMeBody", json::field("code", &DeleteMeBody::code),
                                    json::field("totp", &DeleteMeBody::totp).skip_if_none());
}

struct DeviceKeyBody {
  std::string public_key;
};
constexpr auto json_record(const DeviceKeyBody*) {
  return json::record<DeviceKeyBody>("DeviceKeyBody",
                                     json::field("public_key", &DeviceKeyBody::public_key));
}

// `name` and `avatar` are always written, null when none.
struct ProfileBody {
  std::optional<std::string> name;
  std::optional<std::string> avatar;
  bool clear_avatar = false;
};
// No field here has skip_if_none, unlike totp above: adding it would drop the member instead of
// writing null.
constexpr auto json_record(const ProfileBody*) {
  return json::record<ProfileBody>("ProfileBody", json::field("name", &ProfileBody::name),
                                   json::field("avatar", &ProfileBody::avatar),
                                   json::field("clear_avatar", &ProfileBody::clear_avatar));
}

// `rest` is appended as it stands, so it must bring its own slash: device 12 with "/key" gives
// "/v1/me/devices/12/key".
std::string device_path(DeviceId device, std::string_view rest) {
  return "/v1/me/devices/" + std::to_string(device.value) + std::string(rest);
}

}  // namespace

// Shares its path with post_delete_me; the method alone separates looking at what a deletion would
// mean from asking for it.
base::Result<DeletePreview> get_delete_preview(const ApiClient& client) {
  return api_send<DeletePreview>(client, Method::get, "/v1/me/delete");
}

// With code "abc" and no totp the body is {"code":"abc"}; a totp adds a second member.
base::Result<AccountDeleted> post_delete_me(const ApiClient& client, std::string_view code,
                                            const std::optional<std::string>& totp) {
  return api_send<AccountDeleted>(client, Method::post, "/v1/me/delete",
                                  DeleteMeBody{std::string(code), totp});
}

// Returns a Status only: a caller learns whether the call succeeded, not what the service replied.
// The same holds for the two calls below.
base::Status put_device_key(const ApiClient& client, DeviceId device, std::string_view public_key) {
  return send_dropping_reply(client, Method::put, device_path(device, "/key"),
                             DeviceKeyBody{std::string(public_key)});
}

// `sealed` goes into the body as given; nothing here seals or checks it.
base::Status put_device_copy(const ApiClient& client, DeviceId device, std::string_view sealed) {
  return send_dropping_reply(client, Method::put, device_path(device, "/copy"),
                             SealedBody{std::string(sealed)});
}

// Sends no body: the device number in the path is all that says which PC is meant.
base::Status post_device_signout(const ApiClient& client, DeviceId device) {
  return send_dropping_reply(client, Method::post, device_path(device, "/signout"));
}

base::Result<Relays> get_relays(const ApiClient& client) {
  return api_send<Relays>(client, Method::get, "/v1/relays");
}

// The reply is read as the list itself, with no record around it.
base::Result<std::vector<User>> get_people(const ApiClient& client) {
  return api_send<std::vector<User>>(client, Method::get, "/v1/people");
}

// Takes a user's number and so isn't under "/v1/me" like the profile: user 5 gives
// "/v1/users/5/avatar".
base::Result<Avatar> get_avatar(const ApiClient& client, UserId user) {
  return api_send<Avatar>(client, Method::get,
                          "/v1/users/" + std::to_string(user.value) + "/avatar");
}

// Leaving out an argument's value doesn't leave out its member: no name, no avatar and false send
// {"name":null,"avatar":null,"clear_avatar":false}. The three members travel together in one
// request, and the answer is read as a User.
base::Result<User> put_profile(const ApiClient& client, const std::optional<std::string>& name,
                               const std::optional<std::string>& avatar, bool clear_avatar) {
  return api_send<User>(client, Method::put, "/v1/me/profile",
                        ProfileBody{name, avatar, clear_avatar});
}

}  // namespace montaro::server
