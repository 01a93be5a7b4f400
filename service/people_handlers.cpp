// People: those who share a workspace with the caller, their pictures and the caller's own name
// and picture; and the relays the service offers to the peer-to-peer layer.

#include "base/try.hpp"
#include "service/crypto.hpp"
#include "service/detail/body.hpp"
#include "service/detail/handlers.hpp"

namespace montaro::service::detail {

namespace {

using nlohmann::json;

// The same bound the application puts on a picture before it sends one.
constexpr std::size_t k_max_picture = 43'699 - 1;
constexpr std::size_t k_avatar_tag_length = 16;

// Everyone in at least one of the caller's workspaces, the caller included.
constexpr const char* k_people_ids =
    "SELECT DISTINCT o.user_id FROM members m JOIN members o ON o.workspace_id = m.workspace_id "
    "WHERE m.user_id = ?1 UNION SELECT ?1 ORDER BY 1";

struct Picture {
  std::string mime;
  std::string data;
};

// "data:MIME;base64,DATA", the form the application sends.
std::optional<Picture> split_data_url(std::string_view text) {
  constexpr std::string_view prefix = "data:";
  constexpr std::string_view marker = ";base64,";
  if (!text.starts_with(prefix)) return std::nullopt;
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos || at == prefix.size()) return std::nullopt;
  return Picture{std::string(text.substr(prefix.size(), at - prefix.size())),
                 std::string(text.substr(at + marker.size()))};
}

// The page sends its picture as bare base64 of a JPEG it made itself; a data: URL is taken too.
std::optional<std::string> picture_data_url(const std::string& text) {
  if (split_data_url(text)) return text;
  const bool base64 = !text.empty() && text.size() % 4 == 0 &&
                      text.find_first_not_of(
                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                          "0123456789+/=") == std::string::npos;
  if (!base64) return std::nullopt;
  return "data:image/jpeg;base64," + text;
}

bool shares_workspace(Context& context, UserId caller, UserId other) {
  auto rows = or_fault(context.store.db().query(k_people_ids, caller.value));
  while (or_fault(rows.step())) {
    if (or_fault(rows.column_int(0)) == other.value) return true;
  }
  return false;
}

}  // namespace

Answer people(Context& context, const Request&, const Caller& caller) {
  auto rows = or_fault(context.store.db().query(k_people_ids, caller.user.value));
  std::vector<std::int64_t> ids;
  while (or_fault(rows.step())) ids.push_back(or_fault(rows.column_int(0)));
  json list = json::array();
  for (std::int64_t id : ids) list.push_back(user_json(context.store.user(UserId{id})));
  return list;
}

Answer avatar(Context& context, const Request& request, const Caller& caller) {
  auto id = parse_id(request.segments.at(2));
  // Someone the caller shares no workspace with is answered as unknown.
  if (!id || !shares_workspace(context, caller.user, UserId{*id})) {
    return refuse(404, "not_found", "There is no such person.");
  }
  auto row = or_fault(context.store.db().query("SELECT picture FROM users WHERE id = ?1", *id));
  std::optional<Picture> picture;
  if (or_fault(row.step())) {
    if (auto text = or_fault(row.column_optional_text(0))) picture = split_data_url(*text);
  }
  if (!picture) return refuse(404, "not_found", "That person has no picture.");
  return json{{"mime", picture->mime}, {"data", picture->data}};
}

Answer put_profile(Context& context, const Request& request, const Caller& caller) {
  MONTARO_TRY(auto body, read_body(request));
  MONTARO_TRY(auto name, optional_text_field(*body, "name", k_max_name));
  MONTARO_TRY(auto picture, optional_text_field(*body, "avatar", k_max_picture));
  MONTARO_TRY(auto clear, bool_field(*body, "clear_avatar"));
  if (picture) {
    auto stored = picture_data_url(*picture);
    if (!stored) return refuse(400, "bad_picture", "A picture is sent in base64.");
    picture = std::move(*stored);
  }
  sqlite::Db& db = context.store.db();
  // A name or picture that is not given stays as it was; an empty name removes the name.
  if (name) {
    const std::optional<std::string> stored =
        (name)->empty() ? std::nullopt : std::optional<std::string>(*name);
    or_fault(db.run("UPDATE users SET name = ?2 WHERE id = ?1", caller.user.value, stored));
  }
  if (clear) {
    or_fault(
        db.run("UPDATE users SET picture = NULL, avatar = NULL WHERE id = ?1", caller.user.value));
  } else if (picture) {
    // The tag changes with the picture, so that clients fetch it again.
    or_fault(db.run("UPDATE users SET picture = ?2, avatar = ?3 WHERE id = ?1", caller.user.value,
                    *picture, sha256_hex(*picture).substr(0, k_avatar_tag_length)));
  }
  note_seen_by_members(context, caller.user);
  return user_json(context.store.user(caller.user));
}

Answer relays(Context& context, const Request&, const Caller&) {
  return json{{"urls", context.relay_urls}};
}

}  // namespace montaro::service::detail
