#pragma once
// The API without the HTTP transport: a decoded request in, a status and JSON body out.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "service/change_feed.hpp"
#include "service/clock.hpp"
#include "service/detail/outbox.hpp"
#include "service/store.hpp"

namespace montaro::service::detail {

// An error answer: the status and the {code, message} body the client reads.
struct ApiFailure {
  unsigned status = 400;
  std::string code;
  std::string message;
};

using Answer = base::Expected<nlohmann::json, ApiFailure>;
template <class T>
using Checked = base::Expected<T, ApiFailure>;

struct Request {
  std::string method;
  std::vector<std::string> segments;  // the path's segments, percent-decoded, "v1" first
  std::optional<std::string> bearer;  // the token of "Authorization: Bearer ..."
  std::string body;
  std::string query;  // what follows "?" in the target, not decoded
  // A large body already read as JSON off the io thread, for `read_body`.
  std::shared_ptr<const Checked<nlohmann::json>> read_ahead = nullptr;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
};

inline base::Failure<ApiFailure> refuse(unsigned status, std::string code, std::string message) {
  return {ApiFailure{status, std::move(code), std::move(message)}};
}

inline constexpr std::int64_t k_code_lifetime_secs = 600;

struct Context {
  Store& store;
  Outbox& outbox;
  const Clock& now;
  ChangeFeed& feed;
  bool require_totp = false;
  std::int64_t code_lifetime_secs = k_code_lifetime_secs;  // of an e-mailed sign-in code
  std::vector<std::string> relay_urls;  // answered by GET /v1/relays
  bool key_endpoints = true;  // false: the key endpoints are missing, as in older services
  bool review_listing = true;  // false: so is the review notes listing
  bool device_doc_rule = true;  // false: any member changes documents named for another PC
};

// The signed-in caller of a request that needs a session.
struct Caller {
  UserId user;
  DeviceId device;
  std::string token_hash;
};

Reply handle_request(Context& context, const Request& request);

// Bodies up to this size are taken by any endpoint and read before the session is checked; a
// sign-in needs a few hundred bytes.
inline constexpr std::uint64_t k_small_body = 4 * 1024;
// What the largest endpoint takes: a sealed document.
inline constexpr std::uint64_t k_largest_body = 16 * 1024 * 1024;

// What may come of a request's body, decided from its head while the body is still unread.
struct BodyAdmission {
  std::uint64_t max_bytes = k_small_body;  // the most the endpoint takes
  std::optional<ApiFailure> refusal;       // set: answer this and leave the body unread
};

// `head` is the request without its body; `announced` its Content-Length (none when chunked).
// A body larger than the endpoint takes is refused (413), and one larger than a small record is
// read only for a caller with a live session (else 401).
BodyAdmission admit_body(Context& context, const Request& head,
                         std::optional<std::uint64_t> announced);

// The caller of a request that carries the token of a live session, or the "signed_out" refusal.
Checked<Caller> authenticate(Context& context, const Request& request);

// One JSON reply body for a failure.
Reply failure_reply(const ApiFailure& failure);

}  // namespace montaro::service::detail
