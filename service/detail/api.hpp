#pragma once
// The API without the HTTP transport: a decoded request in, a status and JSON body out.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "service/change_feed.hpp"
#include "service/clock.hpp"
#include "service/detail/outbox.hpp"
#include "service/store.hpp"

namespace montaro::service::detail {

struct Request {
  std::string method;
  std::vector<std::string> segments;  // the path's segments, percent-decoded, "v1" first
  std::optional<std::string> bearer;  // the token of "Authorization: Bearer ..."
  std::string body;
  std::string query;  // what follows "?" in the target, not decoded
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// An error answer: the status and the {code, message} body the client reads.
struct ApiFailure {
  unsigned status = 400;
  std::string code;
  std::string message;
};

using Answer = base::Expected<nlohmann::json, ApiFailure>;
template <class T>
using Checked = base::Expected<T, ApiFailure>;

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
};

// The signed-in caller of a request that needs a session.
struct Caller {
  UserId user;
  DeviceId device;
  std::string token_hash;
};

Reply handle_request(Context& context, const Request& request);

// The caller of a request that carries the token of a live session, or the "signed_out" refusal.
Checked<Caller> authenticate(Context& context, const Request& request);

// One JSON reply body for a failure.
Reply failure_reply(const ApiFailure& failure);

}  // namespace montaro::service::detail
